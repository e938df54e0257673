/*
 * Keeps four per-thread hooks and lets long-running work call them through plain functions that do
 * nothing, or answer false, when a hook is unset. Setters replace one hook, while ThreadHooksScope
 * swaps in a full set and restores the previous set when it ends.
 */
#include "text/thread_hooks.h"

#include <utility>

namespace qelvanto {

namespace {
// Being thread_local, a hook set on one thread never affects calls made on another thread.
thread_local std::function<void()> process_events_hook;
thread_local std::function<void()> awaiting_answer_hook;
thread_local std::function<bool()> work_cancelled_hook;
thread_local std::function<void(std::function<void()>)> wait_interrupt_hook;
}  // namespace

void ProcessEvents() {
    if (process_events_hook) process_events_hook();
}

void SetProcessEventsHook(std::function<void()> hook) { process_events_hook = std::move(hook); }

void AwaitingAnswer() {
    if (awaiting_answer_hook) awaiting_answer_hook();
}

void SetAwaitingAnswerHook(std::function<void()> hook) { awaiting_answer_hook = std::move(hook); }

bool WorkCancelled() { return work_cancelled_hook ? work_cancelled_hook() : false; }

void SetWorkCancelledHook(std::function<bool()> hook) { work_cancelled_hook = std::move(hook); }

// Without a hook the interrupt is dropped unused and false is returned.
bool OfferWaitInterrupt(std::function<void()> interrupt) {
    if (!wait_interrupt_hook) return false;
    wait_interrupt_hook(std::move(interrupt));
    return true;
}

void SetWaitInterruptHook(std::function<void(std::function<void()>)> hook) {
    wait_interrupt_hook = std::move(hook);
}

// std::exchange installs each new hook and returns the old one in one step, so nested scopes
// restore their predecessors in reverse order.
ThreadHooksScope::ThreadHooksScope(ThreadHooks hooks)
    : previous_{std::exchange(process_events_hook, std::move(hooks.process_events)),
                std::exchange(awaiting_answer_hook, std::move(hooks.awaiting_answer)),
                std::exchange(work_cancelled_hook, std::move(hooks.work_cancelled)),
                std::exchange(wait_interrupt_hook, std::move(hooks.wait_interrupt))} {}

ThreadHooksScope::~ThreadHooksScope() {
    process_events_hook = std::move(previous_.process_events);
    awaiting_answer_hook = std::move(previous_.awaiting_answer);
    work_cancelled_hook = std::move(previous_.work_cancelled);
    wait_interrupt_hook = std::move(previous_.wait_interrupt);
}

}  // namespace qelvanto
