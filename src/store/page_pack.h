#pragma once

// How a harvest store packs the rows of a page, shared by its engines: a page's rows as one
// value of varints, the digest that tells whether a page is found as it was, and the keys that
// name a group's name and an item's number.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/harvest_store.h"

namespace qelvanto {

// Appends `value` as a varint: seven bits a byte, low bits first, the high bit set on every
// byte but the last.
void PutVarint(std::string& out, std::uint64_t value);

// Appends one row of a packed page: the id of its group number with its name, and its
// popularity (zigzagged, so that a small negative number stays short). Two pages pack alike
// exactly when they hold the same names in the same order with the same popularity. The ID
// column is not in it: it runs on from the harvest's first item.
void PutRow(std::string& out, std::int64_t name_id, std::int64_t popularity);

// Reads what PutRow wrote, row by row.
class RowReader {
  public:
    explicit RowReader(std::string_view packed) : rest_(packed) {}
    bool done() const { return rest_.empty(); }
    // False when what is left is not a row.
    bool Next(std::int64_t& name_id, std::int64_t& popularity);

  private:
    bool Varint(std::uint64_t& value);
    std::string_view rest_;
};

// SHA-256, with what OpenSSL needs for it made once: a page of 20 rows is hashed a few times
// over, and setting the digest up anew costs more than hashing a name.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    // The digest's first `size` bytes (at most 32); empty when it cannot be made.
    std::string Of(std::string_view bytes, std::size_t size = 32);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a page holds, as 16 bytes of its SHA-256: the group numbers, names and popularity of its
// rows in order. A page is found as it was when its digest is the one of the harvest before, so
// a page that did not change costs no look-up of its names; the directory's texts cannot be made
// to collide with a digest of this strength. Empty when the digest cannot be made.
std::string PageDigest(const std::vector<GroupRow>& rows);

// A group number and name as one key: the number's length, the number, the name.
std::string NameKey(std::string_view group_number, std::string_view name);

// The ID column as the number it holds when it is a plain decimal number (no sign, no leading
// zero, within 64 bits).
std::optional<std::int64_t> ItemNumber(std::string_view id);

}  // namespace qelvanto
