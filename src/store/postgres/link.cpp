/*
 * Runs a libpq connection without blocking: each step polls the socket against a deadline. Connect
 * starts the connection and polls it until it is up. Exec, ExecPrepared and Script send one
 * request, and Await flushes it and gathers every result. On loss or timeout the connection is
 * dropped and its message is kept in gone_, which later calls return without contacting the
 * database. unanswered_ marks the case where the database did not answer in time.
 */
#include "store/postgres/link.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <poll.h>

namespace qelvanto::postgres {

// Each run of whitespace becomes one space, and none is left at either end: "  a\n\tb " becomes "a
// b".
std::string OneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string DescribeLimit(milliseconds limit) {
    // For example, 2000 ms gives "2 s", 1500 ms gives "1500 ms" and 0 gives "0 s".
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// Returns 0 only once the deadline has passed; otherwise it returns the events seen, or the asked
// ones when poll fails.
short Link::Wait(short events, Deadline deadline) {
    for (;;) {
        // Rounding up means 0.4 ms left still waits 1 ms rather than ending the wait early.
        const auto left =
            std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd watched{PQsocket(connection_.get()), events, 0};
        const int ready =
            ::poll(&watched, 1,
                   int(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
        // An error or a hang-up on the socket is for libpq to find out about and report.
        if (ready > 0) return watched.revents ? watched.revents : events;
        // An interrupted poll retries with the time left recomputed. Any other poll error returns
        // as if ready, leaving libpq to report it.
        if (ready < 0 && errno != EINTR) return events;
    }
}

std::string Link::Connect(const std::string& uri) {
    const Deadline deadline = NewDeadline();
    // Cleared so that an earlier timeout does not mark this attempt.
    unanswered_ = false;
    // The URI may name an application; ours counts only when it does not. The texts sent and
    // read are UTF-8, whatever the environment says.
    const char* const keys[] = {"fallback_application_name", "dbname", "client_encoding", nullptr};
    const char* const values[] = {"qelvanto", uri.c_str(), "UTF8", nullptr};
    // The final 1 makes libpq read the dbname value as a full connection URI.
    connection_.reset(PQconnectStartParams(keys, values, 1));
    if (!connection_) return "cannot connect (out of memory)";
    // The server's notices and warnings are not for the user; libpq would print them.
    PQsetNoticeReceiver(
        connection_.get(), [](void*, const PGresult*) {}, nullptr);
    // Starts as writing, as libpq requires: the first wait is for the socket to take data.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(connection_.get()) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        // A connection not up by the deadline is dropped and counts as unanswered.
        if (Wait(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline) == 0) {
            connection_.reset();
            unanswered_ = true;
            return gone_ = "no answer from the database within " + DescribeLimit(limit_);
        }
        polling = PQconnectPoll(connection_.get());
    }
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
        gone_ = "cannot connect: " + OneLine(PQerrorMessage(connection_.get()));
        connection_.reset();
        return gone_;
    }
    // Sending must not block either: what does not fit the socket waits for poll.
    if (PQsetnonblocking(connection_.get(), 1) != 0) return Lost().error;
    return {};
}

Link::Answer Link::Lost() {
    Answer answer;
    answer.error = gone_ =
        "the connection to the database was lost: " + OneLine(PQerrorMessage(connection_.get()));
    connection_.reset();
    return answer;
}

Link::Answer Link::TimedOut() {
    Answer answer;
    answer.error = gone_ = "no answer from the database within " + DescribeLimit(limit_);
    connection_.reset();
    unanswered_ = true;
    return answer;
}

Link::Answer Link::Exec(const char* sql, const Params& params) {
    // Once gone, every call returns the kept message; nothing here connects again.
    if (!connection_) return {nullptr, gone_, {}, {}};
    const Deadline deadline = NewDeadline();
    const std::vector<const char*> values = params.Values();
    const std::vector<int> lengths = params.Lengths();
    // Every parameter is sent in binary format, and the final 1 asks for binary results.
    const std::vector<int> formats(values.size(), 1);
    if (!PQsendQueryParams(connection_.get(), sql, params.size(), params.types(), values.data(),
                           lengths.data(), formats.data(), 1))
        return Lost();
    return Await(deadline);
}

Link::Answer Link::ExecPrepared(const char* name, const Params& params) {
    if (!connection_) return {nullptr, gone_, {}, {}};
    const Deadline deadline = NewDeadline();
    const std::vector<const char*> values = params.Values();
    const std::vector<int> lengths = params.Lengths();
    const std::vector<int> formats(values.size(), 1);
    if (!PQsendQueryPrepared(connection_.get(), name, params.size(), values.data(), lengths.data(),
                             formats.data(), 1))
        return Lost();
    return Await(deadline);
}

Link::Answer Link::Script(const std::string& sql) {
    if (!connection_) return {nullptr, gone_, {}, {}};
    const Deadline deadline = NewDeadline();
    // The text may hold several statements. Await keeps the last successful result and the first
    // error among them.
    if (!PQsendQuery(connection_.get(), sql.c_str())) return Lost();
    return Await(deadline);
}

Link::Answer Link::Await(Deadline deadline) {
    PGconn* connection = connection_.get();
    for (;;) {
        const int flushed = PQflush(connection);
        if (flushed == 0) break;
        // In nonblocking mode PQflush returns 1 while data is left to send. Input is read while
        // waiting, so a server that is answering does not stall the send.
        if (flushed < 0) return Lost();
        const short ready = Wait(POLLIN | POLLOUT, deadline);
        if (ready == 0) return TimedOut();
        if ((ready & POLLIN) && !PQconsumeInput(connection)) return Lost();
    }
    Answer answer;
    // When to look at why the answer takes so long, if anyone asked.
    milliseconds watch = watch_after_;
    std::optional<Deadline> look_at;
    // Only when someone asked and the watch time is positive is look_ ever called.
    if (look_ && watch.count() > 0) look_at = std::chrono::steady_clock::now() + watch;
    for (;;) {
        while (PQisBusy(connection)) {
            // Waits until the earlier of the look time and the deadline, so look_ can be called
            // before the deadline passes.
            if (Wait(POLLIN, look_at ? std::min(*look_at, deadline) : deadline) == 0) {
                if (!look_at || std::chrono::steady_clock::now() >= deadline) return TimedOut();
                // With a watch of 500 ms, look_ is called after 0.5 s, then 1 s later, then 2 s
                // later. A true from look_ stops any further calls.
                watch *= 2;
                look_at = look_(deadline) ? std::nullopt
                                          : std::optional(std::chrono::steady_clock::now() + watch);
                continue;
            }
            if (!PQconsumeInput(connection)) return Lost();
        }
        // Results are taken until PQgetResult returns null, which libpq requires before the
        // connection can take another command.
        Result result(PQgetResult(connection));
        if (!result) break;
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            answer.result = std::move(result);
        } else if (answer.error.empty()) {
            const char* primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
            const char* sqlstate = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
            const char* detail = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_DETAIL);
            answer.error = OneLine(primary ? primary : PQresultErrorMessage(result.get()));
            // Falls back to the connection's message when the result carries none.
            if (answer.error.empty()) answer.error = OneLine(PQerrorMessage(connection));
            answer.sqlstate = sqlstate ? sqlstate : "";
            answer.detail = detail ? detail : "";
        }
    }
    // A connection that broke while answering is reported as lost. The SQLSTATE is kept, but the
    // detail and any result are dropped.
    if (PQstatus(connection) == CONNECTION_BAD) {
        gone_ = "the connection to the database was lost: " +
                (answer.error.empty() ? OneLine(PQerrorMessage(connection)) : answer.error);
        connection_.reset();
        return {nullptr, gone_, answer.sqlstate, {}};
    }
    return answer;
}

}  // namespace qelvanto::postgres
