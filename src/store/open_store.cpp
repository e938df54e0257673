#include "store/open_store.h"

#include <cstdlib>

#include <sys/stat.h>

#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace qelvanto {
namespace {

// Makes the folders above `path` that are missing, as `mkdir -p` would (0700: the user's data).
void MakeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

}  // namespace

StoreResult<std::unique_ptr<HarvestStore>> OpenHarvestStore(const std::string& where,
                                                            StoreOpening opening,
                                                            std::chrono::milliseconds time_limit) {
    if (IsPostgresUri(where)) return OpenPostgresStore(where, opening, time_limit);
    return OpenSqliteStore(where, opening);
}

std::string DefaultStorePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The XDG rule: a relative XDG_DATA_HOME is to be ignored.
    const std::string folder = data != nullptr && data[0] == '/'
                                   ? std::string(data)
                                   : std::string(home != nullptr ? home : "") + "/.local/share";
    return folder + "/qelvanto/harvests.sqlite";
}

StoreResult<std::unique_ptr<HarvestStore>> OpenStoreForRecording(const std::string& path) {
    // The default store's folder is ours to make; a folder the user named must be there.
    if (path == DefaultStorePath()) MakeFolders(path);
    return OpenHarvestStore(path);
}

StoreResult<std::unique_ptr<HarvestStore>> OpenStoreToRead(const std::string& where) {
    return OpenHarvestStore(where, StoreOpening::kMustExist);
}

std::string ShownStoreName(const std::string& where) { return MaskedUri(where); }

}  // namespace qelvanto
