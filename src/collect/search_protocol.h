#pragma once

// The two sides of one page of the group search: the request URL and the group records of
// the answer. Pure functions; the collection run fetches and pages.

#include <string_view>
#include <vector>

#include "text/text.h"

namespace qelvanto {

class RegexObject;

// One group as it stands in a page: the name as the directory meant it, the two numbers
// exactly as cut from the record.
struct GroupRecord {
    Text name;
    Text group_number;
    Text member_count;

    friend bool operator==(const GroupRecord&, const GroupRecord&) = default;
};

// A group record: an object whose members stand in exactly this order without white space.
inline constexpr std::string_view kGroupRecordPattern =
    R"re({"groupNum":\d+,"ugroupId":\d+,"ownerId":\d+,"logoIndex":\d+,"memberCount":\d+,)re"
    R"re("name":"(.*?)","creator":{"uid":\d+,"imid":\d+,"nick":"(.*?)","logoIndex":\d+,)re"
    R"re("jifen":\d+,"followed":(.*?),"age":\d+}})re";

// "http://" + the search host + "/group/search/".
Text DefaultSearchBase();

// Whether `host` is the project's placeholder search host, which reaches no directory: a
// build keeps it unless its packager set the real one, and then needs a search base given
// by hand. Letter case and a final dot do not count, as in DNS.
bool IsPlaceholderSearchHost(std::string_view host);
// Whether the compiled-in search base is that placeholder.
bool DefaultSearchBaseIsPlaceholder();

// base + page digits + "?callback=groupCallback&name=" + every UTF-8 byte of the keyword as
// %XX + "&currentuid=" + the user id + "&_=" + timestamp.
Text BuildSearchUrl(int page, const Text& keyword, const Text& timestamp,
                    const Text& base = DefaultSearchBase());

// The name a record's name field holds. `field` is the text the record pattern captured after
// `"name":"` (code page 936); the name ends at the first quote that no backslash escapes, and
// its JSON escapes are decoded: \" \\ \/ \b \f \n \r \t, and \uXXXX as the character it
// names (a surrogate pair as one character, a lone surrogate and \u0000 as U+FFFD). A backslash
// before anything else, a \u without four hex digits, stays as written.
Text DecodeJsonName(Text field);

// The page as the records are looked for in it: the UTF-8 body as it came off the wire, every
// NUL byte taken as the replacement character U+FFFD (a Text holds no NUL, and a NUL must not
// end the page), converted to code page 936.
Text PageText(Bytes utf8_body);

// The group records of a page body (code page 936), in body order. Letter case is ignored
// both in the record pattern and in the cuts of the numbers. A body that defeats the matcher's work
// limits gives the records found before that point.
std::vector<GroupRecord> ParseGroupPage(const Text& body);
// The same with the caller's matcher, so a run compiles the pattern once and reuses it.
std::vector<GroupRecord> ParseGroupPage(const Text& body, RegexObject& matcher);
// The same, handing the body over to the matcher, which keeps its subject until the next page.
std::vector<GroupRecord> ParseGroupPage(Text&& body, RegexObject& matcher);

}  // namespace qelvanto
