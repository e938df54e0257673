#include "store/sqlite/store_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace qelvanto::sqlite {

namespace {

// `path` as an SQLite URI that opens it as it stands: no lock, no log, nothing written.
std::string ImmutableUri(const std::string& path) {
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("/-._~", c) != nullptr) {
            uri += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            uri += escape;
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriterAtWork(const std::string& path) {
    return ::access((path + "-wal").c_str(), F_OK) == 0 ||
           ::access((path + "-journal").c_str(), F_OK) == 0;
}

// A store is read without writing anything, so that a read-only file, another user's store and
// a store in a folder the reader cannot write can be read, and nothing is left behind. While a
// writer is at work, SQLite reads the writer's log through its -shm (read-only if it must).
// Without one, every commit is in the file itself, and SQLite would make a -wal and a -shm
// (owned by the reader, in the writer's way) to read it: the file is read as it stands instead,
// under SQLite's own shared lock, which keeps a writer that starts meanwhile from copying its
// log into the file when it closes (a writer that copies it while still open is caught by the
// engine's reads).
ReadConnection ConnectToRead(const std::string& path) {
    for (int waited = 0;; waited += kWalRetryMs) {
        const bool writer = WriterAtWork(path);
        // The path itself is never read as a URI, whatever it starts with.
        const std::string name = writer ? path : ImmutableUri(path);
        const int flags =
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (writer ? 0 : SQLITE_OPEN_URI);
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
        Database db(raw);
        if (rc != SQLITE_OK)
            return {Database(), false,
                    path + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc))};
        if (writer) return {std::move(db), false, {}};
        sqlite3_file* file = nullptr;
        int locked = sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
        if (locked == SQLITE_OK) {
            locked = file != nullptr && file->pMethods != nullptr
                         ? file->pMethods->xLock(file, SQLITE_LOCK_SHARED)
                         : SQLITE_ERROR;
        }
        // A writer that came before the lock: read through its log.
        if (locked == SQLITE_OK && !WriterAtWork(path)) return {std::move(db), true, {}};
        if (locked != SQLITE_OK && (locked != SQLITE_BUSY || waited >= kBusyTimeoutMs))
            return {Database(), false, path + ": " + sqlite3_errstr(locked)};
        if (locked == SQLITE_BUSY) sqlite3_sleep(kWalRetryMs);
    }
}

// Refuses a file that its mode marks read-only even where the user could write it anyway
// (root): whoever took the write bits away meant the file to stay as it is. The folder must
// take the store's -wal and -shm, unless they are there.
std::optional<std::string> CheckWritable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return path + ": not a harvest store (not a regular file)";
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
        return path + ": cannot be written (read-only)";
    const std::string folder = FolderOf(path);
    if (::access(folder.c_str(), W_OK | X_OK) != 0 &&
        (::access((path + "-wal").c_str(), F_OK) != 0 ||
         ::access((path + "-shm").c_str(), F_OK) != 0))
        return path + ": cannot be written: its folder " + folder +
               " is read-only, and the store keeps its -wal and -shm files beside it";
    return std::nullopt;
}

}  // namespace qelvanto::sqlite
