#pragma once

// The suite's PostgreSQL server (tests/support/postgres_server.sh, started and stopped around
// the tests by a ctest fixture that sets QELVANTO_TEST_POSTGRES to its state file), and a
// database of each test's own in it, so that tests running at once never meet.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <libpq-fe.h>
#include <unistd.h>

#include "support/read_file.h"

namespace qelvanto::testing {

struct PostgresServer {
    std::string folder;  // of its Unix socket
    std::string user;    // a superuser
};

// A URI of the server for `database`, as `user` (the server's superuser when empty).
inline std::string PostgresUri(const PostgresServer& server, const std::string& database,
                               const std::string& user = "") {
    return "postgresql:///" + database + "?host=" + server.folder +
           "&user=" + (user.empty() ? server.user : user);
}

// The suite's server, or why there is none: then the test skips.
inline std::variant<PostgresServer, std::string> FindPostgresServer() {
    const char* state = std::getenv("QELVANTO_TEST_POSTGRES");
    if (state == nullptr || *state == '\0') {
        return std::string(
            "no PostgreSQL server for the tests: run them with ctest, which starts one, or start "
            "one with tests/support/postgres_server.sh start FILE and set "
            "QELVANTO_TEST_POSTGRES=FILE");
    }
    const std::string text = ReadFile(state);
    auto value = [&](const std::string& key) -> std::optional<std::string> {
        const std::string start = key + "=";
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (text.compare(at, start.size(), start) == 0)
                return text.substr(at + start.size(), end - at - start.size());
            at = end + 1;
        }
        return std::nullopt;
    };
    if (auto why = value("unavailable")) return *why;
    auto folder = value("folder");
    auto user = value("user");
    if (!folder || !user) return "no PostgreSQL server described in " + std::string(state);
    return PostgresServer{*folder, *user};
}

struct PgConnectionCloser {
    void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
struct PgResultClearer {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};

// A plain blocking session, for setting a database up and looking inside it.
class PgSession {
  public:
    explicit PgSession(const std::string& uri) : connection_(PQconnectdb(uri.c_str())) {}

    // Empty when connected, else why not.
    std::string problem() const {
        return PQstatus(connection_.get()) == CONNECTION_OK ? std::string()
                                                            : PQerrorMessage(connection_.get());
    }
    int backend_pid() const { return PQbackendPID(connection_.get()); }

    // Runs `sql` (statements without parameters); the first field of the last statement's
    // first row (empty when it returned none), or nullopt on failure with the message in
    // `error`.
    std::optional<std::string> Run(const std::string& sql, std::string* error = nullptr) {
        std::unique_ptr<PGresult, PgResultClearer> result(PQexec(connection_.get(), sql.c_str()));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (error) *error = PQerrorMessage(connection_.get());
            return std::nullopt;
        }
        if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) return std::string();
        return std::string(PQgetvalue(result.get(), 0, 0));
    }

  private:
    std::unique_ptr<PGconn, PgConnectionCloser> connection_;
};

// A new database for one test, dropped with the connections left to it when the test ends.
class TestDatabase {
  public:
    explicit TestDatabase(PostgresServer server, const std::string& options = "")
        : server_(std::move(server)) {
        static std::atomic<int> count{0};
        name_ = "qelvanto_test_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
        PgSession admin(PostgresUri(server_, "postgres"));
        error_ = admin.problem();
        if (error_.empty()) admin.Run("CREATE DATABASE " + name_ + " " + options, &error_);
        if (!error_.empty()) name_.clear();
    }
    ~TestDatabase() {
        if (name_.empty()) return;
        PgSession admin(PostgresUri(server_, "postgres"));
        admin.Run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Empty when the database was made.
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    const PostgresServer& server() const { return server_; }
    std::string uri(const std::string& user = "") const {
        return PostgresUri(server_, name_, user);
    }

  private:
    PostgresServer server_;
    std::string name_;
    std::string error_;
};

// A role that may log in, for one test, dropped when the test ends (after its databases, which
// hold what it was granted).
class TestRole {
  public:
    TestRole(PostgresServer server, std::string name)
        : server_(std::move(server)), name_(std::move(name)) {
        PgSession(PostgresUri(server_, "postgres")).Run("CREATE ROLE " + name_ + " LOGIN");
    }
    ~TestRole() { PgSession(PostgresUri(server_, "postgres")).Run("DROP ROLE IF EXISTS " + name_); }
    TestRole(const TestRole&) = delete;
    TestRole& operator=(const TestRole&) = delete;
    const std::string& name() const { return name_; }

  private:
    PostgresServer server_;
    std::string name_;
};

}  // namespace qelvanto::testing
