#pragma once

// The group records of one page as a run takes them. The page is searched in one go; when the
// matcher gives up before its end (its work limits ran out on some line), the lines from there
// on are searched one at a time, each under limits of its own, so that a line the matcher
// cannot get through costs the records of that line only. A record never spans a line: the
// pattern's "." stops at a line feed.

#include <cstddef>
#include <vector>

#include "collect/search_protocol.h"
#include "regex/regex_object.h"
#include "text/text.h"

namespace qelvanto {

struct PageRecords {
    // In page order.
    std::vector<GroupRecord> records;
    // 0 when every line was searched to its end; else the number (from 1) of the first line on
    // which the search gave up. The records of that line before that point are kept.
    std::size_t unsearched_line = 0;
};

class GroupPageSearch {
  public:
    // The limits of the search of one line: the page's rate per unit, and a small base, so that
    // a page of many short lines that each use up their budget still costs time in proportion
    // to its size.
    static RegexObject::Limits LineLimits();

    GroupPageSearch();
    GroupPageSearch(RegexObject::Limits page_limits, RegexObject::Limits line_limits);

    // The records of `body` (code page 936). The matchers keep their compiled pattern for the
    // next page.
    PageRecords Search(Text&& body);

  private:
    RegexObject page_;
    RegexObject line_;
};

}  // namespace qelvanto
