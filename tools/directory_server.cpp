/*
 * Serves a made-up group directory over HTTP with cpp-httplib: each GET of /group/search/N gets a
 * groupCallback(...) body holding that page's records, or an empty groups list past the last page.
 * DirectoryServer owns an Impl that holds the httplib server, the listener thread, the request and
 * connection counters, and the mutex-guarded state for latency, stalls and recorded requests.
 * Start binds, runs the listen loop on its own thread and waits until the loop is running. Stop
 * wakes held requests, stops the server and shuts down the accepted sockets so that the join can
 * return. Tests can hold requests with SetStalled, release the ones already counted with
 * ReleaseStalled, and read back what arrived.
 */
#include "directory_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qelvanto::tools {
namespace {

// How long Start() waits for the listen loop, which runs at once unless something is badly
// wrong.
constexpr std::chrono::seconds kStartLimit{10};

// cpp-httplib hands every accepted socket to its task queue once and then serves all the
// requests of that connection in the same task, so counting enqueues counts connections.
class CountingQueue final : public httplib::TaskQueue {
  public:
    // `connections` is the Impl's counter, so each accepted connection shows up in
    // ConnectionCount.
    CountingQueue(std::size_t threads, std::atomic<std::size_t>& connections)
        : pool_(threads), connections_(connections) {}

