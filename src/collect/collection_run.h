#pragma once

// The harvest: page after page of search results, every group above the minimum added to
// the list, progress in the log, until a page holds no group record.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "collect/search_protocol.h"
#include "collect/toolkit.h"
#include "text/pacer.h"
#include "text/run_outcome.h"
#include "text/text.h"
#include "text/thread_hooks.h"
#include "web/fetch_core.h"

namespace qelvanto {

struct CollectOptions {
    // Scheme, host and "/group/search/"; tests point it at a loopback directory.
    Text search_base = DefaultSearchBase();
    // How long a page may take; omitted means the fetch's own default of 60 seconds.
    std::optional<std::chrono::milliseconds> time_limit;
    // A page whose fetch failed in a way that may pass (no connection, connection lost, body
    // cut short, HTTP 5xx or 429) is tried again once per entry, after waiting that long.
    std::vector<std::chrono::milliseconds> retry_waits = {std::chrono::seconds(1),
                                                          std::chrono::seconds(3)};
    // A Retry-After of the failed answer replaces the wait, up to this long.
    std::chrono::milliseconds max_retry_after = std::chrono::seconds(30);
    // host:port of an HTTP proxy that every request goes through; empty: direct.
    Text proxy;
    // How long to wait after a page before asking for the next one, a user's way to stay
    // under a service's rate limit. The wait is a checkpoint as a retry's wait is.
    std::chrono::milliseconds page_delay{0};
    // The time those waits are measured by; tests give one they turn by hand.
    SteadyClock clock = SteadyNow;
};

// Runs one harvest through the window operations of `tk`. Returns when a page holds no
// record (after the end entry and with the buttons given back), when a page could not be
// fetched even after its retries or was not read whole (after the rows of the part that was,
// the failure entry, with the buttons given back), or early, writing nothing more, when the
// calling thread's work is cancelled (WorkCancelled()), also during a wait before a retry. The
// keyword box is read once per page, right before the page's request; toolkits rely on it (see
// Toolkit).
RunOutcome CollectGroups(Toolkit& tk, const CollectOptions& options = {});

// The log entries, each starting with the time of day.
Text PageLogEntry(int page_number);  // "H:M:S:采集第N页"
Text KeptLogEntry(int row_count);    // "H:M:S:已采集N个"
Text EndLogEntry();                  // "H:M:S:采集完成"
// "H:M:S:第N页获取失败（reason），采集中止", N as in the page entry.
Text PageFailureLogEntry(int page_number, const Text& reason);

// Why a page that arrived was not read whole: the record search gave up on line `line` (from
// 1) before its end, "第N行未能完整搜索".
Text UnsearchedLineReason(std::size_t line);

// Whether a fetch brought its page: a whole response with a 2xx status after redirects.
bool PageArrived(const FetchResult& result);
// Whether it brought the first part of its page: a 2xx response whose body passed the size
// cap. The records of that part are kept, then the page fails.
bool PageArrivedInPart(const FetchResult& result);
// Why a fetch that did not bring its page failed, as the failure entry says it: "超时",
// "无法连接", "连接中断", "数据不完整", "无HTTP状态行", "应答头过大", "应答长度冲突",
// "页面超过64 MiB上限", "本机没有受信任的根证书，请安装 ca-certificates" or "HTTP " and the status.
Text PageFailureReason(const FetchResult& result);
// The wait before trying a page again whose fetch, after `retries_done` retries, gave
// `result`; nullopt when it is not tried again (the page arrived, a time-out, which already
// had the whole limit, an answer that came but cannot be read, a 4xx other than 429, a
// redirect status, or no retries left).
std::optional<std::chrono::milliseconds> RetryWait(const FetchResult& result,
                                                   std::size_t retries_done,
                                                   const CollectOptions& options);
// Waits `wait` in short slices, each a checkpoint of the run: ProcessEvents() (where a pause
// holds) and WorkCancelled(). False, at once, when the work is cancelled. Also the wait
// between pages of CollectOptions::page_delay. `now` tells the time the wait is measured by.
bool WaitBeforeRetry(std::chrono::milliseconds wait, const SteadyClock& now = SteadyNow);

}  // namespace qelvanto
