/*
 * Implements the thin SQLite wrappers. Prepare makes a one-use statement with copied values, and
 * Run and QueryInt build on it. Cached keeps persistent statements keyed by their SQL text and
 * rebinds them without copying. Each failure comes back as an empty statement, null, false, a
 * message or nothing, with the error text left on the connection.
 */
#include "store/sqlite/database.h"

#include <cstddef>
#include <utility>

namespace qelvanto::sqlite {

bool Statement::Bind(std::initializer_list<Value> values, bool copied) {
    sqlite3_stmt* statement = statement_.get();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time; SQLITE_STATIC only points at
    // them, so the caller's views must outlive every step.
    const sqlite3_destructor_type keep = copied ? SQLITE_TRANSIENT : SQLITE_STATIC;
    // SQLite numbers parameters from 1, so the list's first value binds ?1.
    int index = 1;
    for (const Value& value : values) {
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(statement, index, *number);
        } else if (const auto* text = std::get_if<std::string_view>(&value)) {
            rc = sqlite3_bind_text(statement, index, text->data(), int(text->size()), keep);
        } else if (const auto* blob = std::get_if<Blob>(&value)) {
            rc = sqlite3_bind_blob(statement, index, blob->bytes.data(), int(blob->bytes.size()),
                                   keep);
        } else {
            // The remaining alternative, std::monostate, binds NULL.
            rc = sqlite3_bind_null(statement, index);
        }
        // Stops at the first failing bind; the parameters before it stay bound.
        if (rc != SQLITE_OK) return false;
        ++index;
    }
    return true;
}

std::string_view Statement::Text(int column) const {
    const auto* text = sqlite3_column_text(statement_.get(), column);
    // A NULL column gives an empty view, which cannot be told from an empty text.
    if (!text) return {};
    return {reinterpret_cast<const char*>(text),
            std::size_t(sqlite3_column_bytes(statement_.get(), column))};
}

std::string_view Statement::BlobOf(int column) const {
    const void* blob = sqlite3_column_blob(statement_.get(), column);
    // sqlite3_column_blob returns null both for NULL and for a zero-length blob, so both give an
    // empty view.
    if (!blob) return {};
    return {static_cast<const char*>(blob),
            std::size_t(sqlite3_column_bytes(statement_.get(), column))};
}

Statement Database::Prepare(std::string_view sql, std::initializer_list<Value> values) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        return {};
    Statement statement(raw);
    if (!statement.Bind(values)) return {};
    return statement;
}

Statement* Database::Cached(std::string_view sql, std::initializer_list<Value> values) {
    auto found = cached_.find(std::string(sql));
    if (found == cached_.end()) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db_.get(), sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &raw, nullptr) != SQLITE_OK)
            return nullptr;
        // The key is copied into a std::string so the map owns it beyond the caller's view.
        found = cached_.emplace(std::string(sql), Statement(raw)).first;
    }
    Statement& statement = found->second;
    // Binding needs a statement that is not mid-step, so an earlier user's unfinished stepping is
    // reset first.
    statement.Reset();
    return statement.Bind(values, false) ? &statement : nullptr;
}

bool Database::Run(std::string_view sql, std::initializer_list<Value> values) {
    Statement statement = Prepare(sql, values);
    // A statement that returns a row counts as a failure here.
    return statement && statement.Step() == SQLITE_DONE;
}

std::string Database::RunScript(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), std::string(sql).c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    // Prefers the message sqlite3_exec allocated, which is freed next, and falls back to the
    // connection's message.
    std::string problem = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return problem;
}

std::optional<std::int64_t> Database::QueryInt(std::string_view sql) {
    Statement statement = Prepare(sql);
    if (!statement || statement.Step() != SQLITE_ROW) return std::nullopt;
    return statement.Int(0);
}

}  // namespace qelvanto::sqlite
