// The device-test catalogue of a USB 3 instrument: the tests of every test
// set that the firmware reports, by test identifier (set identifier x 65536 +
// test index), in ascending identifier order.  Owned by USB3_MM, emptied and
// rebuilt by each catalogue load (open, image switch); used under the API lock.
#pragma once

#include <cstdint>
#include <map>

namespace vkvx::usb3 {

struct TestEntry {
    uint32_t id = 0;
    uint32_t set = 0;    // position of the set in the descriptor list
    uint32_t index = 0;  // index of the test within its set
    uint32_t port = 0;
};

class TestCatalogue {
public:
    // A set announcing more tests than this has only this many catalogued
    // (names and selection address a test by the low byte of its index).
    static constexpr uint32_t kMaxTestsPerSet = 256;

    void clear() { tests_.clear(); }
    void add(const TestEntry& e) { tests_[e.id] = e; }
    const TestEntry* find(uint32_t id) const
    {
        auto it = tests_.find(id);
        return it == tests_.end() ? nullptr : &it->second;
    }
    const std::map<uint32_t, TestEntry>& tests() const { return tests_; }
    size_t size() const { return tests_.size(); }

    // The bytes of an identifier that the name query and the set selection use.
    static uint32_t setByte(uint32_t id) { return (id >> 16) & 0xFF; }
    static uint32_t testByte(uint32_t id) { return id & 0xFF; }

private:
    std::map<uint32_t, TestEntry> tests_;
};

}  // namespace vkvx::usb3
