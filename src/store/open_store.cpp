#include "store/open_store.h"

#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace qelvanto {

StoreResult<std::unique_ptr<HarvestStore>> OpenHarvestStore(const std::string& where,
                                                            StoreOpening opening,
                                                            std::chrono::milliseconds time_limit) {
    if (IsPostgresUri(where)) return OpenPostgresStore(where, opening, time_limit);
    return OpenSqliteStore(where, opening);
}

std::string ShownStoreName(const std::string& where) { return MaskedUri(where); }

}  // namespace qelvanto
