#pragma once

// A small vocabulary over SQLite's C API: a connection that prepares statements and keeps the
// ones run once a row or a page, and a statement that binds values and reads typed columns. It
// knows nothing of harvests.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <sqlite3.h>

namespace qelvanto::sqlite {

// Bytes to bind as a blob: the packed rows, which compare as bytes.
struct Blob {
    std::string_view bytes;
};
// NULL, an integer, a text or a blob.
using Value = std::variant<std::monostate, std::int64_t, std::string_view, Blob>;

// A prepared statement, finalized when its owner goes.
class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_.get(); }

    // Binds `values` to the parameters from the first: copied, or where the caller steps the
    // statement while they live (`copied` false), not.
    bool Bind(std::initializer_list<Value> values, bool copied = true);
    // Steps once: SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(statement_.get()); }
    // Ready to be stepped again from the start, its values kept until bound anew.
    void Reset() { sqlite3_reset(statement_.get()); }

    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_.get(), column); }
    bool IsNull(int column) const {
        return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
    }
    // Valid until the statement steps again or is reset.
    std::string_view Text(int column) const;
    std::string_view BlobOf(int column) const;
    // A column as a value to bind again: NULL stays NULL.
    Value IntOrNull(int column) const { return IsNull(column) ? Value() : Value(Int(column)); }
    Value TextOrNull(int column) const { return IsNull(column) ? Value() : Value(Text(column)); }

  private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// A connection, closed when its owner goes, with the statements it keeps prepared.
class Database {
  public:
    Database() = default;
    explicit Database(sqlite3* db) : db_(db) {}
    Database(Database&&) noexcept = default;
    // The kept statements are finalized before the connection they belong to closes.
    Database& operator=(Database&& other) noexcept {
        cached_.clear();
        db_ = std::move(other.db_);
        cached_ = std::move(other.cached_);
        return *this;
    }
    ~Database() { cached_.clear(); }

    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* get() const { return db_.get(); }

    // A prepared statement with its values bound (copied), or empty after a failure.
    Statement Prepare(std::string_view sql, std::initializer_list<Value> values = {});
    // The statement of `sql` kept on this connection, reset and bound to `values`, which must
    // live while it is stepped: for statements run once a row or a page. Null after a failure.
    Statement* Cached(std::string_view sql, std::initializer_list<Value> values);
    // Runs a statement that returns no rows.
    bool Run(std::string_view sql, std::initializer_list<Value> values = {});
    // Runs statements without values, one after the other; the error message, or empty.
    std::string RunScript(std::string_view sql);
    // The first column of the first row, or nothing after a failure or without a row.
    std::optional<std::int64_t> QueryInt(std::string_view sql);

    std::string ErrorMessage() const { return sqlite3_errmsg(db_.get()); }
    int ErrorCode() const { return sqlite3_errcode(db_.get()); }
    // The rows the last statement changed, and the rowid it inserted last.
    std::int64_t Changes() const { return sqlite3_changes(db_.get()); }
    std::int64_t LastInsertRowid() const { return sqlite3_last_insert_rowid(db_.get()); }

  private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
    std::unordered_map<std::string, Statement> cached_;
};

}  // namespace qelvanto::sqlite
