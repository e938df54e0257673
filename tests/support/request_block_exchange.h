#pragma once

#include <string>

#include <gtest/gtest.h>

#include "text/memory_stream.h"
#include "web/http_exchange.h"

namespace qelvanto::testing {

const std::string kTrueText = "\xd5\xe6";   // 真
const std::string kFalseText = "\xbc\xd9";  // 假

// One request as the seven slots of a request block hold it.
struct ExchangeRequest {
    std::string url{};
    std::string method = "GET";
    std::string proxy{};
    std::string headers{};
    std::string body{};
    std::string cookies{};
    bool redirects = true;
};

// What the block holds after the exchange: the body, the cookie text and the raw headers.
struct ExchangeAnswer {
    std::string body;
    std::string cookies;
    std::string headers;
};

inline RequestBlock MakeBlock(const ExchangeRequest& r) {
    return {Bytes(r.url),
            Bytes(r.method),
            Bytes(r.proxy),
            Bytes(r.headers),
            Bytes(r.body),
            Bytes(r.cookies),
            Bytes(r.redirects ? kTrueText : kFalseText)};
}

// Runs HttpExchange on a stream holding the request's block and reads the block back.
inline ExchangeAnswer Exchange(const ExchangeRequest& r, ExchangeControl* control = nullptr) {
    const StreamHandle stream = MemoryStream::Open();
    EXPECT_TRUE(MemoryStream::WriteData(stream, MakeBlock(r)));
    if (control) {
        HttpExchange(stream, *control);
    } else {
        HttpExchange(stream);
    }
    RequestBlock block(RequestSlot::kCount);
    EXPECT_TRUE(MemoryStream::SeekToStart(stream));
    EXPECT_TRUE(MemoryStream::ReadData(stream, block));
    MemoryStream::Close(stream);
    return {block[0].str(), block[1].str(), block[5].str()};
}

}  // namespace qelvanto::testing
