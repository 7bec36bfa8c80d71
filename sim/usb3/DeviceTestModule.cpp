// The device tests (fixed addresses 0xE2 ... 0xF4, not listed in the
// directory): the test sets of the scenario ("test_sets"), name queries, the
// configuration and data FIFOs, and runs that take "duration_ms", write a
// log and produce result data derived from their configuration and input.
//   0xE2  number of test sets (read only)
//   0xE3  FIFO: the set descriptors, "test_set_words" words each:
//         identifier, test count, port, zeroes
//   0xE4  write: select the set with that identifier (or that low byte); an
//         unknown one leaves the selection.  Read: the identifier selected,
//         0xFFFFFFFF for none
//   0xE6  the test to run, an index of the selected set (refused otherwise)
//   0xE7  write 1 start, 2 stop, 0 reset (other values refused); read: the
//         status, 0 idle, 1 running, 2 done, 3 stopped
//   0xE8  FIFO: the configuration of the next run (written since the set
//         was selected, else the chosen test's), at most 256 words
//   0xE9  FIFO: the log text, zero-padded to whole words (read only)
//   0xEA  FIFO at the position 0xF3: input words (written, at most 65536)
//         and result words (read, once the run is done)
//   0xEB, 0xEC  name query: set (low byte), 0xFFFFFFFF or a test index
//   0xED  FIFO: the name asked for (read only)
//   0xF3  the data position in words; a FIFO write {position, test index,
//         0, 0} also chooses the test
//   0xF4  the result size in words (read only)
// A run's result: word i = input word i XOR configuration word 0 (0 without
// configuration), then one word: the test identifier (set identifier ×
// 65536 + test index) plus the sum of the words before, mod 2^32.
// Instrument::tests holds the registers and the run.
#include <algorithm>
#include <memory>
#include <string>

#include "Clock.h"
#include "usb3/BusModule.h"

namespace vkvx::sim::usb3 {

namespace {

constexpr uint32_t kSetCount = 0xE2;
constexpr uint32_t kDescriptors = 0xE3;
constexpr uint32_t kSelect = 0xE4;
constexpr uint32_t kTestIndex = 0xE6;
constexpr uint32_t kControl = 0xE7;
constexpr uint32_t kConfig = 0xE8;
constexpr uint32_t kLog = 0xE9;
constexpr uint32_t kData = 0xEA;
constexpr uint32_t kNameSet = 0xEB;
constexpr uint32_t kNameWhich = 0xEC;
constexpr uint32_t kName = 0xED;
constexpr uint32_t kPosition = 0xF3;
constexpr uint32_t kResultSize = 0xF4;

constexpr uint32_t kStart = 1, kStop = 2, kReset = 0;
constexpr uint32_t kSetName = 0xFFFFFFFF;
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr size_t kMaxConfigWords = 256;
constexpr size_t kMaxInputWords = 65536;

// Text as the FIFOs give it: little-endian words, the last one zero-padded.
std::vector<uint32_t> textWords(const std::string& text)
{
    std::vector<uint32_t> words((text.size() + 3) / 4, 0);
    for (size_t i = 0; i < text.size(); ++i) words[i / 4] |= uint32_t(uint8_t(text[i])) << (8 * (i % 4));
    return words;
}

// The result of a run: see the file's head.
std::vector<uint32_t> resultOf(uint32_t testId, const std::vector<uint32_t>& config,
                               const std::vector<uint32_t>& input)
{
    uint32_t key = config.empty() ? 0 : config[0];
    std::vector<uint32_t> result;
    uint32_t sum = testId;
    for (uint32_t w : input) {
        result.push_back(w ^ key);
        sum += w ^ key;
    }
    result.push_back(sum);
    return result;
}

using Status = TestState::Status;

class DeviceTestModule : public Module {
public:
    DeviceTestModule() : Module(0, kSetCount, kResultSize - kSetCount + 1) { unlisted(); }

    Reply read(Instrument& in, uint32_t address) override
    {
        TestState& t = in.tests;
        settle(in);
        switch (address) {
        case kSetCount: return Reply::value(uint32_t(in.testSets.size()));
        case kSelect: return Reply::value(set(in) ? set(in)->id : kNone);
        case kTestIndex: return Reply::value(uint32_t(t.testIndex));
        case kControl: return Reply::value(t.status);
        case kNameSet: return Reply::value(t.nameSet);
        case kNameWhich: return Reply::value(t.nameWhich);
        case kPosition: return Reply::value(t.position);
        case kResultSize: return Reply::value(t.status == Status::Done ? uint32_t(t.result.size()) : 0);
        case kDescriptors:
        case kConfig:
        case kLog:
        case kData:
        case kName: {
            // A word read of a FIFO: the next word it gives, 0 when empty.
            Reply r = *fifoRead(in, address, 1);
            return Reply::value(r.words.empty() ? 0 : r.words[0]);
        }
        default: return Module::read(in, address);
        }
    }

    Reply write(Instrument& in, uint32_t address, uint32_t value) override
    {
        TestState& t = in.tests;
        settle(in);
        switch (address) {
        case kSetCount:
        case kDescriptors:
        case kLog:
        case kName:
        case kResultSize: return Reply::refuse();
        case kSelect: select(in, value); return Reply::ack();
        case kTestIndex:
            if (!set(in) || value >= set(in)->tests.size()) return Reply::refuse();
            t.testIndex = int(value);
            return Reply::ack();
        case kControl: return control(in, value);
        case kConfig:
        case kData:
        case kPosition: return *fifoWrite(in, address, {value});
        case kNameSet: t.nameSet = value; return Reply::ack();
        case kNameWhich: t.nameWhich = value; return Reply::ack();
        default: return Module::write(in, address, value);
        }
    }

    std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words) override
    {
        TestState& t = in.tests;
        settle(in);
        switch (address) {
        case kDescriptors: {
            std::vector<uint32_t> all;
            for (const TestSet& s : in.testSets) {
                std::vector<uint32_t> d(size_t(in.testSetWords), 0);
                d[0] = s.id;
                d[1] = uint32_t(s.tests.size());
                d[2] = s.port;
                all.insert(all.end(), d.begin(), d.end());
            }
            return Reply::ack(std::move(all));
        }
        case kConfig: {
            if (t.configWritten) return Reply::ack(t.config);
            const DeviceTest* test = chosen(in);
            return Reply::ack(test ? test->config : std::vector<uint32_t>{});
        }
        case kLog: return Reply::ack(textWords(t.log));
        case kData: {
            // Result words from the position on, once the run is done; the
            // "short_result" fault keeps the last words back.
            if (t.status != Status::Done) return Reply::ack();
            size_t available = t.result.size();
            const DeviceTest* test = ran(in);
            if (test) available -= std::min(available, size_t(test->shortResult));
            std::vector<uint32_t> out;
            while (t.position < available && out.size() < words) out.push_back(t.result[t.position++]);
            return Reply::ack(std::move(out));
        }
        case kName: {
            const TestSet* s = nullptr;
            for (const TestSet& x : in.testSets) {
                if ((x.id & 0xFF) == (t.nameSet & 0xFF)) s = &x;
            }
            if (!s) return Reply::ack();
            if (t.nameWhich == kSetName) return Reply::ack(textWords(s->name));
            if (t.nameWhich >= s->tests.size()) return Reply::ack();
            return Reply::ack(textWords(s->tests[t.nameWhich].name));
        }
        default: return std::nullopt;
        }
    }

    std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words) override
    {
        TestState& t = in.tests;
        settle(in);
        switch (address) {
        case kConfig:
            if (t.config.size() + words.size() > kMaxConfigWords) return Reply::refuse();
            t.config.insert(t.config.end(), words.begin(), words.end());
            t.configWritten = true;
            return Reply::ack();
        case kData: {
            if (t.status == Status::Running || t.position > kMaxInputWords ||
                words.size() > kMaxInputWords - t.position) {
                return Reply::refuse();
            }
            if (t.input.size() < t.position + words.size()) t.input.resize(t.position + words.size(), 0);
            for (uint32_t w : words) t.input[t.position++] = w;
            return Reply::ack();
        }
        case kPosition: {
            // {position, test index, 0, 0}: the reserved words must be 0.
            if (words.empty() || words.size() > 4 || words[0] > kMaxInputWords) return Reply::refuse();
            if (words.size() > 2 && (words[2] != 0 || (words.size() > 3 && words[3] != 0))) return Reply::refuse();
            if (words.size() > 1) {
                if (!set(in) || words[1] >= set(in)->tests.size()) return Reply::refuse();
                t.testIndex = int(words[1]);
            }
            t.position = words[0];
            return Reply::ack();
        }
        case kSetCount:
        case kDescriptors:
        case kLog:
        case kName:
        case kResultSize: return Reply::refuse();
        default: return std::nullopt;
        }
    }

private:
    static const TestSet* set(const Instrument& in)
    {
        int s = in.tests.selectedSet;
        return s >= 0 && size_t(s) < in.testSets.size() ? &in.testSets[size_t(s)] : nullptr;
    }
    // The test chosen in the selected set (0xE6).
    static const DeviceTest* chosen(const Instrument& in)
    {
        const TestSet* s = set(in);
        int i = in.tests.testIndex;
        return s && i >= 0 && size_t(i) < s->tests.size() ? &s->tests[size_t(i)] : nullptr;
    }
    // The test of the last run.
    static const DeviceTest* ran(const Instrument& in)
    {
        const TestState& t = in.tests;
        if (t.runSet < 0 || size_t(t.runSet) >= in.testSets.size()) return nullptr;
        const TestSet& s = in.testSets[size_t(t.runSet)];
        return t.runTest >= 0 && size_t(t.runTest) < s.tests.size() ? &s.tests[size_t(t.runTest)] : nullptr;
    }

    static void select(Instrument& in, uint32_t value)
    {
        int found = -1;
        for (size_t i = 0; i < in.testSets.size() && found < 0; ++i) {
            if (in.testSets[i].id == value) found = int(i);
        }
        for (size_t i = 0; i < in.testSets.size() && found < 0 && value <= 0xFF; ++i) {
            if ((in.testSets[i].id & 0xFF) == value) found = int(i);
        }
        if (found < 0) return;
        TestState& t = in.tests;
        t.selectedSet = found;
        t.testIndex = 0;
        t.configWritten = false;
        t.config.clear();
    }

    static Reply control(Instrument& in, uint32_t value)
    {
        TestState& t = in.tests;
        switch (value) {
        case kStart: {
            const DeviceTest* test = chosen(in);
            if (t.status == Status::Running || !test) return Reply::refuse();
            const TestSet& s = *set(in);
            t.runSet = t.selectedSet;
            t.runTest = t.testIndex;
            t.runConfig = t.configWritten ? t.config : test->config;
            t.result = resultOf(s.id << 16 | uint32_t(t.testIndex), t.runConfig, t.input);
            t.log = s.name + " / " + test->name + ": started\n";
            t.status = Status::Running;
            t.endsAtMs = nowMs() + test->durationMs;
            // The run takes the configuration and the input.
            t.configWritten = false;
            t.config.clear();
            t.input.clear();
            t.position = 0;
            ++t.starts;
            return Reply::ack();
        }
        case kStop:
            if (t.status == Status::Running) {
                t.status = Status::Stopped;
                t.result.clear();
                t.log += "stopped\n";
            }
            ++t.stops;
            return Reply::ack();
        case kReset:
            t.status = Status::Idle;
            t.configWritten = false;
            t.config.clear();
            t.input.clear();
            t.result.clear();
            t.log.clear();
            t.position = 0;
            ++t.resets;
            return Reply::ack();
        default: return Reply::refuse();
        }
    }

    // A running test whose time is up is done.
    static void settle(Instrument& in)
    {
        TestState& t = in.tests;
        if (t.status != Status::Running || nowMs() < t.endsAtMs) return;
        const DeviceTest* test = ran(in);
        if (!test || test->neverEnds) return;
        t.status = Status::Done;
        t.log += test->log;
        t.log += "done: " + std::to_string(t.result.size()) + " result words\n";
    }
};

}  // namespace

ModuleList makeDeviceTests(const Instrument&)
{
    return oneModule<DeviceTestModule>();
}

}  // namespace vkvx::sim::usb3
