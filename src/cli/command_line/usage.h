#pragma once

// What the command line prints: --help, the usage lines after a usage error and --version,
// made from the table of options. And the build's publisher, which --help names.

#include <string>
#include <string_view>

namespace qelvanto {

// The full text of --help and the one-line hint after a usage error.
std::string UsageText();
std::string ShortUsageText();
// "qelvanto VERSION".
std::string VersionText();

// The host of the publisher's web page that the build was given (QELVANTO_PUBLISHER_HOST).
std::string_view PublisherHost();
// Whether `host` names no publisher: empty, or the project's placeholder (any case, with or
// without a final dot), which no publisher serves.
bool IsPlaceholderPublisherHost(std::string_view host);

}  // namespace qelvanto