    // The count goes up before the task is queued, so it includes connections still waiting for a
    // pool thread; relaxed order is enough for a tally that is only read.
    void enqueue(std::function<void()> fn) override {
        connections_.fetch_add(1, std::memory_order_relaxed);
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    httplib::ThreadPool pool_;
    std::atomic<std::size_t>& connections_;
};

// Writes "key":value with no comma; the caller adds the separators. For example, groupNum 114035
// gives "groupNum":114035.
void AppendNumber(std::string& out, const char* key, std::uint64_t value) {
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
}

// The value goes in as is, with no escaping, so it must already be valid inside a JSON string,
// which is why RealisticRecord escapes the keyword.
void AppendString(std::string& out, const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\":\"";
    out += value;
    out += '"';
}

// cpp-httplib serves a kept-alive connection until its idle time-out, even after stop(). The
// sockets it accepted are the connected ones whose local port is the server's, so shutting
// those down lets it finish at once.
void ShutDownAcceptedSockets(int port) {
    // Without /proc/self/fd nothing is shut down, and Stop waits for the idle time-out instead.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
        // Only numeric names are descriptors; this skips "." and "..".
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            fds.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    // The descriptors are collected first and the directory is closed before they are probed, so
    // its own descriptor fails getsockname below and is skipped.
    for (int fd : fds) {
        sockaddr_storage local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        // A descriptor that is not a socket fails getsockname and is passed over.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        int local_port = -1;
        if (local.ss_family == AF_INET)
            local_port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
        if (local.ss_family == AF_INET6)
            local_port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
        // With the server on port 40123, a client socket in this same process has an ephemeral
        // local port and 40123 only as its peer port, so it is left alone; only the server's side
        // matches.
        if (local_port != port) continue;
        // The listening socket has the server's port but no peer, so getpeername fails and it
        // stays open.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
            continue;  // the listener
        ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace

// Fields go out in a fixed order, with the creator as a nested object and `followed` written as
// is, without quotes.
std::string FormatGroupRecord(const GroupRecord& r) {
    std::string out;
    out.reserve(256 + r.name.size() + r.nick.size());
    out += '{';
    AppendNumber(out, "groupNum", r.group_num);
    out += ',';
    AppendNumber(out, "ugroupId", r.ugroup_id);
    out += ',';
    AppendNumber(out, "ownerId", r.owner_id);
    out += ',';
    AppendNumber(out, "logoIndex", r.logo_index);
    out += ',';
    AppendNumber(out, "memberCount", r.member_count);
    out += ',';
    AppendString(out, "name", r.name);
    out += ",\"creator\":{";
    AppendNumber(out, "uid", r.uid);
    out += ',';
    AppendNumber(out, "imid", r.imid);
    out += ',';
    AppendString(out, "nick", r.nick);
    out += ',';
    AppendNumber(out, "logoIndex", r.creator_logo_index);
    out += ',';
    AppendNumber(out, "jifen", r.jifen);
    out += ",\"followed\":";
    out += r.followed;
    out += ',';
    AppendNumber(out, "age", r.age);
    out += "}}";
    return out;
}

// Every field is derived from the serial. Page 2, index 5 gives serial 2005, group_num
// 100000+2005*7 = 114035, member_count (2005*37)%999+1 = 260, and the name "Group 2-5".
GroupRecord GeneratedRecord(int page, int index) {
    // Serials stay distinct only while index is below 1000.
    const auto serial = static_cast<std::uint64_t>(page) * 1000 + static_cast<std::uint64_t>(index);
    GroupRecord r;
    r.group_num = 100000 + serial * 7;
    r.ugroup_id = 500000 + serial;
    r.owner_id = 900000 + serial * 3;
    r.logo_index = static_cast<std::uint32_t>(serial % 16);
    // This keeps member_count between 1 and 999.
    r.member_count = (serial * 37) % 999 + 1;
    r.name = "Group " + std::to_string(page) + "-" + std::to_string(index);
    r.uid = 700000 + serial;
    r.imid = 800000 + serial;
    r.nick = "owner" + std::to_string(serial);
    r.creator_logo_index = static_cast<std::uint32_t>(serial % 8);
    r.jifen = serial * 11 % 5000;
    r.age = static_cast<std::uint32_t>(18 + serial % 50);
    return r;
}

// Starts from GeneratedRecord and replaces only name, nick and member_count, so the numeric ids
// are the same as in the plain records.
GroupRecord RealisticRecord(int page, int index, const std::string& keyword) {
    static const char* const kPrefixes[] = {"快乐", "北京", "龙湖", "青春", "游戏", "书友"};
    static const char* const kSuffixes[] = {"交流群", "同城", "俱乐部", "大家庭", "爱好者"};
    GroupRecord r = GeneratedRecord(page, index);
    const auto serial = static_cast<std::uint64_t>(page) * 1000 + static_cast<std::uint64_t>(index);
    // UTF-8, as the directory sends it.
    std::string quoted_keyword;  // the keyword as a JSON string holds it
    // Quote and backslash get a backslash, and bytes below 0x20 are dropped. UTF-8 bytes from 0x80
    // up are kept, because the test is made on the unsigned value.
    for (char c : keyword) {
        if (c == '"' || c == '\\') quoted_keyword += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) quoted_keyword += c;
    }
    // For serial 2005: 2005%6 = 1 picks "北京", and (2005/6)%5 = 334%5 = 4 picks "爱好者", giving "北京"
    // + keyword + "爱好者2005". Then 2005%11 = 3 appends the escaped VIP.
    std::string name = std::string(kPrefixes[serial % 6]) + quoted_keyword +
                       kSuffixes[(serial / 6) % 5] + std::to_string(serial);
    switch (serial % 11) {
        case 3:  // escaped quotes, shown as quotes
            // The backslashes go into the body, so the client's JSON decoding turns them into
            // plain quotes around VIP.
            name += "\\\"VIP\\\"";
            break;
        case 5:  // a JSON escape of the star ★
            name += "\\u2605";
            break;
        case 7:  // an emoji, beyond code page 936
            name += "😀";
            break;
        default:
            break;
    }
    r.name = std::move(name);
    r.nick = "群主" + std::to_string(serial % 97);
    // Mostly around the default minimum, now and then a large group.
    r.member_count = serial % 13 == 0 ? 2000 + serial % 1000 : 44 + (serial * 7) % 13;
    return r;
}

// With make_body set, it alone decides the page. Otherwise pages outside [0, pages) get an empty
// groups list; with pages = 4, page 4 is that empty page, so a harvest fetches five.
std::string GroupPageBody(int page, const std::string& keyword, const DirectoryOptions& options) {
    if (options.make_body) return options.make_body(page, keyword);
    std::string body = "groupCallback({\"retcode\":0,\"result\":{\"groups\":[";
    if (page >= 0 && page < options.pages) {
        for (int i = 0; i < options.records_per_page; ++i) {
            if (i > 0) body += ',';
            body += FormatGroupRecord(options.make_record ? options.make_record(page, i, keyword)
                                                          : GeneratedRecord(page, i));
        }
    }
    body += "]}})";
    return body;
}

// State shared by the handler threads, the listener and the owner; the fields from `mutex` down
// are read and written only under it.
struct DirectoryServer::Impl {
    explicit Impl(DirectoryOptions o) : options(std::move(o)) {}

    DirectoryOptions options;
    httplib::Server server;
    std::thread listener;
    int port = 0;
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> connections{0};
    // Set by the listener thread when listen_after_bind returns, so Start can tell a loop that
    // ended at once from one not yet running.
    std::atomic<bool> listen_ended{false};

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Set by Stop and never cleared, so once it is set every later Hold returns false.
    bool stopping = false;
    bool stalled = false;
    // Each request remembers the value it saw when counted; any later ReleaseStalled changes it
    // and frees that request even while stalled stays true.
    std::uint64_t release_generation = 0;
    std::string last_target;
    std::string last_headers;
    std::vector<ReceivedRequest> received;

    // Waits for the added latency and any stall that ReleaseStalled has not ended since
    // `generation` (taken when the request was counted); false when the server is stopping.
    bool Hold(std::uint64_t generation) {
        // The latency wait ends early if Stop runs. The stall wait follows: with stalled true and
        // a request counted at generation 0, ReleaseStalled moves the generation to 1 and the
        // request goes on. A request counted after that waits for the next release or for
        // SetStalled(false).
        std::unique_lock lock(mutex);
        if (options.latency.count() > 0) {
            wake.wait_for(lock, options.latency, [&] { return stopping; });
        }
        wake.wait(lock, [&] { return stopping || !stalled || release_generation != generation; });
        // A false result makes Serve answer 503.
        return !stopping;
    }

    void Serve(const httplib::Request& req, httplib::Response& res) {
        // Counted together with the stall it may wait for: a test that sees the request counted
        // and then releases the stall releases this request too.
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex);
            generation = release_generation;
            requests.fetch_add(1, std::memory_order_relaxed);
        }
        // The route's regex captures only digits, so this is the page number as text.
        const std::string page_text = req.matches[1];
        int page = -1;
        // Up to 9 digits always fits an int, so stoi cannot throw. Longer text keeps page at -1,
        // which gets an empty page or the make_body answer.
        if (page_text.size() <= 9) page = std::stoi(page_text);
        const std::string keyword = req.get_param_value("name");
        {
            // The header text is built before the lock is taken, so other threads wait only for
            // the three assignments.
            std::string headers;
            for (const auto& [name, value] : req.headers) {
                if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                    name == "LOCAL_PORT") {
                    continue;  // added by cpp-httplib, not sent by the client
                }
                headers += name + ": " + value + "\r\n";
            }
            std::lock_guard lock(mutex);
            last_target = req.target;
            last_headers = std::move(headers);
            // Recorded before Hold, so requests that later get a 503 are listed too.
            received.push_back(ReceivedRequest{page, keyword, req.target});
        }
        if (!Hold(generation)) {
            res.status = 503;
            return;
        }
        // Checked after Hold, so latency and stalls also delay the 503 answers.
        if ((options.unavailable_from_page >= 0 && page >= options.unavailable_from_page) ||
            (!options.unavailable_keyword.empty() && keyword == options.unavailable_keyword)) {
            res.status = 503;
            res.set_header("Retry-After", "0");
            return;
        }
        res.set_content(GroupPageBody(page, keyword, options),
                        "application/javascript; charset=utf-8");
    }
};

