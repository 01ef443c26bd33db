#include "Classes/Utility/IMMainThreadQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace IMMainThreadQueue {
namespace {

struct TQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    int wakeFd = -1;
    QSocketNotifier* notifier = nullptr;
    // The next wake after one that left work behind.
    QTimer* again = nullptr;
    std::atomic<bool> ready{false};
    std::thread::id mainThread;
};

TQueue& Queue() {
    static TQueue* queue = new TQueue;  // lives as long as the process: late posts are safe
    return *queue;
}

void signalWake(TQueue& q) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(q.wakeFd, &one, sizeof one);
}

// Moves the first queued function into `fn` (empty), to run outside the lock; false when none
// is queued.
bool takeNext(TQueue& q, std::function<void()>& fn) {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.pending.empty()) return false;
    fn = std::move(q.pending.front());
    q.pending.pop_front();
    return true;
}

// One wake's share: the functions queued before it began. What they queue waits for the next
// wake, which is signalled at once and comes after the event loop's other work.
void runQueuedBeforeWake() {
    TQueue& q = Queue();
    size_t count;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        count = q.pending.size();
    }
    for (; count > 0; --count) {
        std::function<void()> fn;  // ends outside the lock: what it holds may post
        if (!takeNext(q, fn)) return;
        fn();
    }
    bool more;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        more = !q.pending.empty();
    }
    if (!more) return;
    // What is left comes at the next wake, as a zero timer: a wake that is always ready would
    // keep the event loop's timers waiting (once one has fired they run only when nothing else
    // is ready), and every other timer of the program (animations, time-outs) would stop while
    // a long job runs its slices. A post during the run that signalled the descriptor is taken
    // back: the timer stands for it, and posts from now on find the queue not empty.
    uint64_t signalled = 0;
    [[maybe_unused]] ssize_t n = read(q.wakeFd, &signalled, sizeof signalled);
    if (!q.again) {
        // Made at the first need, on the main thread.
        q.again = new QTimer(q.notifier);
        q.again->setSingleShot(true);
        q.again->setInterval(0);
        QObject::connect(q.again, &QTimer::timeout, [] { runQueuedBeforeWake(); });
    }
    q.again->start();
}

}  // namespace

void initialize() {
    TQueue& q = Queue();
    if (q.ready.load()) return;
    q.mainThread = std::this_thread::get_id();
    q.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (q.wakeFd < 0) return;
    q.notifier = new QSocketNotifier(q.wakeFd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(q.notifier, &QSocketNotifier::activated, [] {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(Queue().wakeFd, &count, sizeof count);
        runQueuedBeforeWake();
    });
    q.ready = true;
}

bool isMainThread() {
    TQueue& q = Queue();
    if (q.ready.load()) return std::this_thread::get_id() == q.mainThread;
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> fn) {
    TQueue& q = Queue();
    if (!q.ready.load()) return;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        wake = q.pending.empty();
        q.pending.push_back(std::move(fn));
    }
    if (wake) signalWake(q);
}

void drain() {
    TQueue& q = Queue();
    for (;;) {
        std::function<void()> fn;  // ends outside the lock: what it holds may post
        if (!takeNext(q, fn)) return;
        fn();
    }
}

void postAndWait(const std::function<void()>& fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    struct TDone {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<TDone>();
    post([&fn, done] {
        fn();
        std::lock_guard<std::mutex> lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    if (!Queue().ready.load()) return;
    std::unique_lock<std::mutex> lock(done->mutex);
    done->cv.wait(lock, [&] { return done->done; });
}

}  // namespace IMMainThreadQueue
