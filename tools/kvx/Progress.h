// Progress of a long capture or recording on a terminal: one line on
// standard error, rewritten at most four times a second; nothing at all when
// standard error is not a terminal (a pipe or a log file stays clean).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace kvx {

class Progress {
public:
    // unit: what is counted ("frames", "s"); total: the count wanted.
    Progress(const char* unit, double total) : unit_(unit), total_(total), shown_(isatty(2) != 0) {}
    ~Progress() { finish(); }

    // done: the count so far; rate: per second, as the caller measures it.
    void update(double done, double rate)
    {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        drawn_ = true;
        std::fprintf(stderr, "\r%.0f/%.0f %s, %.1f/s   ", done, total_, unit_, rate);
        std::fflush(stderr);
    }
    // Ends the progress line, so that what follows starts on a line of its own.
    void finish()
    {
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
    }

private:
    const char* unit_;
    double total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace kvx
