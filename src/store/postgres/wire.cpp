/*
 * Reads fields of a libpq result in binary form: raw bytes as a view into the result, NULL flags,
 * big-endian integers of any width widened to 64 bits with their sign, and booleans.
 */
#include "store/postgres/wire.h"

namespace qelvanto::postgres {

std::string_view Field(const PGresult* result, int row, int column) {
    return {PQgetvalue(result, row, column), std::size_t(PQgetlength(result, row, column))};
}
bool IsNull(const PGresult* result, int row, int column) {
    return PQgetisnull(result, row, column) == 1;
}
std::int64_t IntField(const PGresult* result, int row, int column) {
    const std::string_view bytes = Field(result, row, column);
    // A NULL field has length 0, so it reads as 0.
    if (bytes.empty()) return 0;
    // Starting from all ones when the top bit is set keeps the sign of narrower integers: the two
    // bytes FF FE give -2.
    std::uint64_t value = static_cast<unsigned char>(bytes[0]) & 0x80 ? ~std::uint64_t{0} : 0;
    for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
    return static_cast<std::int64_t>(value);
}
bool BoolField(const PGresult* result, int row, int column) {
    const std::string_view bytes = Field(result, row, column);
    return bytes.size() == 1 && bytes[0] != 0;
}

}  // namespace qelvanto::postgres
