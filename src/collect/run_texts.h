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

}  // namespace qelvanto::run_texts
