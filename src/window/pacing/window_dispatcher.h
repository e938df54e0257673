#pragma once

// Carries work from any thread to the window thread: a call that waits for its result, or a
// post that does not; the work of one thread runs in the order it was sent. Closing the
// dispatcher, which the window does before anything of it is torn down, ends every wait at once
// and drops what has not run. Whether a collection run's work may still change the window is
// not decided here but by the run itself (Run in window/run.h), which holds a paused run's
// operations and drops a stopped run's where they arrive on the window thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <QObject>
#include <QThread>
#include <QTimer>

namespace qelvanto {

class WindowDispatcher {
  public:
    // Must be created on the window thread; the calls it carries run on that thread. It may be
    // destroyed on any thread once it has been closed.
    WindowDispatcher();
    ~WindowDispatcher();
    WindowDispatcher(const WindowDispatcher&) = delete;
    WindowDispatcher& operator=(const WindowDispatcher&) = delete;

    // Ends the dispatcher for good: waiting callers return at once with empty values, later calls
    // do nothing, and calls already posted are discarded. Window thread only; the destructor does
    // it.
    void Close();
    bool Closed() const;

    bool OnWindowThread() const { return QThread::currentThread() == window_thread_; }

    // Runs `fn` on the window thread and returns its result; on the window thread itself it runs
    // at once. Returns R{} when the dispatcher is closed.
    template <class F, class R = std::invoke_result_t<F&>>
    R Call(F fn);

    // Runs `fn` on the window thread without waiting for it; calls from one thread keep their
    // order, also relative to Call. On the window thread it runs at once.
    template <class F>
    void Post(F fn);

    // Calls from other threads posted and not yet finished or abandoned.
    std::size_t CallsInFlight() const { return shared_->in_flight.load(); }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        bool closed = false;
        std::atomic<std::size_t> in_flight{0};
        // Jobs of other threads in the order they were sent, and whether the window thread has
        // been woken for them.
        std::deque<std::function<void()>> jobs;
        bool wake_sent = false;
    };
    class Receiver;

    // Queues `job` for the window thread and wakes it. False when closed.
    bool Send(std::function<void()> job);
    // Runs the queued jobs on the window thread, one at a time and in order.
    void RunJobs();

    QThread* const window_thread_;
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    // Woken by an event whenever jobs arrive; the jobs themselves travel in our own queue, so they
    // are created on the sending thread and run and destroyed on the window thread, and the order
    // of calls and posts of one thread is kept.
    std::unique_ptr<Receiver> receiver_;
};

template <class F, class R>
R WindowDispatcher::Call(F fn) {
    if (Closed()) return R();
    if (OnWindowThread()) return fn();

    // The result lives in shared state: the window thread may finish the job after the caller
    // gave up waiting (closed), so it must never write into the caller's stack.
    struct Pending {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    auto shared = shared_;
    shared->in_flight.fetch_add(1);
    const bool sent = Send([shared, pending, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
        } else {
            R value = fn();
            std::lock_guard lock(shared->mutex);
            pending->result.emplace(std::move(value));
        }
        {
            std::lock_guard lock(shared->mutex);
            pending->done = true;
        }
        shared->finished.notify_all();
    });
    if (sent) {
        std::unique_lock lock(shared->mutex);
        shared->finished.wait(lock, [&] { return pending->done || shared->closed; });
    }
    shared->in_flight.fetch_sub(1);
    if constexpr (!std::is_void_v<R>) {
        std::lock_guard lock(shared->mutex);
        if (pending->result) return std::move(*pending->result);
        return R();
    }
}

template <class F>
void WindowDispatcher::Post(F fn) {
    if (Closed()) return;
    if (OnWindowThread()) {
        fn();
        return;
    }
    Send(std::move(fn));
}

}  // namespace qelvanto
