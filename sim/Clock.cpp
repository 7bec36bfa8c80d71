/*
 * Reads steady_clock in milliseconds and microseconds, and runs a timer whose one thread waits on
 * the shared lock until the earliest entry of due_ falls due, then runs it. Destruction sets
 * stopping_ under the lock, wakes the thread and joins it, dropping pending entries.
 */
#include "Clock.h"

#include <chrono>

namespace vkvx::sim {

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// thread_ is the last member, so the other members are initialised before loop starts.
Timer::Timer(std::mutex& lock) : lock_(lock), thread_([this] { loop(); }) {}

Timer::~Timer()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        cv_.notify_all();
    }
    thread_.join();
}

void Timer::at(int64_t atMs, std::function<void()> work)
{
    due_.emplace(atMs, std::move(work));
    cv_.notify_all();
}

void Timer::loop()
{
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (due_.empty()) {
            // A wake-up with nothing due only re-checks, so spurious wake-ups are harmless.
            cv_.wait(guard);
            continue;
        }
        int64_t next = due_.begin()->first;
        int64_t now = nowMs();
        if (next > now) {
            cv_.wait_for(guard, std::chrono::milliseconds(next - now));
            continue;
        }
        // The entry is moved out and erased before running, so work may call at() with the lock
        // already held.
        std::function<void()> work = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        work();
    }
}

}  // namespace vkvx::sim
