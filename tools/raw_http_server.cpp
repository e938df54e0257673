#include "raw_http_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelvanto::tools {
namespace {

// The first line that starts with "content-length:" in any letter case wins. Its value is built
// from its digits alone, so "Content-Length: 1 2" gives 12. The result is capped at 2^30 bytes. A
// head without such a line gives 0, so that request has an empty body.
std::size_t ContentLength(std::string_view head) {
    std::size_t pos = 0;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) break;
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        constexpr std::string_view kName = "content-length:";
        if (line.size() < kName.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < kName.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) match = false;
        }
        if (!match) continue;
        std::size_t value = 0;
        for (char c : line.substr(kName.size())) {
            if (c >= '0' && c <= '9') value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return std::min<std::size_t>(value, std::size_t{1} << 30);
    }
    return 0;
}

}  // namespace

// Without any CRLF, find gives npos and substr returns the whole head.
std::string RawRequest::RequestLine() const { return head.substr(0, head.find("\r\n")); }

std::vector<std::string> RawRequest::HeaderLines() const {
    std::vector<std::string> lines;
    std::size_t pos = head.find("\r\n");
    if (pos == std::string::npos) return lines;
    pos += 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        // The empty line that ends the head (end == pos) stops the loop, so only header lines are
        // returned.
        if (end == std::string::npos || end == pos) break;
        lines.push_back(head.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

bool RawConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of SIGPIPE, which would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawConnection::WaitForPeerClose() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Received data is dropped and EINTR retried. Zero (the peer's FIN, or Stop's shutdown) or
        // any other error ends the wait.
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return;
    }
}

// The one CRLF appended after the extra lines is the empty line that ends the head, so each extra
// line must bring its own CRLF. Example: "200 OK", body "ab", no extra gives "HTTP/1.1 200
// OK\r\nContent-Length: 2\r\n\r\nab".
std::string RawResponse(std::string_view status, std::string_view body,
                        std::string_view extra_header_lines) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\n";
    out += extra_header_lines;
    out += "\r\n";
    out += body;
    return out;
}

struct RawHttpServer::Impl {
    RawHandler handler;
    int listen_fd = -1;
    int port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable released_cv;
    bool stopping = false;
    // Release increments this. A waiter compares it with the value seen on entry, so a Release
    // from before the wait does not count and spurious wakeups do not end it.
    std::uint64_t release_generation = 0;
    std::vector<std::thread> connections;
    std::size_t accepted = 0;
    // Sockets still owned by their Serve thread; Stop takes the whole list.
    std::vector<int> open_fds;
    std::vector<RawRequest> requests;

    void AcceptLoop() {
        for (;;) {
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The lock makes the stopping check and the push into open_fds and connections one
            // step against Stop. A socket accepted after Stop began is closed here.
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            open_fds.push_back(fd);
            ++accepted;
            connections.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        std::string buffer;
        RawConnection connection(fd);
        char chunk[16384];
        for (;;) {
            std::size_t head_end;
            // Bytes already buffered from a pipelined request are searched before reading more.
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                // Peer close, an error or Stop's shutdown ends the connection with a plain close.
                if (n <= 0) return Finish(fd, false);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            RawRequest request;
            request.head = buffer.substr(0, head_end + 4);
            const std::size_t body_length = ContentLength(request.head);
            while (buffer.size() < head_end + 4 + body_length) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return Finish(fd, false);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            request.body = buffer.substr(head_end + 4, body_length);
            // Only this request's bytes are erased; any that follow stay for the next turn.
            buffer.erase(0, head_end + 4 + body_length);
            {
                std::lock_guard lock(mutex);
                // The copy is stored before the handler runs, so a test sees the request even
                // while the handler stalls.
                requests.push_back(request);
            }
            // The handler runs on this thread without the lock, so it may block in WaitForRelease
            // or WaitFor.
            handler(request, connection);
            if (connection.closing()) return Finish(fd, connection.resetting());
        }
    }

    void Finish(int fd, bool reset) {
        std::lock_guard lock(mutex);
        auto it = std::find(open_fds.begin(), open_fds.end(), fd);
        // Once Stop has taken the list, Stop closes the socket, so each fd is closed once.
        if (it == open_fds.end()) return;  // Stop() owns it now
        open_fds.erase(it);
        if (reset) {
            // A zero linger timeout makes close send a TCP reset and drop unsent data instead of
            // ending with a FIN.
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd);
    }
};

RawHttpServer::RawHttpServer(RawHandler handler) : impl_(std::make_shared<Impl>()) {
    impl_->handler = std::move(handler);
}

RawHttpServer::~RawHttpServer() { Stop(); }

bool RawHttpServer::Start() {
    // A second Start while listen_fd is set returns true without binding again.
    if (impl_->listen_fd >= 0) return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick one; getsockname reads it back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    impl_->listen_fd = fd;
    impl_->port = ntohs(addr.sin_port);
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
    return true;
}

void RawHttpServer::Stop() {
    if (impl_->listen_fd < 0) return;
    std::vector<std::thread> threads;
    std::vector<int> fds;
    {
        std::lock_guard lock(impl_->mutex);
        // A second Stop returns here, after the first set the flag.
        if (impl_->stopping) return;
        impl_->stopping = true;
        fds = std::move(impl_->open_fds);
        impl_->open_fds.clear();
    }
    impl_->released_cv.notify_all();
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    // After the acceptor has joined, no new thread can be added to connections.
    impl_->acceptor.join();
    {
        std::lock_guard lock(impl_->mutex);
        threads = std::move(impl_->connections);
    }
    for (auto& t : threads) t.join();
    // Sockets are closed only after every thread has joined, so no thread can still use an fd
    // number that gets reused.
    for (int fd : fds) ::close(fd);
    ::close(impl_->listen_fd);
}

int RawHttpServer::port() const { return impl_->port; }

std::string RawHttpServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::size_t RawHttpServer::ConnectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::vector<RawRequest> RawHttpServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

RawRequest RawHttpServer::LastRequest() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.empty() ? RawRequest{} : impl_->requests.back();
}

bool RawHttpServer::WaitForRelease() {
    std::unique_lock lock(impl_->mutex);
    const auto generation = impl_->release_generation;
    impl_->released_cv.wait(
        lock, [&] { return impl_->stopping || impl_->release_generation != generation; });
    return !impl_->stopping;
}

bool RawHttpServer::WaitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(impl_->mutex);
    // The predicate is true only when stopping, so the negation is true after the full duration
    // and false on Stop.
    return !impl_->released_cv.wait_for(lock, duration, [&] { return impl_->stopping; });
}

void RawHttpServer::Release() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->release_generation;
    }
    impl_->released_cv.notify_all();
}

// The socket is bound but never listens, so connects to the port are refused while it stays taken.
ClosedLoopbackPort::ClosedLoopbackPort() {
    // Without SO_REUSEADDR: with it on both sockets, Linux would let a server bind this port
    // as long as this socket does not listen.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(addr.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from object keeps fd -1 and port 0, so its destructor closes nothing.
ClosedLoopbackPort::ClosedLoopbackPort(ClosedLoopbackPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)) {}

ClosedLoopbackPort& ClosedLoopbackPort::operator=(ClosedLoopbackPort&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = std::exchange(other.port_, 0);
    }
    return *this;
}

std::string ClosedLoopbackPort::Url(std::string_view path) const& {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace qelvanto::tools
