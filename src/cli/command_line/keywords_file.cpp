/*
 * Turns keywords into ones a harvest can send. KeywordProblem judges one keyword. KeywordsOfFile
 * splits a file's text into keywords and checks each with it. ReadKeywordsFile reads the
 * --keywords-file file or standard input and appends what KeywordsOfFile kept to the keywords of
 * --keyword. KeepShareOfKeywords runs after that and cuts the combined list to the shard's share.
 * Errors come back as text for the caller to show; nothing here prints or exits.
 */
#include "cli/command_line/keywords_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "text/utf8.h"

namespace qelvanto {
namespace {

// Reads all of `fd`. False with errno set when a read fails.
bool ReadAll(int fd, std::string& out) {
    // Reads until read returns 0 at end of input and retries reads that a signal interrupts, so a
    // pipe on standard input is drained whole before any keyword is checked.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// The longest keyword taken, in bytes of UTF-8. A request carries each byte as %XX, so such a
// keyword takes 3 KiB of the request line, well inside the 8 KiB that web servers commonly
// take for a whole request line.
constexpr std::size_t kMaxKeywordBytes = 1024;

}  // namespace

std::optional<std::string> KeywordProblem(std::string_view keyword) {
    // The length is checked in bytes before decoding, so an overlong keyword is refused this way
    // even when it is also not UTF-8.
    if (keyword.size() > kMaxKeywordBytes)
        return "is longer than " + std::to_string(kMaxKeywordBytes) +
               " bytes of UTF-8, more than a request carries";
    for (std::size_t at = 0; at < keyword.size();) {
        const auto [code, length] = Utf8Character(keyword.substr(at));
        if (length == 0) return std::string("is not UTF-8");
        // Refuses the C0 controls (tab included), DEL and the C1 range; a tab gives "holds the
        // control character U+0009".
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            char name[8];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
            return std::string("holds the control character ") + name;
        }
        at += length;
    }
    return std::nullopt;
}

FileKeywords KeywordsOfFile(std::string_view text) {
    FileKeywords file;
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        file.problem = "the file is UTF-16, not UTF-8";
        return file;
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // `number` counts every line, blank and '#' ones too, so problem_line matches the file; a
    // final newline empties `text` and ends the loop without an extra line.
    for (std::size_t number = 1; !text.empty(); ++number) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
        // Only lines of spaces and tabs count as blank, and '#' only in the first column; other
        // lines keep their spaces, and a tab inside one is refused below.
        if (blank || line.starts_with('#')) continue;
        if (std::optional<std::string> problem = KeywordProblem(line)) {
            file.problem_line = number;
            file.problem = "the keyword " + *problem;
            // A file of CR line ends is one line, its CRs inside.
            if (line.find('\r') != std::string_view::npos)
                file.problem += " (lines end with LF or CRLF, not with CR alone)";
            // One bad line discards every keyword already taken, so nothing of the file is
            // harvested.
            file.keywords.clear();
            return file;
        }
        file.keywords.emplace_back(line);
    }
    return file;
}

std::optional<std::string> ReadKeywordsFile(CommandLine& line) {
    if (!line.keywords_file) return std::nullopt;
    const std::string& path = *line.keywords_file;
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    const bool read = fd >= 0 && ReadAll(fd, text);
    // errno is saved before close can change it; it comes from open when fd is negative and from
    // ReadAll otherwise.
    const int error = errno;
    if (fd >= 0 && !from_stdin) ::close(fd);
    const std::string shown = from_stdin ? "standard input" : path;
    if (!read) return "cannot read the keywords of " + shown + ": " + std::strerror(error);
    FileKeywords file = KeywordsOfFile(text);
    if (file.problem_line > 0)
        return shown + ", line " + std::to_string(file.problem_line) + ": " + file.problem;
    if (!file.problem.empty()) return shown + ": " + file.problem;
    if (file.keywords.empty()) return "no keyword in " + shown;
    line.harvest.keywords.insert(line.harvest.keywords.end(), file.keywords.begin(),
                                 file.keywords.end());
    return std::nullopt;
}

void KeepShareOfKeywords(CommandLine& line) {
    if (!line.shard) return;
    std::vector<std::string>& keywords = line.harvest.keywords;
    // This is decided on the whole list before sharding, so a shard left with one keyword or none
    // still writes the keyword column.
    line.harvest.keyword_column = line.harvest.keyword_column || keywords.size() > 1;
    keywords = KeywordsOfShard(keywords, *line.shard);
}

}  // namespace qelvanto
