#include "collect/group_page_search.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace qelvanto {
namespace {

// A line's budget beyond its rate per unit. A record costs about two steps a unit, so this only
// covers the start of a line; a line short enough to hold one record at most gets a few steps
// a unit more than the page would.
constexpr std::uint32_t kLineBaseSteps = 1024;

}  // namespace

RegexObject::Limits GroupPageSearch::LineLimits() {
    RegexObject::Limits limits;
    limits.base_steps = kLineBaseSteps;
    return limits;
}

GroupPageSearch::GroupPageSearch() : GroupPageSearch(RegexObject::Limits{}, LineLimits()) {}

GroupPageSearch::GroupPageSearch(RegexObject::Limits page_limits, RegexObject::Limits line_limits)
    : page_(page_limits), line_(line_limits) {}

PageRecords GroupPageSearch::Search(Text&& body) {
    PageRecords out;
    out.records = ParseGroupPage(std::move(body), page_);
    const int gave_up = page_.GaveUpAt();
    if (gave_up < 0) return out;

    // The line the search gave up on begins after the last line feed before that point.
    const std::string_view page = page_.Subject().view();
    const std::size_t stop = std::min(static_cast<std::size_t>(gave_up), page.size());
    const std::size_t feed = stop == 0 ? std::string_view::npos : page.rfind('\n', stop - 1);
    std::size_t from = feed == std::string_view::npos ? 0 : feed + 1;
    std::size_t line_number =
        1 + static_cast<std::size_t>(std::count(page.begin(), page.begin() + from, '\n'));
    if (from == 0) {
        // Given up on the first line: that line alone, with a smaller budget, would be given
        // up too, at the same point or sooner. Its records so far are all that were found.
        out.unsearched_line = 1;
        const std::size_t end = page.find('\n');
        if (end == std::string_view::npos) return out;
        from = end + 1;
        ++line_number;
    } else {
        // The records before that line were found whole; those of the line are found again.
        std::size_t kept = out.records.size();
        for (; kept > 0; --kept) {
            int position = -1;
            page_.MatchText(static_cast<int>(kept), &position);
            if (position >= 0 && static_cast<std::size_t>(position) < from) break;
        }
        out.records.resize(kept);
    }

    for (;; ++line_number) {
        const std::size_t end = std::min(page.find('\n', from), page.size());
        if (end > from) {
            std::vector<GroupRecord> found =
                ParseGroupPage(Text(page.substr(from, end - from)), line_);
            out.records.insert(out.records.end(), std::make_move_iterator(found.begin()),
                               std::make_move_iterator(found.end()));
            if (line_.GaveUpAt() >= 0 && out.unsearched_line == 0)
                out.unsearched_line = line_number;
        }
        if (end == page.size()) break;
        from = end + 1;
    }
    return out;
}

}  // namespace qelvanto
