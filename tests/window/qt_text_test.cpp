#include "window/qt_text.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace qelvanto {
namespace {

// The GB18030 four-byte form of the character numbered `number` in the four-byte range.
std::string FourBytes(std::uint32_t number) {
    std::string bytes(4, '\0');
    for (int i = 3; i >= 0; --i) {
        const std::uint32_t base = i % 2 == 1 ? 10 : 126;
        const std::uint32_t first = i % 2 == 1 ? 0x30 : 0x81;
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(first + number % base);
        number /= base;
    }
    return bytes;
}

// A row reaches the list as the UTF-8 of its code page texts, converted once; the store and the
// exports take the same UTF-8. So that the list still shows what it showed when each cell went
// through a QString, every text of code page 936 must convert to UTF-8 that a QString holds
// unchanged: no surrogate, no malformed byte that Qt would replace.
TEST(QtText, EveryCodePageTextConvertsToUtf8ThatAQStringKeepsUnchanged) {
    const auto check = [](const std::string& bytes) {
        const Text text(bytes);
        EXPECT_EQ(ToQString(text).toStdString(), AnsiToUtf8(text).str());
    };
    std::string single;
    for (int byte = 0x01; byte <= 0xFF; ++byte) single += static_cast<char>(byte);
    check(single);  // the lone bytes of 0x80 and above end as what a lone byte decodes to
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        SCOPED_TRACE(lead);
        std::string pairs;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            pairs += static_cast<char>(lead);
            pairs += static_cast<char>(trail);
        }
        check(pairs);
    }
    // Four-byte forms: the whole range of the BMP, then the supplementary planes and past them,
    // a block at a time.
    constexpr std::uint32_t kFourByteForms = 126 * 10 * 126 * 10;
    for (std::uint32_t first = 0; first < kFourByteForms; first += 1000) {
        SCOPED_TRACE(first);
        std::string block;
        for (std::uint32_t number = first; number < std::min(first + 1000, kFourByteForms);
             ++number)
            block += FourBytes(number);
        check(block);
    }
}

}  // namespace
}  // namespace qelvanto
