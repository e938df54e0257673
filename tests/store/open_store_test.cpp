#include "store/open_store.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "store/postgres_store.h"
#include "support/postgres_server.h"

namespace qelvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = "/tmp/open_store_test.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct NameCase {
    const char* name;
    const char* where;  // "{dir}" stands for an empty folder of the test's own
    bool postgres;

    friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
};

class OpenHarvestStoreTest : public ::testing::TestWithParam<NameCase> {};

// A store that is not there tells the engines apart: the SQLite engine finds no file, the
// PostgreSQL engine no server.
TEST_P(OpenHarvestStoreTest, ChoosesTheEngineByTheName) {
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string where = GetParam().where;
    if (const auto at = where.find("{dir}"); at != std::string::npos)
        where.replace(at, 5, folder.path());
    EXPECT_EQ(IsPostgresUri(where), GetParam().postgres);
    const auto opened = OpenHarvestStore(where, StoreOpening::kMustExist, 500ms);
    ASSERT_FALSE(opened);
    if (GetParam().postgres) {
        EXPECT_EQ(opened.error.rfind(MaskedUri(where) + ": cannot connect: ", 0), 0u)
            << opened.error;
        EXPECT_EQ(opened.error.find("s3cret"), std::string::npos) << opened.error;
    } else {
        EXPECT_EQ(opened.error, where + ": no such store");
    }
    EXPECT_TRUE(fs::is_empty(folder.path())) << "nothing is made";
}

INSTANTIATE_TEST_SUITE_P(
    OpenHarvestStore, OpenHarvestStoreTest,
    ::testing::Values(NameCase{"PostgresqlUri", "postgresql:///harvests?host={dir}", true},
                      NameCase{"PostgresUri", "postgres://alice:s3cret@/harvests?host={dir}", true},
                      NameCase{"FilePath", "{dir}/harvests.sqlite", false},
                      // Only a name that begins with the scheme is a URI.
                      NameCase{"SchemeInsideAPath", "{dir}/postgresql://harvests", false},
                      NameCase{"SchemeInCapitals", "POSTGRESQL://harvests", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenHarvestStore, OpensAPostgresStore) {
    auto server = testing::FindPostgresServer();
    if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
    testing::TestDatabase database(std::get<testing::PostgresServer>(server));
    ASSERT_EQ(database.error(), "");
    const auto opened = OpenHarvestStore(database.uri());
    ASSERT_TRUE(opened) << opened.error;
    const auto history = (*opened.value)->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    EXPECT_TRUE(history.value->empty());
    EXPECT_EQ(testing::PgSession(database.uri())
                  .Run("SELECT count(*) FROM pg_namespace WHERE nspname = 'qelvanto'"),
              "1");
}

}  // namespace
}  // namespace qelvanto
