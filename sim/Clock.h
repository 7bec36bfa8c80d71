// Time of the simulated instruments: a monotonic millisecond clock and one
// timer thread that carries out deferred work (late answers) at its time,
// under the simulator's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vkvx::sim {

// Milliseconds of the monotonic clock.
int64_t nowMs();
// Microseconds of the same clock.
int64_t nowUs();

class Timer {
public:
    // lock is the simulator's lock: work runs with it held, and at() is
    // called with it held.
    explicit Timer(std::mutex& lock);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs work at atMs (now or in the past: at the next turn of the
    // thread).  Work due at the same time runs in the order it was given.
    void at(int64_t atMs, std::function<void()> work);

private:
    void loop();
    std::mutex& lock_;
    std::condition_variable cv_;
    std::multimap<int64_t, std::function<void()>> due_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vkvx::sim
