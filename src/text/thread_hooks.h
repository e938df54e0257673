#pragma once

// What a long piece of work asks of the thread it runs on: to handle what waits for the thread,
// to hand over what is ready while it waits for an answer, whether it has been called off, and
// to be woken from a wait when that changes.
// Each thread has hooks of its own; a thread without them does nothing and is never called
// off. The window layer and the harvest without a window install them around a run with
// ThreadHooksScope.

#include <functional>

namespace qelvanto {

// Lets the calling thread handle what is waiting for it. Each thread has its own hook; a
// thread without one does nothing. The window layer installs QCoreApplication::processEvents
// on threads that run an event loop.
void ProcessEvents();
void SetProcessEventsHook(std::function<void()> hook);

// Tells the calling thread's hook that the thread has sent a request and now waits for the
// answer: what it has ready for others is best handed over now, while it only waits. Each
// thread has its own hook; a thread without one does nothing.
void AwaitingAnswer();
void SetAwaitingAnswerHook(std::function<void()> hook);

// Whether the calling thread's current work has been called off (a stopped harvest). Each
// thread has its own hook; without one the answer is false. Long waits, such as a fetch,
// ask it on every pass and give up at once when it says yes.
bool WorkCancelled();
void SetWorkCancelledHook(std::function<bool()> hook);

// Hands the calling thread's hook the way to cut short the wait the thread is entering (it may
// be called from any thread), or an empty function once that wait is over. Whoever pauses or
// calls off the thread's work calls it, so the wait need not wake up every few milliseconds to
// ask ProcessEvents and WorkCancelled. False when the thread has no such hook.
bool OfferWaitInterrupt(std::function<void()> interrupt);
void SetWaitInterruptHook(std::function<void(std::function<void()>)> hook);

// The hooks of one thread; an empty one stands for none.
struct ThreadHooks {
    std::function<void()> process_events{};
    std::function<void()> awaiting_answer{};
    std::function<bool()> work_cancelled{};
    std::function<void(std::function<void()>)> wait_interrupt{};
};

// Sets the calling thread's hooks for as long as it lives and puts back the hooks that were set
// before when it ends, however the scope is left.
class ThreadHooksScope {
  public:
    explicit ThreadHooksScope(ThreadHooks hooks = {});
    ~ThreadHooksScope();
    ThreadHooksScope(const ThreadHooksScope&) = delete;
    ThreadHooksScope& operator=(const ThreadHooksScope&) = delete;

  private:
    ThreadHooks previous_;
};

}  // namespace qelvanto
