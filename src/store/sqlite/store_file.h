#pragma once

// The file of an SQLite store and the files SQLite keeps beside it: how a store is read without
// writing anything, and whether it may be written.

#include <optional>
#include <string>

#include "store/sqlite/database.h"

namespace qelvanto::sqlite {

// How long a connection waits for another one's lock, and how often it looks again where
// SQLite does not wait by itself.
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kWalRetryMs = 10;

// The folder that holds `path`.
std::string FolderOf(const std::string& path);

// Whether a writer has the store open (its log, -wal) or was cut short (a -journal): SQLite
// must then read through the writer's -shm.
bool WriterAtWork(const std::string& path);

// A connection that reads a store and writes nothing, neither to the store nor beside it.
struct ReadConnection {
    Database db;             // empty when the store cannot be read
    bool immutable = false;  // the file is read as it stands (see ConnectToRead)
    std::string error;
};
ReadConnection ConnectToRead(const std::string& path);

// Why `path` cannot be recorded into, or nothing when it can.
std::optional<std::string> CheckWritable(const std::string& path);

}  // namespace qelvanto::sqlite
