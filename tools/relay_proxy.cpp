/*
 * Relays loopback HTTP requests: each request line is recorded under a mutex, its absolute-form
 * target is split into host, port and path, and that path is fetched from the origin with a GET.
 * The origin's status and body go back to the client. An unparsable target gets 400 and an
 * unreachable origin gets 502. The mutex exists because the server's handler appends to the list
 * that RelayedRequestLines copies out.
 */
#include "relay_proxy.h"

#include <mutex>
#include <string_view>
#include <utility>

#include <httplib.h>

#include "raw_http_server.h"

namespace qelvanto::tools {
namespace {

// The port stays 80 when the authority carries no colon.
struct Target {
    std::string host;
    int port = 80;
    std::string path;
};

// The origin of an absolute-form request target "http://host[:port]/path"; false for any other.
bool ParseTarget(std::string_view target, Target& out) {
    constexpr std::string_view kScheme = "http://";
    if (!target.starts_with(kScheme)) return false;
    target.remove_prefix(kScheme.size());
    const std::size_t slash = target.find('/');
    const std::string_view authority = target.substr(0, slash);
    out.path = slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
    // The last colon splits the authority, so "a:8080" gives host "a" and port 8080.
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        out.host = std::string(authority);
        return !out.host.empty();
    }
    out.host = std::string(authority.substr(0, colon));
    out.port = std::stoi(std::string(authority.substr(colon + 1)));
    return !out.host.empty();
}

}  // namespace

struct RelayProxy::Impl {
    std::mutex mutex;
    std::vector<std::string> lines;
    RawHttpServer server{[this](const RawRequest& request, RawConnection& connection) {
        const std::string line = request.RequestLine();
        {
            std::lock_guard lock(mutex);
            // Recorded before parsing, so rejected requests also appear in RelayedRequestLines.
            lines.push_back(line);
        }
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        Target target;
        if (first == std::string::npos || second == std::string::npos ||
            !ParseTarget(std::string_view(line).substr(first + 1, second - first - 1), target)) {
            connection.Send(RawResponse("400 Bad Request", ""));
            return;
        }
        httplib::Client origin(target.host, target.port);
        const httplib::Result answer = origin.Get(target.path);
        if (!answer) {
            connection.Send(RawResponse("502 Bad Gateway", ""));
            return;
        }
        // Keeps the origin's status code but replaces its reason phrase with "Relayed".
        connection.Send(RawResponse(std::to_string(answer->status) + " Relayed", answer->body));
    }};
};

RelayProxy::RelayProxy() : impl_(std::make_unique<Impl>()) {}
RelayProxy::~RelayProxy() { Stop(); }

bool RelayProxy::Start() { return impl_->server.Start(); }
void RelayProxy::Stop() { impl_->server.Stop(); }

std::string RelayProxy::Address() const {
    return "127.0.0.1:" + std::to_string(impl_->server.port());
}

std::vector<std::string> RelayProxy::RelayedRequestLines() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lines;
}

}  // namespace qelvanto::tools
