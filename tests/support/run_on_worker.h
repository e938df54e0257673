#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include "support/wait_until.h"

namespace qelvanto::testing {

// Runs `work` on a thread of its own while this thread runs its event loop, as a collection
// run does. Should the work not finish within `timeout`, the test fails with a message and the
// process ends there: the worker still uses this frame, so nothing can go on safely.
template <class Work>
void RunOnWorker(Work work, std::chrono::milliseconds timeout = kWaitDeadline) {
    QEventLoop loop;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        work();
        finished = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    QTimer::singleShot(timeout, &loop, [timeout] {
        ADD_FAILURE() << "the work on the worker thread did not finish within " << timeout.count()
                      << " ms";
        std::fflush(stdout);
        std::abort();
    });
    if (!finished) loop.exec();
    worker.join();
}

}  // namespace qelvanto::testing
