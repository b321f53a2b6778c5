// The debug log's lock.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "debug_log.h"

namespace kelm::debug_log {

namespace {

long futex(std::atomic<int> *word, int op, int value) {
    return syscall(SYS_futex, reinterpret_cast<int *>(word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void take() {
    log_lock &l = g_log.lock;
    const pthread_t self = pthread_self();
    if (held_by(self)) {
        l.again.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pthread_t none = 0;
    while (!l.holder.compare_exchange_weak(none, self, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        l.waiting.fetch_add(1);
        const int seen = l.turn.load();
        // A release after this test moves turn on, and the wait returns at once.
        if (l.holder.load() != 0) (void)futex(&l.turn, FUTEX_WAIT_PRIVATE, seen);
        // Never below 0: a child that a signal handler forked from this wait
        // found the count reset, and returns here.
        int w = l.waiting.load();
        while (w > 0 && !l.waiting.compare_exchange_weak(w, w - 1)) {
        }
        none = 0;
    }
}

void release() {
    log_lock &l = g_log.lock;
    if (l.again.load(std::memory_order_relaxed) > 0) {
        l.again.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    l.holder.store(0);
    if (l.waiting.load() > 0) {
        l.turn.fetch_add(1);
        (void)futex(&l.turn, FUTEX_WAKE_PRIVATE, 1);
    }
}

}  // namespace kelm::debug_log
