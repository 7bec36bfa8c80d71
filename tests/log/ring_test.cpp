// The ring between the log calls and the sender thread: a full ring drops
// and counts new records without touching queued ones, the loss is reported
// once the ring is empty, and concurrent writers lose nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "log/LogTesting.h"
#include "log_test_support.h"

using log_test::Listener;
using log_test::Record;
namespace lg = vkvx::log;

namespace {

// Waits until the sender has taken every queued record.
void waitUntilSent()
{
    // Polls every millisecond for up to 5000 tries; the ASSERT then ends only this helper, not the
    // calling test.
    for (int i = 0; i < 5000 && lg::testing::queued() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(lg::testing::queued(), 0u);
}

// Collects datagrams on its own thread, so that the listener keeps up with
// the sender.
class Collector {
public:
    // The thread starts in the constructor; records_ is declared before thread_, so the vector
    // already exists when the lambda first touches it.
    Collector(Listener& l, size_t expected)
        : thread_([this, &l, expected] {
              // Stops once the expected count is reached or as soon as a receive times out and
              // returns nothing.
              while (records_.size() < expected) {
                  auto r = l.receive(5000);
                  if (!r) break;
                  records_.push_back(*r);
              }
          })
    {
    }
    // Must be called before the Collector is destroyed, since destroying a joinable std::thread
    // terminates the program; records_ is read only after the join.
    std::vector<Record>& wait()
    {
        thread_.join();
        return records_;
    }

private:
    std::vector<Record> records_;
    std::thread thread_;
};

TEST(LogRing, FullRingDropsAndCountsSurplusAndReportsIt)
{
    Listener listener;
    // The announcement arrives first with sequence 0; waiting for an empty queue makes sure the
    // held ring starts with no records in it.
    ASSERT_EQ(lg::start("127.0.0.1", "127.0.0.1", listener.port(), 0), 0);
    auto first = listener.receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->sequence, 0);
    waitUntilSent();

    lg::testing::holdSender(true);
    const int total = 8200;
    for (int i = 0; i < total; ++i) {
        lg::write(lg::Info, "ring %d", i);
    }
    // 8200 writes against a ring that holds 8191 leave 9 writes counted as lost, and none of the
    // queued records are overwritten.
    EXPECT_EQ(lg::testing::queued(), 8191u);
    EXPECT_EQ(lg::testing::lost(), static_cast<uint32_t>(total - 8191));

    // 8191 queued records plus one loss report gives 8192 datagrams to wait for.
    Collector collector(listener, 8192);
    lg::testing::holdSender(false);
    std::vector<Record>& got = collector.wait();
    lg::stop();

    ASSERT_EQ(got.size(), 8192u);
    for (int i = 0; i < 8191; ++i) {
        const Record& r = got[static_cast<size_t>(i)];
        // Sequences run 1 to 8191 after the announcement's 0, in write order, with Info arriving
        // as level 1.
        ASSERT_EQ(r.sequence, i + 1);
        ASSERT_EQ(r.level, 1);
        ASSERT_EQ(r.str(), "ring " + std::to_string(i));
    }
    // The loss report comes only after the ring has drained, at level 2, carrying the next
    // sequence and the count of 9.
    EXPECT_EQ(got[8191].sequence, 8192);
    EXPECT_EQ(got[8191].level, 2);
    EXPECT_EQ(got[8191].str(), "9 messages were lost");
    // Once reported, the loss count is cleared, so no second report follows.
    EXPECT_FALSE(listener.receive(100).has_value());
}

TEST(LogRing, LossCountedWhileStoppingIsStillReported)
{
    Listener listener;
    ASSERT_EQ(lg::start("", "127.0.0.1", listener.port(), 0), 0);
    ASSERT_TRUE(listener.receive().has_value());
    waitUntilSent();
    lg::testing::holdSender(true);
    // 8193 writes against 8191 slots leave 2 lost while the sender is still held.
    for (int i = 0; i < 8193; ++i) {
        lg::write(lg::Trace, "x");
    }
    Collector collector(listener, 8192);
    lg::stop();  // releases the sender, which drains the ring first
    std::vector<Record>& got = collector.wait();
    ASSERT_EQ(got.size(), 8192u);
    EXPECT_EQ(got.back().str(), "2 messages were lost");
    // 8191 records with sequences 1 to 8191, then the report at 8192.
    EXPECT_EQ(got.back().sequence, 8192);
}

TEST(LogRing, ConcurrentWritersKeepTheirOrder)
{
    Listener listener;
    ASSERT_EQ(lg::start("127.0.0.1", "127.0.0.1", listener.port(), 0), 0);
    ASSERT_TRUE(listener.receive().has_value());
    constexpr int kThreads = 4;
    constexpr int kEach = 1500;
    // Each thread logs 1500 Info lines and a byte dump at i = 0, 100, …, 1400, which is 15 dumps,
    // so the total is 4 × 1515 = 6060.
    Collector collector(listener, kThreads * kEach + kThreads * (kEach / 100));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                VKVX_LOG(lg::Info, "%d %d", t, i);
                if (i % 100 == 0) {
                    // Thread t dumps t+1 bytes, each holding i truncated to a byte.
                    std::vector<unsigned char> b(static_cast<size_t>(t + 1), static_cast<unsigned char>(i));
                    VKVX_LOG_BYTES(lg::Trace, b.data(), b.size());
                }
            }
        });
    }
    for (auto& w : writers) w.join();
    const uint32_t lostBeforeStop = lg::testing::lost();
    lg::stop();
    std::vector<Record>& got = collector.wait();

    // Checked after the join so the strict order test below cannot pass merely because records
    // were dropped.
    EXPECT_EQ(lostBeforeStop, 0u);
    int next[kThreads] = {};
    for (size_t k = 0; k < got.size(); ++k) {
        // Across all threads the sequences form one gapless run starting at 1.
        EXPECT_EQ(got[k].sequence, k + 1);
        int t = -1, i = -1;
        // The level test keeps byte dumps out: thread 1 at i = 100 dumps "64 64 ", which sscanf
        // would also read as two numbers.
        if (std::sscanf(got[k].str().c_str(), "%d %d", &t, &i) == 2 && got[k].level == lg::Info) {
            ASSERT_GE(t, 0);
            ASSERT_LT(t, kThreads);
            // Each thread's lines must arrive in the order that thread wrote them, with no gaps.
            EXPECT_EQ(i, next[t]);
            next[t] = i + 1;
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

}  // namespace