// The task queue factory, keep-alive and route must be set before Start, since listen_after_bind
// uses them.
DirectoryServer::DirectoryServer(DirectoryOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    auto* impl = impl_.get();
    impl->server.new_task_queue = [impl] {
        // At least 8 threads: 8 on a four-core machine, 16 on a sixteen-core one, and 8 when
        // hardware_concurrency reports 0.
        const std::size_t threads = std::max(8u, std::thread::hardware_concurrency());
        return new CountingQueue(threads, impl->connections);
    };
    // Clients that keep their connection should keep it for as long as they like.
    impl->server.set_keep_alive_max_count(std::size_t{1} << 30);
    // Disables Nagle's delay, so small pages are sent at once rather than held back to be merged.
    impl->server.set_tcp_nodelay(true);
    impl->server.Get(
        R"(/group/search/(\d+))",
        [impl](const httplib::Request& req, httplib::Response& res) { impl->Serve(req, res); });
}

// After an explicit Stop the listener is no longer joinable, so this only sets stopping again and
// wakes no one.
DirectoryServer::~DirectoryServer() { Stop(); }

// A second call while the listener runs returns true and ignores `port`; port 0 lets the system
// pick one, which is kept in impl_->port.
bool DirectoryServer::Start(int port) {
    if (impl_->listener.joinable()) return true;
    if (port == 0) {
        impl_->port = impl_->server.bind_to_any_port(impl_->options.address);
        if (impl_->port <= 0) return false;
    } else {
        if (!impl_->server.bind_to_port(impl_->options.address, port)) return false;
        impl_->port = port;
    }
    // listen_ended is set only after listen_after_bind returns, whether the loop failed at once or
    // was stopped.
    impl_->listener = std::thread([impl = impl_.get()] {
        impl->server.listen_after_bind();
        impl->listen_ended = true;
    });
    // stop() is a no-op until the listen loop runs, so Stop() right after Start() would hang.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // Busy-waits with yield until the loop reports running, it ends, or kStartLimit passes.
    while (!impl_->server.is_running()) {
        if (impl_->listen_ended) {
            impl_->listener.join();
            std::fprintf(stderr, "DirectoryServer: the listen loop ended at once\n");
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "DirectoryServer: the listen loop did not start within %lld s\n",
                         static_cast<long long>(kStartLimit.count()));
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Stopping is set and the held handlers are woken first, so they answer 503 and free their
// workers. Then the server stops accepting, its kept-alive sockets are shut down, and the join can
// finish.
void DirectoryServer::Stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->listener.joinable()) {
        impl_->server.stop();
        ShutDownAcceptedSockets(impl_->port);
        impl_->listener.join();  // returns once the workers have finished their connections
    }
}

int DirectoryServer::port() const { return impl_->port; }

std::string DirectoryServer::BaseUrl() const {
    const std::string& address = impl_->options.address;
    const bool ipv6 = address.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(impl_->port) +
           "/group/search/";
}

// Counts requests as soon as Serve starts, including ones still held by latency or a stall.
std::size_t DirectoryServer::RequestCount() const { return impl_->requests.load(); }
// Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
std::vector<ReceivedRequest> DirectoryServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::size_t DirectoryServer::ConnectionCount() const { return impl_->connections.load(); }

std::string DirectoryServer::LastRequestTarget() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_target;
}

std::string DirectoryServer::LastRequestHeaders() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_headers;
}

// Setting false frees every held request. Setting true holds requests that reach the stall wait
// from then on, until a release or until it is set false.
void DirectoryServer::SetStalled(bool stalled) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stalled = stalled;
    }
    impl_->wake.notify_all();
}

// Frees only requests counted before this call; stalled stays as it was for later ones.
void DirectoryServer::ReleaseStalled() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->release_generation;
    }
    impl_->wake.notify_all();
}

}  // namespace qelvanto::tools
