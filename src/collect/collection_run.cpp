#include "collect/collection_run.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>

#include "collect/group_page_search.h"
#include "collect/run_texts.h"
#include "collect/search_protocol.h"
#include "text/delimited.h"
#include "text/thread_hooks.h"
#include "text/time_limit.h"
#include "web/fetch_core.h"
#include "web/fetch_types.h"
#include "web/fetch_url.h"
#include "web/url.h"

namespace qelvanto {
namespace {

constexpr TimeStyle kLogTimeStyle = TimeStyle::kColons;  // "H:M:S"
// The longest sleep of a wait before a retry, so that Pause and Stop take effect promptly.
constexpr std::chrono::milliseconds kWaitSlice{20};
constexpr long kTooManyRequests = 429;

// No connection, a connection lost, a body cut short may pass; an answer that came but cannot
// be read would come the same way again.
bool FailureMayPass(FetchFailure failure) {
    switch (failure) {
        case FetchFailure::kNoStatusLine:
        case FetchFailure::kHeadersTooLarge:
        case FetchFailure::kConflictingLength:
        case FetchFailure::kBodyTooLarge:
        case FetchFailure::kNoTrustStore:
            return false;
        case FetchFailure::kNone:
        case FetchFailure::kNoConnection:
        case FetchFailure::kHostNotFound:
        case FetchFailure::kConnectionLost:
        case FetchFailure::kIncompleteBody:
            break;
    }
    return true;
}

// The page's host is the placeholder and has no address: no retry can help, and "no
// connection" alone would leave the user guessing.
bool PlaceholderHostNotFound(const FetchResult& result) {
    return result.status == FetchStatus::kFailed && result.failure == FetchFailure::kHostNotFound &&
           IsPlaceholderSearchHost(UrlHost(result.url).view());
}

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

Text PageFailureLogEntry(int page_number, const Text& reason) {
    return ConcatText(FormatTimeOfDay(kLogTimeStyle), run_texts::FailureEntryPrefix(),
                      NumberToText(page_number), run_texts::FailureEntryMiddle(), reason,
                      run_texts::FailureEntrySuffix());
}

Text UnsearchedLineReason(std::size_t line) {
    const auto number = static_cast<std::int32_t>(std::min<std::size_t>(line, INT32_MAX));
    return ConcatText(run_texts::UnsearchedLinePrefix(), NumberToText(number),
                      run_texts::UnsearchedLineSuffix());
}

bool PageArrived(const FetchResult& result) {
    return result.status == FetchStatus::kCompleted && result.http_status >= 200 &&
           result.http_status <= 299;
}

bool PageArrivedInPart(const FetchResult& result) {
    return result.status == FetchStatus::kFailed && result.failure == FetchFailure::kBodyTooLarge &&
           result.http_status >= 200 && result.http_status <= 299;
}

Text PageFailureReason(const FetchResult& result) {
    switch (result.status) {
        case FetchStatus::kTimedOut:
            return run_texts::TimedOutReason();
        case FetchStatus::kCompleted: {
            const long status = std::clamp<long>(result.http_status, 0, 999);
            return ConcatText(run_texts::HttpStatusReasonPrefix(),
                              NumberToText(static_cast<std::int32_t>(status)));
        }
        case FetchStatus::kCancelled:
        case FetchStatus::kFailed:
            break;
    }
    switch (result.failure) {
        case FetchFailure::kConnectionLost:
            return run_texts::ConnectionLostReason();
        case FetchFailure::kIncompleteBody:
            return run_texts::IncompleteBodyReason();
        case FetchFailure::kNoStatusLine:
            return run_texts::NoStatusLineReason();
        case FetchFailure::kHeadersTooLarge:
            return run_texts::HeadersTooLargeReason();
        case FetchFailure::kConflictingLength:
            return run_texts::ConflictingLengthReason();
        case FetchFailure::kBodyTooLarge:
            static_assert(kMaxResponseBytes == std::size_t{64} << 20, "the reason names the cap");
            return run_texts::BodyTooLargeReason();
        case FetchFailure::kNoTrustStore:
            return run_texts::NoTrustStoreReason();
        case FetchFailure::kHostNotFound:
            if (PlaceholderHostNotFound(result)) {
                return ConcatText(run_texts::NoConnectionReason(),
                                  run_texts::PlaceholderHostReasonMiddle(), UrlHost(result.url),
                                  run_texts::PlaceholderHostReasonSuffix());
            }
            break;
        case FetchFailure::kNoConnection:
        case FetchFailure::kNone:
            break;
    }
    return run_texts::NoConnectionReason();
}

std::optional<std::chrono::milliseconds> RetryWait(const FetchResult& result,
                                                   std::size_t retries_done,
                                                   const CollectOptions& options) {
    if (retries_done >= options.retry_waits.size()) return std::nullopt;
    bool may_pass = false;
    switch (result.status) {
        case FetchStatus::kFailed:
            // The placeholder host never resolves, however often it is asked.
            may_pass = FailureMayPass(result.failure) && !PlaceholderHostNotFound(result);
            break;
        case FetchStatus::kCompleted:
            may_pass = result.http_status >= 500 || result.http_status == kTooManyRequests;
            break;
        case FetchStatus::kTimedOut:  // it already had its whole limit
        case FetchStatus::kCancelled:
            break;
    }
    if (!may_pass) return std::nullopt;
    if (result.retry_after) {
        const std::chrono::milliseconds asked =
            std::max(std::chrono::milliseconds(*result.retry_after), std::chrono::milliseconds(0));
        return std::min(asked, options.max_retry_after);
    }
    return std::max(options.retry_waits[retries_done], std::chrono::milliseconds(0));
}

bool WaitBeforeRetry(std::chrono::milliseconds wait, const SteadyClock& clock) {
    const SteadyTime until = clock() + wait;
    for (;;) {
        if (WorkCancelled()) return false;
        ProcessEvents();  // a pause holds here
        if (WorkCancelled()) return false;
        const SteadyTime now = clock();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, kWaitSlice));
    }
}

