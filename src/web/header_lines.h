#pragma once

// Header lines as requests and answers carry them: "Name: value", ended by CRLF.

#include <initializer_list>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace qelvanto::web {

// Takes the first line off `rest` and gives it without its CRLF; the last line may have none.
// A bare CR or LF does not end a line. Walk a header text with
//     for (std::string_view rest = text; !rest.empty();) { line = NextHeaderLine(rest); ... }
std::string_view NextHeaderLine(std::string_view& rest);

// Whether two header names are the same, letter case aside.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);
// Whether a text holds nothing but blanks and tabs.
bool IsBlank(std::string_view s);
// The name of a header line ("" when it has no colon).
std::string_view HeaderName(std::string_view line);
// The value of a header line without the blanks around it ("" when it has no colon).
std::string_view HeaderValue(std::string_view line);
// The header text without the lines named `names` (any letter case).
Text WithoutLines(const Text& header_text, std::initializer_list<std::string_view> names);
// The names of the cookies that the Set-Cookie lines of raw response headers set, in order:
// what stands before the first "=" (or ";") without the blanks around it.
std::vector<std::string_view> SetCookieNames(std::string_view raw_headers);

}  // namespace qelvanto::web
