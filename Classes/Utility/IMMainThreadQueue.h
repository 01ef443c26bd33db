// Hands functions from any thread to the Qt main thread, in the order they were handed over.
//
// Contract:
//   - initialize() runs once on the main thread (the program's and the tests' main do it)
//     before any other thread posts; post() before it drops the function.
//   - post() never waits: it appends to a queue guarded by a mutex and wakes the main thread
//     through an eventfd watched by a socket notifier, so no Qt object is touched off the main
//     thread. The main thread runs the queued functions in order, outside the lock.
//   - A wake runs what was queued when it began; what those functions queue runs at the next
//     wake, which comes as a zero timer after the event loop has had its turn (timers, input,
//     paints), so a job that queues its own next slice never holds the loop for all its slices
//     at once.
//   - postAndWait() runs the function on the main thread and returns when it has run; on the
//     main thread it runs it at once. A main thread that waits for the caller deadlocks.
#pragma once

#include <functional>

namespace IMMainThreadQueue {
void initialize();
bool isMainThread();
void post(std::function<void()> fn);
void postAndWait(const std::function<void()>& fn);
// Runs what is queued, also what it queues in turn, until nothing is (tests).
void drain();
}  // namespace IMMainThreadQueue
