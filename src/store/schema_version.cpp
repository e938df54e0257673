/*
 * Decides whether this program can read a store, going by its recorded version and any
 * oldest-reader mark.
 */
#include "store/schema_version.h"

namespace qelvanto {

std::optional<std::string> NewerStoreRefusal(const StoreVersion& found) {
    if (found.version <= kStoreSchemaVersion) return std::nullopt;
    // A newer store stays readable when its oldest reader is at most this version, for example
    // store 3 marked readable from 2.
    if (found.oldest_reader && *found.oldest_reader <= kStoreSchemaVersion) return std::nullopt;
    return "written by a newer version of Qelvanto (store version " +
           std::to_string(found.version) + ", this version reads up to " +
           std::to_string(kStoreSchemaVersion) + ")";
}

}  // namespace qelvanto
