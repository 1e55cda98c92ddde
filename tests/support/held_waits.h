// The library's waits of one thread held until released (through its sleep
// hook): a long operation such as a firmware update stays inside one of its
// waits while a test does other things.  Waits of other threads pass at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"

namespace xeltest {

struct HeldWaits {
    std::mutex mutex;
    std::condition_variable cv;
    std::thread::id heldThread;
    bool released = false;
    std::atomic<bool> waiting{false};

    static void hook(int, void *context) {
        auto *self = static_cast<HeldWaits *>(context);
        std::unique_lock<std::mutex> lock(self->mutex);
        if (std::this_thread::get_id() != self->heldThread) return;
        self->waiting = true;
        self->cv.wait(lock, [self] { return self->released; });
    }
    // Starts f on a thread whose waits are held, and returns once it waits.
    template <typename F>
    std::thread start(F &&f) {
        xel::platform::setSleepHook(&HeldWaits::hook, this);
        std::thread held;
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = std::thread(std::forward<F>(f));
            heldThread = held.get_id();
        }
        while (!waiting) std::this_thread::yield();
        return held;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
};

}  // namespace xeltest
