#pragma once

// The keywords a harvest is given: what keeps a keyword from a request, the file of keywords
// (--keywords-file) and the share of them a shard harvests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line/command_line.h"

namespace qelvanto {

// What keeps `keyword` from a request, to follow "the keyword": bytes that are not UTF-8, a
// control character (a NUL would cut the request there, a line break would split the log's and
// the output's lines), or more than a request carries. Nothing when it can be sent.
std::optional<std::string> KeywordProblem(std::string_view keyword);

// The keywords of a keywords file's text, or what keeps it from being harvested.
struct FileKeywords {
    std::vector<std::string> keywords;  // none when there is a problem
    // "the keyword is not UTF-8" (of line `problem_line`, counted from 1), "the file is UTF-16,
    // not UTF-8" (of no line: 0); empty: none.
    std::string problem;
    std::size_t problem_line = 0;
};
// One keyword a line, LF or CRLF, a UTF-8 byte-order mark at the start skipped, blank lines
// and lines starting with '#' skipped; otherwise a line is the keyword as written. A keyword
// must be UTF-8 without control characters, at most 1024 bytes long (as --keyword's); the
// first line that is not makes the problem, and a UTF-16 byte-order mark makes the whole file
// one, before any request is made.
FileKeywords KeywordsOfFile(std::string_view text);
// Reads the file of `line.keywords_file` ("-": standard input) and adds its keywords to
// `line.harvest.keywords`. What is wrong (the file cannot be read, holds a keyword that cannot
// be sent, or holds no keyword), or nothing.
std::optional<std::string> ReadKeywordsFile(CommandLine& line);
// With --shard, keeps the keywords of `line.harvest` that belong to its shard (after
// ReadKeywordsFile); when the whole list held more than one, the rows name their keyword
// however many are kept, so that every shard's output has the same columns.
void KeepShareOfKeywords(CommandLine& line);

}  // namespace qelvanto
