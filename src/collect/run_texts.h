#pragma once

// The fixed pieces of the log entries a collection run writes, in code page 936 as the window
// takes them. They are written here in UTF-8, as the user reads them, and converted once, on
// first use (so no static of another file has to be set up first).

#include "text/codepage.h"
#include "text/text.h"

namespace qelvanto::run_texts {

// "H:M:S:采集第N页": a page is being fetched.
inline const Text& PageEntryPrefix() {
    static const Text text = Utf8ToAnsi(Text(":采集第"));
    return text;
}
inline const Text& PageEntrySuffix() {
    static const Text text = Utf8ToAnsi(Text("页"));
    return text;
}

// "H:M:S:已采集N个": a group was kept; N is the row count of the list.
inline const Text& KeptEntryPrefix() {
    static const Text text = Utf8ToAnsi(Text(":已采集"));
    return text;
}
inline const Text& KeptEntrySuffix() {
    static const Text text = Utf8ToAnsi(Text("个"));
    return text;
}

// "H:M:S:采集完成": a page arrived whole and held no record.
inline const Text& EndEntry() {
    static const Text text = Utf8ToAnsi(Text(":采集完成"));
    return text;
}

// "H:M:S:第N页获取失败（reason），采集中止": page N could not be fetched, the run ends.
inline const Text& FailureEntryPrefix() {
    static const Text text = Utf8ToAnsi(Text(":第"));
    return text;
}
inline const Text& FailureEntryMiddle() {
    static const Text text = Utf8ToAnsi(Text("页获取失败（"));
    return text;
}
inline const Text& FailureEntrySuffix() {
    static const Text text = Utf8ToAnsi(Text("），采集中止"));
    return text;
}

// The reasons of a failure entry.
inline const Text& TimedOutReason() {
    static const Text text = Utf8ToAnsi(Text("超时"));
    return text;
}
inline const Text& NoConnectionReason() {
    static const Text text = Utf8ToAnsi(Text("无法连接"));
    return text;
}
inline const Text& ConnectionLostReason() {
    static const Text text = Utf8ToAnsi(Text("连接中断"));
    return text;
}
inline const Text& IncompleteBodyReason() {
    static const Text text = Utf8ToAnsi(Text("数据不完整"));
    return text;
}
// An answer that came but cannot be read: it did not begin with a status line, its header
// block was larger than the client takes, or its Content-Length values disagree.
inline const Text& NoStatusLineReason() {
    static const Text text = Utf8ToAnsi(Text("无HTTP状态行"));
    return text;
}
inline const Text& HeadersTooLargeReason() {
    static const Text text = Utf8ToAnsi(Text("应答头过大"));
    return text;
}
inline const Text& ConflictingLengthReason() {
    static const Text text = Utf8ToAnsi(Text("应答长度冲突"));
    return text;
}
// The page was larger than the body cap; the part that fit was searched.
inline const Text& BodyTooLargeReason() {
    static const Text text = Utf8ToAnsi(Text("页面超过64 MiB上限"));
    return text;
}
// An https page could not be asked for: the machine has no trust store to check a certificate
// against. Named so that the user knows what to install, rather than "无法连接".
inline const Text& NoTrustStoreReason() {
    static const Text text = Utf8ToAnsi(Text("本机没有受信任的根证书，请安装 ca-certificates"));
    return text;
}
// "第N行未能完整搜索": the record search gave up on line N of a page before its end.
inline const Text& UnsearchedLinePrefix() {
    static const Text text = Utf8ToAnsi(Text("第"));
    return text;
}
inline const Text& UnsearchedLineSuffix() {
    static const Text text = Utf8ToAnsi(Text("行未能完整搜索"));
    return text;
}
// "无法连接：HOST 是占位地址，请用 --base-url 指定目录": the host that could not be resolved is
// the project's placeholder, which reaches no directory.
inline const Text& PlaceholderHostReasonMiddle() {
    static const Text text = Utf8ToAnsi(Text("："));
    return text;
}
inline const Text& PlaceholderHostReasonSuffix() {
    static const Text text = Utf8ToAnsi(Text(" 是占位地址，请用 --base-url 指定目录"));
    return text;
}
// Followed by the status code, as in "HTTP 503".
inline const Text& HttpStatusReasonPrefix() {
    static const Text text("HTTP ");
    return text;
}

}  // namespace qelvanto::run_texts
