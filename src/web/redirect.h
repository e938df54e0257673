#pragma once

#include <optional>
#include <string_view>

#include "web/fetch_types.h"

namespace qelvanto::web {

// The next request after a redirect response, when the response leads to an http or https
// URL: same request with the new target, a POST turned into a GET for 301, 302 and 303 (as
// libcurl does), and the caller's Cookie and Authorization lines kept from another origin.
// `raw_headers` is the answer's header block; the last Location line counts. Not followed: a
// status outside 300-399, 304, a Location that is missing, empty or only a fragment, and one
// that leads to another scheme than http or https or to no host.
std::optional<OutgoingRequest> NextHop(const OutgoingRequest& hop, long status,
                                       std::string_view raw_headers);

}  // namespace qelvanto::web