namespace {

// Adds the group to the list, a whole row at a time, when it has more members than the minimum
// of the toolkit (the one the window shows now), and logs that it was kept.
void KeepIfAboveMinimum(Toolkit& tk, const GroupRecord& record) {
    // Exact integers: a count above 2^31 is no negative number, a minimum above 2^32 is no 0.
    const std::int64_t members = TextToWideInt(record.member_count);
    const std::int64_t minimum = tk.Minimum();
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

// The last entry (the end entry, or the failure entry of a page), and the buttons given back
// as after Stop.
void FinishRun(Toolkit& tk, const Text& last_entry) {
    EditBox::Append(tk, Control::kLogBox, last_entry);
    ControlOps::SetEnabled(tk, Control::kStartButton, true);
    ControlOps::SetEnabled(tk, Control::kPauseButton, false);
    ControlOps::SetEnabled(tk, Control::kStopButton, false);
}

// Fetches page `page_number`, trying it again after the waits of `options` while it fails in a
// way that may pass (and telling `tk` before each wait). The same request goes out every time.
// The result of the last try; kCancelled when the work was cancelled, also during a wait.
FetchResult FetchPage(Toolkit& tk, int page_number, const Text& url,
                      const CollectOptions& options) {
    FetchOptions fetch;
    fetch.time_limit = options.time_limit.value_or(kDefaultTimeLimit);
    fetch.conversion = BodyConversion::kNone;  // PageText converts it, NUL bytes and all
    fetch.proxy = options.proxy;
    for (std::size_t retries = 0;; ++retries) {
        FetchResult result = Fetch(FetchRequest{url, fetch});
        if (result.status == FetchStatus::kCancelled) return result;
        const std::optional<std::chrono::milliseconds> wait = RetryWait(result, retries, options);
        if (!wait) return result;
        tk.PageRetrying(page_number, PageFailureReason(result), *wait, retries + 1,
                        options.retry_waits.size());
        if (!WaitBeforeRetry(*wait, options.clock)) {
            result.status = FetchStatus::kCancelled;
            return result;
        }
    }
}

}  // namespace

RunOutcome CollectGroups(Toolkit& tk, const CollectOptions& options) {
    GroupPageSearch search;
    int page = 0;
    bool finished = false;
    while (!finished) {
        if (WorkCancelled()) return RunOutcome::kStopped;
        if (page > 0 && options.page_delay > std::chrono::milliseconds(0) &&
            !WaitBeforeRetry(options.page_delay, options.clock))
            return RunOutcome::kStopped;
        EditBox::Append(tk, Control::kLogBox, PageLogEntry(page + 1));

        const Text keyword = EditBox::Content(tk, Control::kKeywordEdit);
        // Reading the keyword is where a toolkit may write what the last page gave; when that
        // failed the run is called off, and no further request goes out.
        if (WorkCancelled()) return RunOutcome::kStopped;
        const Text url = BuildSearchUrl(page, keyword, ScriptTimestamp(), options.search_base);
        FetchResult fetched = FetchPage(tk, page + 1, url, options);
        if (fetched.status == FetchStatus::kCancelled || WorkCancelled())
            return RunOutcome::kStopped;
        const bool cut_at_cap = PageArrivedInPart(fetched);
        if (!PageArrived(fetched) && !cut_at_cap) {
            const Text reason = PageFailureReason(fetched);
            tk.HarvestFailing(page + 1, reason);
            FinishRun(tk, PageFailureLogEntry(page + 1, reason));
            return RunOutcome::kFailed;
        }
        // The body is moved along, not copied: a page may be as large as the body cap.
        Text body = PageText(std::move(fetched.body));

        const PageRecords found = search.Search(std::move(body));
        if (found.records.empty()) finished = true;
        for (const GroupRecord& record : found.records) {
            if (WorkCancelled()) return RunOutcome::kStopped;
            KeepIfAboveMinimum(tk, record);
        }
        // The rows of the part that was read, or of the lines searched to their end, are kept;
        // the rest of the page is not known.
        if (cut_at_cap || found.unsearched_line != 0) {
            const Text reason = cut_at_cap ? PageFailureReason(fetched)
                                           : UnsearchedLineReason(found.unsearched_line);
            tk.HarvestFailing(page + 1, reason);
            FinishRun(tk, PageFailureLogEntry(page + 1, reason));
            return RunOutcome::kFailed;
        }
        ++page;
    }
    FinishRun(tk, EndLogEntry());
    return RunOutcome::kFinished;
}

}  // namespace qelvanto
