#pragma once

// PostgreSQL's binary wire form, as the engine sends parameters and reads results: integers
// big-endian, one-dimensional arrays, and the fields of a result.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <libpq-fe.h>

namespace qelvanto::postgres {

// Type oids of the parameters, fixed by PostgreSQL's catalogue (pg_type.dat).
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kInt4ArrayOid = 1007;
inline constexpr Oid kInt8ArrayOid = 1016;
inline constexpr Oid kTextArrayOid = 1009;
inline constexpr Oid kByteaArrayOid = 1001;

struct ResultClearer {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// Integers go over the wire big-endian.
template <typename Int>
void PutBigEndian(std::string& out, Int value) {
    const auto bits = static_cast<std::make_unsigned_t<Int>>(value);
    for (int shift = int(sizeof(Int) * 8) - 8; shift >= 0; shift -= 8)
        out += static_cast<char>((bits >> shift) & 0xFF);
}

inline std::string BigEndian(std::int64_t value) {
    std::string out;
    PutBigEndian(out, value);
    return out;
}

// A one-dimensional array in PostgreSQL's binary form.
class ArrayValue {
  public:
    explicit ArrayValue(Oid element) : element_(element) {}
    void Add(std::string_view bytes) {
        PutBigEndian(elements_, std::int32_t(bytes.size()));
        elements_ += bytes;
        ++count_;
    }
    void AddNull() {
        PutBigEndian(elements_, std::int32_t{-1});
        has_null_ = true;
        ++count_;
    }
    void AddInt(std::int64_t value) { Add(BigEndian(value)); }
    void AddInt4(std::int32_t value) {
        std::string bytes;
        PutBigEndian(bytes, value);
        Add(bytes);
    }
    std::string Bytes() const {
        std::string out;
        PutBigEndian(out, std::int32_t{count_ > 0 ? 1 : 0});
        PutBigEndian(out, std::int32_t{has_null_ ? 1 : 0});
        PutBigEndian(out, std::uint32_t{element_});
        if (count_ > 0) {
            PutBigEndian(out, std::int32_t(count_));
            PutBigEndian(out, std::int32_t{1});  // the lower bound
        }
        return out + elements_;
    }

  private:
    Oid element_;
    std::int64_t count_ = 0;
    bool has_null_ = false;
    std::string elements_;
};

// The parameters of a statement, all in binary form with their types given.
class Params {
  public:
    Params& Int(std::int64_t value) { return Add(kInt8Oid, BigEndian(value)); }
    Params& Text(std::string_view value) { return Add(kTextOid, std::string(value)); }
    Params& Null(Oid type) {
        types_.push_back(type);
        values_.emplace_back();
        nulls_.push_back(true);
        return *this;
    }
    Params& Array(Oid type, const ArrayValue& value) { return Add(type, value.Bytes()); }

    int size() const { return int(types_.size()); }
    const Oid* types() const { return types_.data(); }
    // Pointers into this object: valid while it lives unchanged.
    std::vector<const char*> Values() const {
        std::vector<const char*> values;
        for (std::size_t i = 0; i < values_.size(); ++i)
            values.push_back(nulls_[i] ? nullptr : values_[i].data());
        return values;
    }
    std::vector<int> Lengths() const {
        std::vector<int> lengths;
        for (const std::string& value : values_) lengths.push_back(int(value.size()));
        return lengths;
    }

  private:
    Params& Add(Oid type, std::string bytes) {
        types_.push_back(type);
        values_.push_back(std::move(bytes));
        nulls_.push_back(false);
        return *this;
    }
    std::vector<Oid> types_;
    std::vector<std::string> values_;
    std::vector<bool> nulls_;
};

// A field of a result in binary form.
std::string_view Field(const PGresult* result, int row, int column);
bool IsNull(const PGresult* result, int row, int column);
// An integer field of any width; 0 for NULL.
std::int64_t IntField(const PGresult* result, int row, int column);
bool BoolField(const PGresult* result, int row, int column);

}  // namespace qelvanto::postgres
