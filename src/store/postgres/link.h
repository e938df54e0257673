#pragma once

// One libpq connection whose every wait ends by a time limit.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "store/postgres/wire.h"

namespace qelvanto::postgres {

using std::chrono::milliseconds;
using Deadline = std::chrono::steady_clock::time_point;

// One line of libpq's or the server's words.
std::string OneLine(std::string_view text);
// A time limit as a message says it: "5 s", "250 ms".
std::string DescribeLimit(milliseconds limit);

// One connection whose every wait ends by a time limit: libpq's asynchronous calls, with poll
// on its socket. A connection that timed out or was lost is closed, and every call after that
// fails at once with the reason.
class Link {
  public:
    struct Answer {
        Result result;
        std::string error;     // empty on success
        std::string sqlstate;  // of a statement the server refused
        std::string detail;    // what the server added to its refusal
        bool ok() const { return error.empty(); }
    };

    explicit Link(milliseconds limit) : limit_(limit) {}

    // Empty on success, else what went wrong.
    std::string Connect(const std::string& uri);
    // Whether the connection is open: it was made, and neither lost nor given up on since.
    bool connected() const { return connection_ != nullptr; }
    // Whether it was given up on because the database did not answer within the limit.
    bool unanswered() const { return unanswered_; }
    // Why the connection is closed.
    const std::string& gone() const { return gone_; }
    int backend_pid() const { return PQbackendPID(connection_.get()); }
    // While an answer takes longer than `after`, `look` is called (again after twice as long,
    // and so on) until it returns true, with the time by which the answer must come.
    void WatchLongWaits(milliseconds after, std::function<bool(Deadline)> look) {
        watch_after_ = after;
        look_ = std::move(look);
    }
    // One statement with parameters; its rows in binary form.
    Answer Exec(const char* sql, const Params& params = {});
    // A statement prepared on this connection, parsed and planned once.
    Answer ExecPrepared(const char* name, const Params& params);
    // Statements without parameters, run one after the other; rows in text form.
    Answer Script(const std::string& sql);

  private:
    Answer Await(Deadline deadline);
    Answer Lost();
    Answer TimedOut();
    // The events of `events` that the socket is ready for, or 0 when the deadline passed.
    short Wait(short events, Deadline deadline);
    Deadline NewDeadline() const { return std::chrono::steady_clock::now() + limit_; }

    milliseconds limit_;
    struct Closer {
        void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
    };
    std::unique_ptr<PGconn, Closer> connection_;
    std::string gone_;  // why the connection is closed
    bool unanswered_ = false;
    milliseconds watch_after_{0};
    std::function<bool(Deadline)> look_;
};

}  // namespace qelvanto::postgres
