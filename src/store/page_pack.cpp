/*
 * Packs a page's rows as varints, reads them back, and makes the digest and keys the store engines
 * share. PutVarint and PutRow write what RowReader consumes. PageDigest packs the group numbers,
 * names and popularity in order and hashes them with a per-thread Sha256.
 */
#include "store/page_pack.h"

#include <algorithm>
#include <charconv>

#include <openssl/evp.h>

namespace qelvanto {

namespace {

// The length prefix keeps joined texts from being read two ways: ("ab","c") and ("a","bc") pack
// differently.
void PutText(std::string& out, std::string_view text) {
    PutVarint(out, text.size());
    out += text;
}

}  // namespace

void PutVarint(std::string& out, std::uint64_t value) {
    // For example, 300 becomes 0xAC then 0x02.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void PutRow(std::string& out, std::int64_t name_id, std::int64_t popularity) {
    PutVarint(out, static_cast<std::uint64_t>(name_id));
    const auto bits = static_cast<std::uint64_t>(popularity);
    // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3. XOR with all ones for negatives flips the shifted
    // bits.
    PutVarint(out, (bits << 1) ^ (popularity < 0 ? ~std::uint64_t{0} : 0));
}

bool RowReader::Next(std::int64_t& name_id, std::int64_t& popularity) {
    std::uint64_t id = 0, zigzag = 0;
    // If the id is read but the popularity is not, the id's bytes are already consumed and the
    // outputs are left as they were.
    if (!Varint(id) || !Varint(zigzag)) return false;
    name_id = static_cast<std::int64_t>(id);
    // ~(zigzag & 1) + 1 is 0 for an even value and all ones for an odd one, undoing the XOR of
    // PutRow.
    popularity = static_cast<std::int64_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1));
    return true;
}

bool RowReader::Varint(std::uint64_t& value) {
    value = 0;
    // Reads at most ten bytes. It returns false when the text ends inside a varint or when no end
    // byte comes, and what it read stays consumed either way.
    for (int shift = 0; shift < 64 && !rest_.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

struct Sha256::State {
    struct MdFree {
        void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
    };
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
    };
    // Fetched once per object. A null md or context makes every Of return empty.
    std::unique_ptr<EVP_MD, MdFree> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

std::string Sha256::Of(std::string_view bytes, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The same context is set up again on each call, so one object hashes any number of texts.
    if (!state_->md || !state_->context ||
        EVP_DigestInit_ex(state_->context.get(), state_->md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), std::min<std::size_t>(length, size));
}

std::string PageDigest(const std::vector<GroupRow>& rows) {
    std::string content;
    for (const GroupRow& row : rows) {
        PutText(content, row.group_number);
        PutText(content, row.name);
        // The name id is written as 0, so the digest depends only on the rows' texts and numbers
        // and not on ids a store assigns.
        PutRow(content, 0, StoredPopularity(row.popularity));
    }
    // One hasher per thread, because the digest context holds state between Init and Final.
    thread_local Sha256 sha256;
    return sha256.Of(content, 16);
}

std::string NameKey(std::string_view group_number, std::string_view name) {
    std::string key;
    // "12" with "Ab" becomes the byte 2, then "12Ab".
    PutVarint(key, group_number.size());
    key += group_number;
    key += name;
    return key;
}

std::optional<std::int64_t> ItemNumber(std::string_view id) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    // Rejects "", "-5", "007", "12a" and numbers past 64 bits; "0" alone is accepted.
    if (id.empty() || error != std::errc() || end != id.data() + id.size() || id.front() == '-' ||
        (id.size() > 1 && id.front() == '0'))
        return std::nullopt;
    return number;
}

}  // namespace qelvanto
