// The PostgreSQL engine's own cases: the URI and its password, databases it refuses, and a
// database that goes away or stops answering. The store's behaviour is tested on every engine
// in harvest_store_engines_test.cpp.

#include "store/postgres_store.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/postgres_server.h"
#include "support/store_pages.h"

namespace qelvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kNoon;
using testing::Page;
using testing::PgSession;
using testing::PostgresServer;
using testing::TestDatabase;
using testing::TestRole;

struct MaskCase {
    const char* name;
    const char* uri;
    const char* shown;

    friend void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }
};

class MaskedUriTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskedUriTest, HidesThePasswordAndNothingElse) {
    EXPECT_EQ(MaskedUri(GetParam().uri), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    PostgresStore, MaskedUriTest,
    ::testing::Values(
        MaskCase{"UserAndPassword", "postgresql://alice:s3cret@127.0.0.1:5432/harvests",
                 "postgresql://alice:***@127.0.0.1:5432/harvests"},
        MaskCase{"ShortScheme", "postgres://alice:s3cret@127.0.0.1/harvests",
                 "postgres://alice:***@127.0.0.1/harvests"},
        // Escapes stand for '@', '/' and ':' inside the password; all of it is hidden.
        MaskCase{"PercentEscapedPassword", "postgresql://alice:p%40ss%2Fw%3Ard@127.0.0.1/db",
                 "postgresql://alice:***@127.0.0.1/db"},
        MaskCase{"ColonInPassword", "postgresql://alice:a:b@127.0.0.1/db",
                 "postgresql://alice:***@127.0.0.1/db"},
        MaskCase{"PasswordWithoutUser", "postgresql://:s3cret@127.0.0.1/db",
                 "postgresql://:***@127.0.0.1/db"},
        MaskCase{"NoPassword", "postgresql://alice@127.0.0.1/db",
                 "postgresql://alice@127.0.0.1/db"},
        MaskCase{"EmptyPassword", "postgresql://alice:@127.0.0.1/db",
                 "postgresql://alice:@127.0.0.1/db"},
        MaskCase{"NoUserPart", "postgresql:///harvests?host=/run/postgresql",
                 "postgresql:///harvests?host=/run/postgresql"},
        MaskCase{"PasswordParameter",
                 "postgresql://127.0.0.1/db?user=alice&password=s3cret&sslmode=disable",
                 "postgresql://127.0.0.1/db?user=alice&password=***&sslmode=disable"},
        // libpq decodes a parameter's name before it reads it.
        MaskCase{"EscapedPasswordParameter", "postgresql:///db?host=/tmp/x&pass%77ord=s3cret",
                 "postgresql:///db?host=/tmp/x&pass%77ord=***"},
        MaskCase{"KeyPassphraseParameter", "postgresql://127.0.0.1/db?sslpassword=k3y&a=b",
                 "postgresql://127.0.0.1/db?sslpassword=***&a=b"},
        MaskCase{"PasswordInBothPlaces",
                 "postgresql://alice:one@127.0.0.1,127.0.0.2:5433/db?password=two",
                 "postgresql://alice:***@127.0.0.1,127.0.0.2:5433/db?password=***"},
        // Only a parameter named password is one: values and other names stay.
        MaskCase{"PasswordOnlyInAValue",
                 "postgresql://127.0.0.1/db?application_name=password%3Dx&passwords=y",
                 "postgresql://127.0.0.1/db?application_name=password%3Dx&passwords=y"},
        MaskCase{"EmptyParameters", "postgresql://127.0.0.1/db?&password=&",
                 "postgresql://127.0.0.1/db?&password=&"},
        // A '?' before the '@' is still in the user part, as libpq reads it.
        MaskCase{"QuestionMarkInPassword", "postgresql://alice:pa?ss@127.0.0.1/db",
                 "postgresql://alice:***@127.0.0.1/db"},
        MaskCase{"FilePath", "/home/alice/harvests.sqlite:pw@x",
                 "/home/alice/harvests.sqlite:pw@x"},
        MaskCase{"NotAUri", "postgresql:alice:pw@x", "postgresql:alice:pw@x"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MessageCase {
    const char* name;
    const char* uri;
    const char* message;  // as libpq or the server words it
    const char* shown;

    friend void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }
};

class MaskedMessageTest : public ::testing::TestWithParam<MessageCase> {};

// The password is hidden where the message quotes it, and nothing else is starred: stars in
// the words that hold its letters, or where the user's name stands, would spell it out.
TEST_P(MaskedMessageTest, HidesThePasswordWhereItStandsAndNothingElse) {
    EXPECT_EQ(MaskedMessage(GetParam().message, GetParam().uri), GetParam().shown);
}

constexpr const char* kRoleMissing =
    "connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: FATAL: role \"harv\" does "
    "not exist";

INSTANTIATE_TEST_SUITE_P(
    PostgresStore, MaskedMessageTest,
    ::testing::Values(
        MessageCase{"OneLetterPassword", "postgresql://harv:a@/harvests?host=/tmp/x", kRoleMissing,
                    kRoleMissing},
        MessageCase{"AnotherLetter", "postgresql://harv:h@/harvests?host=/tmp/x", kRoleMissing,
                    kRoleMissing},
        MessageCase{"PasswordThatIsTheUsersName", "postgresql://harv:harv@/harvests?host=/tmp/x",
                    kRoleMissing, kRoleMissing},
        MessageCase{"PasswordThatIsAWordOfTheMessage",
                    "postgresql://harv:exist@/harvests?host=/tmp/x", kRoleMissing, kRoleMissing},
        MessageCase{"PasswordParameterThatIsAWord",
                    "postgresql:///harvests?host=/tmp/x&user=harv&password=FATAL", kRoleMissing,
                    kRoleMissing},
        MessageCase{"NoPassword", "postgresql://harv@/harvests?host=/tmp/x",
                    "invalid percent-encoded token: \"a%zz\"",
                    "invalid percent-encoded token: \"a%zz\""},
        // libpq quotes the token that it cannot decode: a password as written.
        MessageCase{"PasswordWithABadEscape", "postgresql://harv:a%zz@/harvests",
                    "invalid percent-encoded token: \"a%zz\"",
                    "invalid percent-encoded token: \"***\""},
        MessageCase{"PasswordWithAZeroByte", "postgresql://harv:a%00@/harvests",
                    "forbidden value %00 in percent-encoded value: \"a%00\"",
                    "forbidden value %00 in percent-encoded value: \"***\""},
        MessageCase{"PasswordParameterWithABadEscape",
                    "postgres:///harvests?host=/tmp/x&password=s3cret%zz%",
                    "invalid percent-encoded token: \"s3cret%zz%\"",
                    "invalid percent-encoded token: \"***\""},
        // Another token of the URI holding the password is not the password.
        MessageCase{"TokenThatHoldsThePassword", "postgresql://harv:%zz@/harvests%zzdb",
                    "invalid percent-encoded token: \"harvests%zzdb\"",
                    "invalid percent-encoded token: \"harvests%zzdb\""},
        // A well-formed escaped password may stand whole too; it is hidden as written.
        MessageCase{"PercentEncodedPassword", "postgresql://harv:p%40ss@/harvests",
                    "token \"p%40ss\"", "token \"***\""},
        MessageCase{"WholeUri", "postgresql://harv:a@[::1]x/harvests",
                    "unexpected character \"x\" at position 25 in URI (expected \":\" or \"/\"): "
                    "\"postgresql://harv:a@[::1]x/harvests\"",
                    "unexpected character \"x\" at position 25 in URI (expected \":\" or \"/\"): "
                    "\"postgresql://harv:***@[::1]x/harvests\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A temporary folder for a socket of a test's own, in /tmp since a socket's path must be short.
class SocketFolder {
  public:
    SocketFolder() {
        std::string pattern = "/tmp/qelvanto-socket.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~SocketFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A Unix socket where a PostgreSQL server would listen, which takes connections and never
// answers on them: the kernel completes a connection in its queue without our accepting it.
class SilentListener {
  public:
    explicit SilentListener(const std::string& folder) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/.s.PGSQL.5432";
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        listening_ =
            fd_ >= 0 &&
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 8) == 0;
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    bool listening() const { return listening_; }

  private:
    int fd_;
    bool listening_ = false;
};

struct UnreachableCase {
    const char* name;
    const char* uri;     // "{dir}" stands for a folder of the test's own
    bool silent_server;  // a socket there that never answers; else nothing listens
    const char* problem;
    int masks;  // how often "***" stands in the message after the address
    friend void PrintTo(const UnreachableCase& c, std::ostream* out) { *out << c.name; }
};

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

class UnreachableDatabaseTest : public ::testing::TestWithParam<UnreachableCase> {};

// Refused before any harvest, with the database named and its password hidden, also where
// libpq quotes the part of the URI that it could not read.
TEST_P(UnreachableDatabaseTest, IsRefusedWithThePasswordHidden) {
    SocketFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::optional<SilentListener> listener;
    if (GetParam().silent_server) {
        listener.emplace(folder.path());
        ASSERT_TRUE(listener->listening());
    }
    std::string uri = GetParam().uri;
    uri.replace(uri.find("{dir}"), 5, folder.path());
    const auto opened = OpenPostgresStore(uri, StoreOpening::kCreateWhenMissing, 200ms);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error.rfind(MaskedUri(uri) + ": ", 0), 0u) << opened.error;
    EXPECT_NE(opened.error.find(GetParam().problem), std::string::npos) << opened.error;
    EXPECT_EQ(opened.error.find("s3cret"), std::string::npos) << opened.error;
    EXPECT_EQ(Occurrences(opened.error.substr(MaskedUri(uri).size()), "***"), GetParam().masks)
        << opened.error;
}

INSTANTIATE_TEST_SUITE_P(
    PostgresStore, UnreachableDatabaseTest,
    ::testing::Values(UnreachableCase{"NoServer", "postgresql://alice:s3cret@/harvests?host={dir}",
                                      false, "cannot connect", 0},
                      UnreachableCase{"ServerThatNeverAnswers",
                                      "postgresql://alice:s3cret@/harvests?host={dir}", true,
                                      "no answer from the database within 200 ms", 0},
                      UnreachableCase{"PasswordWithABadEscape",
                                      "postgresql://alice:s3cret%zz@/harvests?host={dir}", false,
                                      "cannot connect", 1},
                      UnreachableCase{"PasswordParameterWithABadEscape",
                                      "postgres:///harvests?host={dir}&password=s3cret%zz%", false,
                                      "cannot connect", 1},
                      // Its letter stands in "cannot connect" and in the socket's path.
                      UnreachableCase{"OneLetterPassword",
                                      "postgresql://alice:c@/harvests?host={dir}", false,
                                      "cannot connect: connection to server on socket", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A login role for one test, dropped after the databases that name it.
// A test with the suite's server; skipped where there is none.
class PostgresTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto server = testing::FindPostgresServer();
        if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
        server_ = std::get<PostgresServer>(server);
    }

    // A new database; empty (with a failure) when it cannot be made.
    std::unique_ptr<TestDatabase> NewDatabase(const std::string& options = "") {
        auto database = std::make_unique<TestDatabase>(server_, options);
        EXPECT_EQ(database->error(), "");
        return database->error().empty() ? std::move(database) : nullptr;
    }

    PostgresServer server_;
};

// The server names the role it does not know; whatever the password, the message says so as
// the server put it, and the password is hidden in the address only.
TEST_F(PostgresTest, AMissingRoleIsNamedAsTheServerSaidWhateverThePassword) {
    const std::string said = "role \"harv\" does not exist";
    for (const std::string password : {"a", "h", "r", "harv", "exist", "role", "does%20not"}) {
        SCOPED_TRACE(password);
        const std::string uri =
            "postgresql://harv:" + password + "@/postgres?host=" + server_.folder;
        const auto opened = OpenPostgresStore(uri);
        ASSERT_FALSE(opened);
        ASSERT_EQ(
            opened.error.rfind(
                "postgresql://harv:***@/postgres?host=" + server_.folder + ": cannot connect: ", 0),
            0u)
            << opened.error;
        EXPECT_NE(opened.error.find(said), std::string::npos) << opened.error;
        EXPECT_EQ(Occurrences(opened.error, "***"), 1) << opened.error;
    }
}

TEST_F(PostgresTest, ADatabaseThatIsNotThereIsRefused) {
    const std::string uri = testing::PostgresUri(server_, "no_such_database");
    const auto opened = OpenPostgresStore(uri);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error.rfind(uri + ": cannot connect: ", 0), 0u) << opened.error;
    EXPECT_NE(opened.error.find("no_such_database"), std::string::npos) << opened.error;
}

// What a database holds outside our schema, its tables and functions, for telling whether a
// refused database was left as it was.
std::string Outline(const std::string& uri) {
    return PgSession(uri)
        .Run(R"sql(
SELECT coalesce(string_agg(n.nspname || '.' || c.relname || ':' || c.relkind, ' '
                           ORDER BY n.nspname, c.relname), '')
  || ' | ' || (SELECT coalesce(string_agg(p.proname, ' ' ORDER BY p.proname), '') FROM pg_proc p
               JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'qelvanto')
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg_toast%'
)sql")
        .value_or("(cannot be read)");
}

struct RefusedCase {
    const char* name;
    const char* database_options;
    // Prepares the database (`uri`, as its owner) for a role named `role`.
    std::function<void(const std::string& uri, const std::string& role)> prepare;
    bool as_role;         // open as that role rather than as the owner
    const char* kept;     // SQL whose answer must be the same after the refusal
    const char* problem;  // a part of the message
    bool readable;        // still opens to read from

    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
};

void RunSql(const std::string& uri, const std::string& sql) {
    std::string error;
    EXPECT_TRUE(PgSession(uri).Run(sql, &error)) << sql << ": " << error;
}

void MakeStore(const std::string& uri) {
    const auto opened = OpenPostgresStore(uri);
    ASSERT_TRUE(opened) << opened.error;
    const auto id = (*opened.value)->BeginHarvest({"k", "b", "0", kNoon});
    ASSERT_TRUE(id) << id.error;
    ASSERT_TRUE((*opened.value)->RecordPage(*id.value, Page(0, 3)).ok());
}

// A shared database holds other tables, also of the names the store uses, in other schemas
// and first on the search path: the store neither reads nor changes them.
TEST_F(PostgresTest, TablesOfOtherSchemasDoNotMatter) {
    auto database = NewDatabase();
    ASSERT_TRUE(database);
    RunSql(database->uri(),
           "CREATE TABLE public.harvest(id integer, note text); "
           "INSERT INTO public.harvest VALUES (1, 'keep me'); "
           "CREATE TABLE public.query(id integer); CREATE TABLE public.group_name(id bigint);");
    const std::string uri = database->uri() + "&options=-csearch_path%3Dpublic";
    {
        const auto opened = OpenPostgresStore(uri);
        ASSERT_TRUE(opened) << opened.error;
        const auto id = (*opened.value)->BeginHarvest({"k", "b", "0", kNoon});
        ASSERT_TRUE(id) << id.error;
        ASSERT_TRUE((*opened.value)->RecordPage(*id.value, Page(0, 3)).ok());
        const auto rows = (*opened.value)->Rows(*id.value);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, Page(0, 3));
    }
    PgSession look(database->uri());
    EXPECT_EQ(look.Run("SELECT string_agg(id || ' ' || note, ',') FROM public.harvest"),
              "1 keep me");
    EXPECT_EQ(look.Run("SELECT count(*) FROM public.group_name"), "0");
}

class RefusedDatabaseTest : public PostgresTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDatabaseTest, IsRefusedAndLeftAsItWas) {
    const RefusedCase& c = GetParam();
    const std::string role_name = "qelvanto_role_" + std::to_string(::getpid());
    TestRole role(server_, role_name);
    auto database = NewDatabase(c.database_options);
    ASSERT_TRUE(database);
    c.prepare(database->uri(), role.name());
    if (HasFatalFailure()) return;
    const std::string uri = c.as_role ? database->uri(role.name()) : database->uri();
    const std::string outline = Outline(database->uri());
    const std::string kept = PgSession(database->uri()).Run(c.kept).value_or("(cannot be read)");

    const auto opened = OpenPostgresStore(uri);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error.rfind(uri + ": ", 0), 0u) << opened.error;
    EXPECT_NE(opened.error.find(c.problem), std::string::npos) << opened.error;
    EXPECT_EQ(Outline(database->uri()), outline);
    EXPECT_EQ(PgSession(database->uri()).Run(c.kept).value_or("(cannot be read)"), kept);

    const auto reading = OpenPostgresStore(uri, StoreOpening::kMustExist);
    EXPECT_EQ(bool(reading), c.readable) << reading.error;
    if (reading) {
        const auto history = (*reading.value)->History(std::nullopt);
        ASSERT_TRUE(history) << history.error;
        EXPECT_EQ(history.value->size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PostgresStore, RefusedDatabaseTest,
    ::testing::Values(
        RefusedCase{"OtherTablesInTheSchema", "",
                    [](const std::string& uri, const std::string&) {
                        RunSql(uri,
                               "CREATE SCHEMA qelvanto; CREATE TABLE qelvanto.harvest(id integer, "
                               "note text); INSERT INTO qelvanto.harvest VALUES (1, 'keep me');");
                    },
                    false, "SELECT note FROM qelvanto.harvest", "not a harvest store", false},
        RefusedCase{"AnotherProgramsStoreInfo", "",
                    [](const std::string& uri, const std::string&) {
                        RunSql(uri,
                               "CREATE SCHEMA qelvanto; CREATE TABLE qelvanto.store_info("
                               "application text, version integer); INSERT INTO "
                               "qelvanto.store_info VALUES ('another program', 1);");
                    },
                    false, "SELECT application FROM qelvanto.store_info", "not a harvest store",
                    false},
        RefusedCase{"StoreInfoOfOtherColumns", "",
                    [](const std::string& uri, const std::string&) {
                        RunSql(uri,
                               "CREATE SCHEMA qelvanto; CREATE TABLE qelvanto.store_info(id "
                               "integer); INSERT INTO qelvanto.store_info VALUES (7);");
                    },
                    false, "SELECT id FROM qelvanto.store_info", "not a harvest store", false},
        RefusedCase{"NewerStore", "",
                    [](const std::string& uri, const std::string&) {
                        MakeStore(uri);
                        RunSql(uri, "UPDATE qelvanto.store_info SET version = 99");
                    },
                    false, "SELECT version FROM qelvanto.store_info", "newer version", false},
        RefusedCase{"ReadOnlyDatabase", "",
                    [](const std::string& uri, const std::string&) {
                        MakeStore(uri);
                        RunSql(uri,
                               "DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET "
                               "default_transaction_read_only = on', current_database()); END $$");
                    },
                    false, "SELECT count(*) FROM qelvanto.page_run",
                    "cannot be written (read-only)", true},
        RefusedCase{"NewStoreInReadOnlyDatabase", "",
                    [](const std::string& uri, const std::string&) {
                        RunSql(uri,
                               "DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET "
                               "default_transaction_read_only = on', current_database()); END $$");
                    },
                    false, "SELECT 1", "cannot be written (read-only)", false},
        RefusedCase{"RoleThatMayOnlyRead", "",
                    [](const std::string& uri, const std::string& role) {
                        MakeStore(uri);
                        RunSql(uri, "GRANT USAGE ON SCHEMA qelvanto TO " + role +
                                        "; GRANT SELECT ON ALL TABLES IN SCHEMA qelvanto TO " +
                                        role);
                    },
                    true, "SELECT count(*) FROM qelvanto.page_run",
                    "cannot be written (no permission to record)", true},
        RefusedCase{"DatabaseOfAnotherEncoding",
                    "ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0",
                    [](const std::string&, const std::string&) {}, false, "SELECT 1",
                    "the database's encoding is LATIN1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process's id for a group number and name may be taken by another name already: the
// name goes on to its next id, in this process and in any other.
TEST_F(PostgresTest, ANameWhoseIdIsTakenTakesTheNext) {
    const GroupRow row{"1", "taken", "555", "1"};
    auto first = NewDatabase();
    ASSERT_TRUE(first);
    MakeStore(first->uri());
    {
        const auto opened = OpenPostgresStore(first->uri());
        ASSERT_TRUE(opened) << opened.error;
        const auto id = (*opened.value)->BeginHarvest({"k", "b", "0", kNoon});
        ASSERT_TRUE(id && (*opened.value)->RecordPage(*id.value, {row}).ok());
    }
    const auto id = PgSession(first->uri())
                        .Run(
                            "SELECT id FROM qelvanto.group_name "
                            "WHERE name = 'taken'");
    ASSERT_TRUE(id && !id->empty());

    auto second = NewDatabase();
    ASSERT_TRUE(second);
    MakeStore(second->uri());
    RunSql(second->uri(), "INSERT INTO qelvanto.group_name VALUES (" + *id + ", '999', 'another')");
    // Twice, each time in a process that has not met the name before.
    for (int round = 0; round < 2; ++round) {
        const auto opened = OpenPostgresStore(second->uri());
        ASSERT_TRUE(opened) << opened.error;
        HarvestStore& store = **opened.value;
        const auto harvest =
            store.BeginHarvest({"other " + std::to_string(round), "b", "0", kNoon});
        ASSERT_TRUE(harvest) << harvest.error;
        const StoreStatus status = store.RecordPage(*harvest.value, {row});
        ASSERT_TRUE(status.ok()) << status.error;
        const auto rows = store.Rows(*harvest.value);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, std::vector<GroupRow>{row});
    }
    PgSession look(second->uri());
    EXPECT_EQ(look.Run("SELECT name FROM qelvanto.group_name WHERE id = " + *id), "another");
    EXPECT_EQ(look.Run("SELECT count(*) FROM qelvanto.group_name WHERE name = 'taken'"), "1");
}

struct GoneCase {
    const char* name;
    // Takes the database away from the store's connection (the backend `pid`); what it
    // returns puts things back when the test ends.
    std::function<std::function<void()>(PgSession& admin, int pid)> take_away;
    const char* problem;  // a part of the message, or empty when it may be either
    // Whether Reopen connects again: only to a database that closed the connection, not to one
    // that let the time limit pass (it would be waited for again) nor over a connection that
    // still stands.
    bool reopens;

    friend void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }
};

class DatabaseGoneTest : public PostgresTest, public ::testing::WithParamInterface<GoneCase> {};

// In the middle of a harvest the database goes away or stops answering: the call fails within
// the store's time limit (or the test would not end) with a message, the calls after it fail as
// well, and what was recorded before stays. A lost connection is opened again by Reopen, and
// the harvest after it is recorded, while the one cut short stays unfinished.
TEST_P(DatabaseGoneTest, FailsTheCallAndKeepsWhatWasRecorded) {
    auto database = NewDatabase();
    ASSERT_TRUE(database);
    MakeStore(database->uri());
    const auto opened = OpenPostgresStore(database->uri(), StoreOpening::kCreateWhenMissing, 1s);
    ASSERT_TRUE(opened) << opened.error;
    HarvestStore& store = **opened.value;
    const auto id = store.BeginHarvest({"k", "b", "0", kNoon + 1h});
    ASSERT_TRUE(id) << id.error;
    ASSERT_TRUE(store.RecordPage(*id.value, Page(0, 5)).ok());

    PgSession admin(database->uri());
    const auto pid = admin.Run(
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
        "AND application_name = 'qelvanto'");
    ASSERT_TRUE(pid && !pid->empty());
    std::function<void()> put_back = GetParam().take_away(admin, std::stoi(*pid));
    const StoreStatus page = store.RecordPage(*id.value, Page(5, 5));
    const StoreStatus end =
        store.EndHarvest(*id.value, {kNoon + 2h, HarvestOutcome::kFinished, "", 2});
    if (put_back) put_back();

    EXPECT_FALSE(page.ok());
    EXPECT_EQ(page.error.rfind(database->uri() + ": ", 0), 0u) << page.error;
    EXPECT_NE(page.error.find(GetParam().problem), std::string::npos) << page.error;
    EXPECT_FALSE(end.ok());

    // A page sent just before the store gave up on it may still be recorded by the server
    // after all; nothing recorded before it is lost.
    const auto reading = OpenPostgresStore(database->uri(), StoreOpening::kMustExist);
    ASSERT_TRUE(reading) << reading.error;
    const auto rows = (*reading.value)->Rows(*id.value);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, Page(0, rows.value->size() == 10 ? 10 : 5));

    const StoreStatus reopened = store.Reopen();
    ASSERT_EQ(reopened.ok(), GetParam().reopens) << reopened.error;
    if (!reopened.ok()) {
        EXPECT_EQ(reopened.error.rfind(database->uri() + ": ", 0), 0u) << reopened.error;
        return;
    }
    EXPECT_EQ(store.Reopen().error,
              database->uri() + ": the connection to the database was not lost");
    const auto next = store.BeginHarvest({"k", "b", "0", kNoon + 3h});
    ASSERT_TRUE(next) << next.error;
    ASSERT_TRUE(store.RecordPage(*next.value, Page(0, 7)).ok());
    ASSERT_TRUE(store.EndHarvest(*next.value, {kNoon + 4h, HarvestOutcome::kFinished, "", 1}).ok());
    const auto history = (*reading.value)->History(std::string("k"));
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 3u);
    EXPECT_EQ(history.value->at(0).outcome, HarvestOutcome::kFinished);
    EXPECT_EQ(history.value->at(0).rows, 7);
    EXPECT_EQ(history.value->at(1).outcome, HarvestOutcome::kUnfinished);
}

INSTANTIATE_TEST_SUITE_P(
    PostgresStore, DatabaseGoneTest,
    ::testing::Values(
        GoneCase{"BackendTerminated",
                 [](PgSession& admin, int pid) -> std::function<void()> {
                     EXPECT_EQ(admin.Run("SELECT pg_terminate_backend(" + std::to_string(pid) +
                                         ", 10000)"),
                               "t");
                     return {};
                 },
                 "the connection to the database was lost", true},
        // A server that holds the connection open and answers nothing.
        GoneCase{"BackendStopped",
                 [](PgSession&, int pid) -> std::function<void()> {
                     EXPECT_EQ(::kill(pid, SIGSTOP), 0);
                     return [pid] { ::kill(pid, SIGCONT); };
                 },
                 "no answer from the database within 1 s", false},
        // Another session keeps the harvests locked: the server gives up on the statement.
        GoneCase{"TableLockedByAnotherSession",
                 [](PgSession& admin, int) -> std::function<void()> {
                     EXPECT_TRUE(
                         admin.Run("BEGIN; LOCK TABLE qelvanto.harvest "
                                   "IN ACCESS EXCLUSIVE MODE"));
                     return [&admin] { admin.Run("ROLLBACK"); };
                 },
                 "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvanto
