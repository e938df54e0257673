#include "collect/collection_run.h"

#include <utility>

#include "collect/run_texts.h"
#include "collect/search_protocol.h"
#include "regex/regex_object.h"
#include "text/delimited.h"
#include "web/fetch_url.h"

namespace qelvanto {
namespace {

constexpr TimeStyle kLogTimeStyle = TimeStyle::kColons;  // "H:M:S"

}  // namespace

Text PageLogEntry(int page_number) {
    return ConcatText(FormatTimeOfDay(kLogTimeStyle), run_texts::PageEntryPrefix(),
                      NumberToText(page_number), run_texts::PageEntrySuffix());
}

Text KeptLogEntry(int row_count) {
    return ConcatText(FormatTimeOfDay(kLogTimeStyle), run_texts::KeptEntryPrefix(),
                      NumberToText(row_count), run_texts::KeptEntrySuffix());
}

Text EndLogEntry() { return ConcatText(FormatTimeOfDay(kLogTimeStyle), run_texts::EndEntry()); }

namespace {

// Adds the group to the list, a whole row at a time, when it has more members than the minimum
// the window shows now, and logs that it was kept.
void KeepIfAboveMinimum(Toolkit& tk, const GroupRecord& record) {
    // Exact integers: a count above 2^31 is no negative number, a minimum above 2^32 is no 0.
    const std::int64_t members = TextToWideInt(record.member_count);
    const std::int64_t minimum = TextToWideInt(EditBox::Content(tk, Control::kMinimumEdit));
    if (members <= minimum) return;

    const int row = ListView::InsertRow(tk, Control::kGroupList);
    ListView::SetCell(tk, Control::kGroupList, row, Column::kId, NumberToText(row + 1));
    ListView::SetCell(tk, Control::kGroupList, row, Column::kName, record.name);
    ListView::SetCell(tk, Control::kGroupList, row, Column::kGroupNumber, record.group_number);
    ListView::SetCell(tk, Control::kGroupList, row, Column::kMemberCount, record.member_count);
    ListView::EnsureVisible(tk, Control::kGroupList, row);
    EditBox::Append(tk, Control::kLogBox,
                    KeptLogEntry(ListView::RowCount(tk, Control::kGroupList)));
}

// The end entry, and the buttons given back as after Stop.
void FinishRun(Toolkit& tk) {
    EditBox::Append(tk, Control::kLogBox, EndLogEntry());
    ControlOps::SetEnabled(tk, Control::kStartButton, true);
    ControlOps::SetEnabled(tk, Control::kPauseButton, false);
    ControlOps::SetEnabled(tk, Control::kStopButton, false);
}

}  // namespace

RunOutcome CollectGroups(Toolkit& tk, const CollectOptions& options) {
    RegexObject matcher;
    int page = 0;
    bool finished = false;
    while (!finished) {
        if (WorkCancelled()) return RunOutcome::kStopped;
        EditBox::Append(tk, Control::kLogBox, PageLogEntry(page + 1));

        const Text keyword = EditBox::Content(tk, Control::kKeywordEdit);
        Text url = BuildSearchUrl(page, keyword, ScriptTimestamp(), options.search_base);
        // The body is moved along, not copied: a page may be as large as the body cap.
        FetchOptions fetch;
        fetch.time_limit = options.time_limit.value_or(kDefaultFetchTimeLimit);
        fetch.conversion = BodyConversion::kNone;  // PageText converts it, NUL bytes and all
        Text body = PageText(FetchWithOptions(url, fetch));
        if (WorkCancelled()) return RunOutcome::kStopped;

        const std::vector<GroupRecord> records = ParseGroupPage(std::move(body), matcher);
        if (records.empty()) finished = true;
        for (const GroupRecord& record : records) {
            if (WorkCancelled()) return RunOutcome::kStopped;
            KeepIfAboveMinimum(tk, record);
        }
        ++page;
    }
    FinishRun(tk);
    return RunOutcome::kFinished;
}

}  // namespace qelvanto
