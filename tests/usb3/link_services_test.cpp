// EDID and DPCD, source timing and the output pattern generators, CRCs,
// InfoFrames, capture state, ARC and the terminal sink of the USB 3
// instruments, through the public interface against the simulator.  The
// register requests the instrument receives are recorded on their way to it
// (a backend that passes every request on to the simulator's), so the cases
// check the pieces, addresses and order of the transfers without resting on
// the simulated modules' own behaviour; the data the modules hold is set
// through the instrument's state.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"
#include "sim_log.h"
#include "sim_wire.h"

using vkvx::sim::Instrument;

namespace {

const char* const kSerial = "LSVC0123456789AB";

// KVX-P13 connectors (front end of type 1).
constexpr int32_t kHdmiSink = 0, kDpSink = 1, kHdmiSource = 2, kDpSource = 3, kTpg = 4;
constexpr uint32_t kOutputTpgType = 8;

std::string instrument(const char* model, const std::string& fields = "")
{
    return std::string(R"({"instruments":[{"model":")") + model + R"(","serial":")" + kSerial + "\"" +
           (fields.empty() ? "" : "," + fields) + "}]}";
}

const std::string kInputs =
    R"("inputs":{"hdmi_in":{"video":{"width":640,"height":480}},"dp_in":{"video":{"width":640,"height":480}},)"
    R"("hdmi_out":{"sink":true},"dp_out":{}})";

// ---- the requests of the main channel ------------------------------------------------------------

struct Request {
    uint32_t code = 0, address = 0, w3 = 0;
    std::vector<uint32_t> data;
    bool is(uint32_t c, uint32_t a) const { return code == c && address == a; }
};

// A backend that records each request on the main channel's OUT endpoint
// and passes everything on to the simulator's backend.
class Recorder {
public:
    explicit Recorder(const vkvx::usb::UsbDriverBackend* inner) : inner_(inner)
    {
        backend_ = *inner;
        backend_.ioControl = &Recorder::ioControl;
        current_ = this;
    }
    ~Recorder() { current_ = nullptr; }
    const vkvx::usb::UsbDriverBackend* backend() const { return &backend_; }
    // The requests since the last call.
    std::vector<Request> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Request> out;
        out.swap(requests_);
        return out;
    }

private:
    static uint32_t ioControl(void* handle, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t outLength, uint32_t* returned, vkvx::usb::UsbCompletion* completion)
    {
        using namespace vkvx::usb;
        Recorder* self = current_;
        if (self && (code == kBufferedTransfer || code == kDirectTransfer) && in && inLength >= kHeaderSize &&
            in[hdr::Endpoint] == 0x01) {
            uint8_t* data = nullptr;
            uint32_t length = 0, offset = 0;
            if (transferData(code, in, inLength, out, outLength, &data, &length, &offset) && length >= 16) {
                Request r;
                r.code = getLe32(data);
                r.address = getLe32(data + 8);
                r.w3 = getLe32(data + 12);
                for (uint32_t i = 16; i + 4 <= length; i += 4) r.data.push_back(getLe32(data + i));
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->requests_.push_back(std::move(r));
            }
        }
        return self->inner_->ioControl(handle, code, in, inLength, out, outLength, returned, completion);
    }

    static Recorder* current_;
    const vkvx::usb::UsbDriverBackend* inner_;
    vkvx::usb::UsbDriverBackend backend_{};
    std::mutex mutex_;
    std::vector<Request> requests_;
};
Recorder* Recorder::current_ = nullptr;

using sim_wire::FRD;
using sim_wire::FWT;
using sim_wire::RD;
using sim_wire::WT;

// The word writes to address, in order.
std::vector<uint32_t> writesTo(const std::vector<Request>& all, uint32_t address)
{
    std::vector<uint32_t> v;
    for (const Request& r : all) {
        if (r.is(WT, address) && !r.data.empty()) v.push_back(r.data[0]);
    }
    return v;
}
// The words each FIFO read of address asked for, in order.
std::vector<uint32_t> fifoReads(const std::vector<Request>& all, uint32_t address)
{
    std::vector<uint32_t> v;
    for (const Request& r : all) {
        if (r.is(FRD, address) && !r.data.empty()) v.push_back(r.data[0]);
    }
    return v;
}
// The FIFO writes to address (their words), in order.
std::vector<std::vector<uint32_t>> fifoWrites(const std::vector<Request>& all, uint32_t address)
{
    std::vector<std::vector<uint32_t>> v;
    for (const Request& r : all) {
        if (r.is(FWT, address)) v.push_back(r.data);
    }
    return v;
}
size_t writesOf(const std::vector<Request>& all)
{
    return size_t(std::count_if(all.begin(), all.end(), [](const Request& r) { return r.code == WT || r.code == FWT; }));
}

// A 128-byte EDID block: header (base block) or tag (extension), a pattern
// from seed, and byte 126 = extensions, with a valid checksum.
std::vector<uint8_t> edidBlock(bool base, uint8_t extensions, uint8_t seed)
{
    std::vector<uint8_t> b(128);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + i * 7);
    if (base) {
        const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(header, header + 8, b.begin());
    } else {
        b[0] = 0x02;
    }
    b[126] = extensions;
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i) sum += b[i];
    b[127] = uint8_t(0x100 - (sum & 0xFF));
    return b;
}

class LinkServices : public usb3_test::Chosen {
protected:
    void start(const std::string& s)
    {
        Chosen::start(s);
        if (HasFatalFailure()) return;
        recorder = std::make_unique<Recorder>(sim->backend());
        vkvx::usb::installUsbBackend(recorder->backend());
        int32_t status = 0;
        h = open(kSerial, 0, &status);
        ASSERT_NE(h, nullptr) << status;
        requests();
    }
    void TearDown() override
    {
        if (HasFailure() && sim) {
            for (const std::string& why : state(kSerial).refused) std::printf("refused: %s\n", why.c_str());
        }
        if (h) {
            EXPECT_EQ(VKVX_CloseDevice(h), 0);
        }
        h = nullptr;
        Chosen::TearDown();
        recorder.reset();
    }
    std::vector<Request> requests() { return recorder->take(); }
    void set(uint32_t address, uint32_t value)
    {
        sim->edit(kSerial, [&](Instrument& in) { in.regs[address] = value; });
    }
    uint32_t reg(uint32_t address)
    {
        Instrument in = state(kSerial);
        auto it = in.regs.find(address);
        return it == in.regs.end() ? 0 : it->second;
    }
    void edit(const std::function<void(Instrument&)>& f) { sim->edit(kSerial, f); }
    uint32_t base(int32_t connector)
    {
        const int32_t b = VKVX_GetConnectorAddress(h, connector);
        EXPECT_GT(b, 0) << connector;
        return uint32_t(b);
    }
    // The bases of the modules of type, in directory order.
    std::vector<uint32_t> modules(uint32_t type)
    {
        std::vector<uint32_t> out;
        uint32_t root[4] = {};
        if (VKVX_ReadRegister(h, 0xF000, root, 4) != 4) return out;
        for (uint32_t i = 0; i < root[3]; ++i) {
            uint32_t e[4] = {};
            if (VKVX_ReadRegister(h, int32_t(root[2] + i), e, 4) != 4) break;
            if (e[1] == type) out.push_back(e[2]);
        }
        requests();
        return out;
    }
    std::vector<log_test::Record> records() { return log.records(); }
    static size_t count(const std::vector<log_test::Record>& all, const std::string& text, int level = -1)
    {
        return usb3_test::LogTap::count(all, text, level);
    }

    usb3_test::LogTap log;
    std::unique_ptr<Recorder> recorder;
    VKVX_HANDLE h = nullptr;
};

// ---- DPCD -------------------------------------------------------------------------------------

// A 600-byte read takes three pieces of 250, 250 and 100 words, each after
// its address; the low byte of each word is a DPCD byte.  Sink and source
// use their own register pairs.
TEST_F(LinkServices, DpcdReadInPiecesOf250Words)
{
    start(instrument("KVX-P13", kInputs));
    struct {
        int32_t connector;
        uint32_t addressReg, dataReg;
    } cases[] = {{kDpSink, 0x16, 0x17}, {kDpSource, 0x12, 0x13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connector);
        const uint32_t b = base(c.connector);
        const uint32_t at = 0x2000;
        edit([&](Instrument& in) {
            auto& dpcd = c.connector == kDpSink ? in.inputs.dpIn.memory.dpcd : in.inputs.dpOut.memory.dpcd;
            for (uint32_t i = 0; i < 600; ++i) dpcd[at + i] = uint8_t(i * 13 + c.connector);
        });
        std::vector<uint8_t> buffer(600 + 8, 0xEE);
        ASSERT_EQ(VKVX_DP_ReadDPCD(h, c.connector, at, 600, buffer.data()), 600);
        auto all = requests();
        EXPECT_EQ(writesTo(all, b + c.addressReg), (std::vector<uint32_t>{at, at + 250, at + 500}));
        EXPECT_EQ(fifoReads(all, b + c.dataReg), (std::vector<uint32_t>{250, 250, 100}));
        for (uint32_t i = 0; i < 600; ++i) ASSERT_EQ(buffer[i], uint8_t(i * 13 + c.connector)) << i;
        for (size_t i = 600; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;  // not read past
    }
}

// A 300-byte write goes as 252 and 48 words, each byte zero-extended.
TEST_F(LinkServices, DpcdWriteInPiecesOf252Words)
{
    start(instrument("KVX-P13", kInputs));
    const uint32_t b = base(kDpSink);
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xF0 + i * 3);
    ASSERT_EQ(VKVX_DP_WriteDPCD(h, kDpSink, 0x3000, 300, data.data()), 300);
    auto all = requests();
    EXPECT_EQ(writesTo(all, b + 0x16), (std::vector<uint32_t>{0x3000, 0x3000 + 252}));
    auto pieces = fifoWrites(all, b + 0x17);
    ASSERT_EQ(pieces.size(), 2u);
    ASSERT_EQ(pieces[0].size(), 252u);
    ASSERT_EQ(pieces[1].size(), 48u);
    for (size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(i < 252 ? pieces[0][i] : pieces[1][i - 252], uint32_t(data[i])) << i;
    }
    const auto dpcd = state(kSerial).inputs.dpIn.memory.dpcd;
    for (uint32_t i = 0; i < 300; ++i) {
        auto it = dpcd.find(0x3000 + i);
        ASSERT_NE(it, dpcd.end()) << i;
        EXPECT_EQ(it->second, data[i]) << i;
    }
}

TEST_F(LinkServices, DpcdRefusesBadArgumentsAndOtherConnectors)
{
    start(instrument("KVX-P13", kInputs));
    uint8_t byte = 0x5A;
    // Count 0: nothing moves.
    EXPECT_EQ(VKVX_DP_ReadDPCD(h, kDpSink, 0, 0, &byte), 0);
    EXPECT_EQ(VKVX_DP_WriteDPCD(h, kDpSink, 0, 0, &byte), 0);
    EXPECT_EQ(writesOf(requests()), 0u);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(VKVX_DP_ReadDPCD(h, kDpSink, 0, 1, nullptr), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_ReadDPCD(h, kDpSink, 0, -1, &byte), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_WriteDPCD(h, kDpSink, 0, -1, &byte), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_ReadDPCD(h, 7, 0, 1, &byte), VKVX_ERROR_INVALID_PARAMETER);
    records();
    EXPECT_EQ(VKVX_DP_ReadDPCD(h, kHdmiSink, 0, 1, &byte), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_WriteDPCD(h, kHdmiSource, 0, 1, &byte), VKVX_ERROR_INVALID_PARAMETER);
    auto all = records();
    EXPECT_EQ(count(all, "USB3_MM::ReadDPCD not handled connector type 2", 3), 1u);
    EXPECT_EQ(count(all, "USB3_MM::WriteDPCD not handled connector type 131072", 3), 1u);
    EXPECT_TRUE(requests().empty());
}

// ---- EDID -------------------------------------------------------------------------------------

class Edid : public LinkServices {
protected:
    // Puts edid into the memory the DisplayPort sink presents.
    void present(const std::vector<uint8_t>& edid)
    {
        edit([&](Instrument& in) {
            auto& m = in.inputs.dpIn.memory.edid;
            m.assign(vkvx::sim::kEdidBytes, 0);
            std::copy(edid.begin(), edid.end(), m.begin());
        });
    }
    std::vector<uint8_t> presented() { return state(kSerial).inputs.dpIn.memory.edid; }
    std::vector<uint8_t> twoBlocks()
    {
        auto e = edidBlock(true, 1, 0x11);
        auto x = edidBlock(false, 0x40, 0x22);
        e.insert(e.end(), x.begin(), x.end());
        return e;
    }
};

// The read ends where the base block says: 1 extension into 512 bytes
// gives 256; none gives 128; a 100-byte buffer takes one piece of 100
// bytes.  Each piece is asked for after its address, block x 256 + piece.
TEST_F(Edid, ReadEndsAtTheAnnouncedExtensions)
{
    start(instrument("KVX-P13", kInputs));
    const uint32_t b = base(kDpSink);
    const auto edid = twoBlocks();
    present(edid);
    std::vector<uint8_t> buffer(512, 0xEE);
    ASSERT_EQ(VKVX_DP_ReadEDID(h, kDpSink, 512, buffer.data()), 256);
    auto all = requests();
    EXPECT_EQ(writesTo(all, b + 0x14), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(fifoReads(all, b + 0x15), (std::vector<uint32_t>{32, 32}));
    EXPECT_TRUE(std::equal(edid.begin(), edid.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 256, buffer.end(), [](uint8_t v) { return v == 0xEE; }));

    present(edidBlock(true, 0, 0x33));
    EXPECT_EQ(VKVX_DP_ReadEDID(h, kDpSink, 512, buffer.data()), 128);
    requests();
    EXPECT_EQ(VKVX_DP_ReadEDID(h, kDpSink, 100, buffer.data()), 100);
    EXPECT_EQ(fifoReads(requests(), b + 0x15), (std::vector<uint32_t>{25}));

    // Block 1 starts at address 256.
    std::vector<uint8_t> far(1024, 0);
    for (size_t i = 0; i < far.size(); ++i) far[i] = uint8_t(i / 3);
    far[126] = 0;
    far[256 + 126] = 0;
    present(far);
    ASSERT_EQ(VKVX_DP_ReadEDIDex(h, kDpSink, 1, 50, 128, buffer.data()), 128);
    EXPECT_EQ(writesTo(requests(), b + 0x14), (std::vector<uint32_t>{256}));
    EXPECT_TRUE(std::equal(far.begin() + 256, far.begin() + 384, buffer.begin()));
}

// A last piece of 1 to 3 bytes past a whole word: the read asks for the
// word that holds them and hands on only the bytes asked for; the write reads
// that word back and writes it with the caller's bytes laid over it, so the
// device keeps its bytes after them.
TEST_F(Edid, LastPieceNotAWholeWord)
{
    start(instrument("KVX-P13", kInputs));
    const uint32_t b = base(kDpSink);
    const auto edid = twoBlocks();
    present(edid);
    std::vector<uint8_t> buffer(140, 0xEE);
    ASSERT_EQ(VKVX_DP_ReadEDID(h, kDpSink, 130, buffer.data()), 130);
    EXPECT_EQ(fifoReads(requests(), b + 0x15), (std::vector<uint32_t>{32, 1}));
    EXPECT_TRUE(std::equal(edid.begin(), edid.begin() + 130, buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 130, buffer.end(), [](uint8_t v) { return v == 0xEE; }));

    std::vector<uint8_t> fresh(131);
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = uint8_t(0xA0 + i);
    ASSERT_EQ(VKVX_DP_WriteEDID(h, kDpSink, 131, fresh.data()), 0);
    auto all = requests();
    auto pieces = fifoWrites(all, b + 0x15);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 32u);
    EXPECT_EQ(pieces[1].size(), 1u);
    EXPECT_EQ(fifoReads(all, b + 0x15), (std::vector<uint32_t>{1}));  // the read-back of the last word
    const auto now = presented();
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), now.begin()));
    EXPECT_EQ(now[131], edid[131]);  // the device's byte after the caller's last one
    EXPECT_TRUE(std::equal(edid.begin() + 131, edid.end(), now.begin() + 131));
}

// An EDID FIFO that delivers part of a piece is asked again until the
// piece is whole; one that never does ends the read with -35 after the
// time-out, the bytes read so far kept.
TEST_F(Edid, ShortPiecesAreAskedAgainUntilTheTimeOut)
{
    start(instrument("KVX-P13", kInputs));
    const auto edid = twoBlocks();
    present(edid);
    edit([](Instrument& in) { in.faults.edidShort = 1; });
    std::vector<uint8_t> buffer(256, 0);
    ASSERT_EQ(VKVX_DP_ReadEDID(h, kDpSink, 256, buffer.data()), 256);
    EXPECT_EQ(buffer, edid);

    edit([](Instrument& in) { in.faults.edidShort = 1000000; });
    records();
    EXPECT_EQ(VKVX_DP_ReadEDIDex(h, kDpSink, 0, 20, 256, buffer.data()), VKVX_ERROR_NO_DATA);
    EXPECT_EQ(count(records(), "ReadEDID: unexpected amount: asked 32 got 64", 2), 1u);
    edit([](Instrument& in) { in.faults.edidShort = 0; });
}

// Connectors without an EDID register pair, or without a block.
TEST_F(Edid, ConnectorsWithoutEdidRegisters)
{
    start(instrument("KVX-Q10"));
    uint8_t buffer[128] = {};
    records();
    EXPECT_EQ(VKVX_DP_ReadEDID(h, kTpg, 128, buffer), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_WriteEDID(h, kTpg, 128, buffer), VKVX_ERROR_INVALID_PARAMETER);
    auto all = records();
    EXPECT_EQ(count(all, "USB3_MM::ReadEDID not found data registers for connector 4", 1), 1u);
    EXPECT_EQ(count(all, "USB3_MM::WriteEDID: not found data registers for connector 4", 1), 1u);
    EXPECT_EQ(writesOf(requests()), 0u);
    TearDown();

    start(instrument("KVX-P30", R"("front_ends":[{"type":5},{"type":5}])"));
    records();
    EXPECT_EQ(VKVX_DP_ReadEDID(h, 3, 128, buffer), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(count(records(), "USB3_MM::ReadEDID not found base address for connector 3", 1), 1u);
    EXPECT_EQ(VKVX_DP_ReadEDID(h, 1, 128, nullptr), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_ReadEDID(h, 1, -1, buffer), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_WriteEDID(h, 1, 0, nullptr), 0);
}

// ---- device replies longer than asked ------------------------------------------------------------

// A FIFO answer that announces more words than asked is refused: the
// operation fails and the caller's buffer keeps every byte around what it
// asked for (AddressSanitizer watches the scratch areas).
TEST_F(LinkServices, OverlongRepliesAreRefused)
{
    start(instrument("KVX-P13", kInputs));
    auto overlong = [&] { edit([](Instrument& in) { in.faults.overlongReply = 1; }); };
    std::vector<uint8_t> buffer(64, 0xEE);

    overlong();
    EXPECT_EQ(VKVX_DP_ReadDPCD(h, kDpSink, 0, 16, buffer.data()), VKVX_ERROR_USB_IO);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0xEE; }));
    overlong();
    EXPECT_EQ(VKVX_DP_ReadEDID(h, kDpSink, 16, buffer.data()), VKVX_ERROR_USB_IO);
    EXPECT_TRUE(std::all_of(buffer.begin() + 16, buffer.end(), [](uint8_t v) { return v == 0xEE; }));
    overlong();
    EXPECT_EQ(VKVX_IF_Read(h, kHdmiSink, 0x82, buffer.data(), 8), VKVX_ERROR_USB_IO);
    EXPECT_TRUE(std::all_of(buffer.begin() + 8, buffer.end(), [](uint8_t v) { return v == 0xEE; }));
    uint8_t bitmap[40];
    std::memset(bitmap, 0xEE, sizeof bitmap);
    overlong();
    EXPECT_EQ(VKVX_IF_Available(h, kDpSink, bitmap, 32), VKVX_ERROR_USB_IO);
    EXPECT_TRUE(std::all_of(bitmap + 32, bitmap + 40, [](uint8_t v) { return v == 0xEE; }));
    VKVX_DP_TIMING timings[5];
    std::memset(timings, 0xEE, sizeof timings);
    set(base(kDpSink) + 0x18, 28);
    overlong();
    EXPECT_EQ(VKVX_DP_GetCurrentTiming(h, kDpSink, timings), VKVX_ERROR_USB_IO);
    const uint8_t* t = reinterpret_cast<const uint8_t*>(timings);
    EXPECT_TRUE(std::all_of(t, t + sizeof timings, [](uint8_t v) { return v == 0xEE; }));
}

// ---- source timing and pattern generators ----------------------------------------------------------

// 1080p60 goes to registers 1 to 9 as the nine values; a negative sync as
// its two's complement; the HDMI source's generator is at 0x1C00 for any
// stream; a stream without a generator, or a sink, is refused unwritten.
TEST_F(LinkServices, TimingWrittenToTheGenerator)
{
    start(instrument("KVX-P13", kInputs + R"(,"output_tpgs":2)"));
    const auto tpgs = modules(kOutputTpgType);
    ASSERT_EQ(tpgs.size(), 2u);
    VKVX_DP_TIMING t;
    std::memset(&t, 0, sizeof t);
    t.stream = 1;
    t.h_active = 1920;
    t.v_active = 1080;
    t.h_total = 2200;
    t.v_total = 1125;
    t.h_start = 192;
    t.v_start = 41;
    t.h_sync = 44;
    t.v_sync = 5;
    ASSERT_EQ(VKVX_DP_SetCurrentTiming(h, kDpSource, &t, 60), 0);
    std::vector<uint32_t> written;
    for (const Request& r : requests()) {
        if (r.code == WT) {
            EXPECT_EQ(r.address, tpgs[1] + 1 + written.size());
            written.push_back(r.data.at(0));
        }
    }
    EXPECT_EQ(written, (std::vector<uint32_t>{1920, 1080, 60, 192, 44, 41, 5, 2200, 1125}));

    t.h_sync = -96;
    t.v_sync = -2;
    t.stream = 3;  // the HDMI source has one generator, whatever the stream
    ASSERT_EQ(VKVX_DP_SetCurrentTiming(h, kHdmiSource, &t, 50), 0);
    auto all = requests();
    EXPECT_EQ(writesTo(all, 0x1C05), (std::vector<uint32_t>{0xFFFFFFA0}));
    EXPECT_EQ(writesTo(all, 0x1C07), (std::vector<uint32_t>{0xFFFFFFFE}));
    EXPECT_EQ(writesTo(all, 0x1C03), (std::vector<uint32_t>{50}));

    t.stream = 2;
    EXPECT_EQ(VKVX_DP_SetCurrentTiming(h, kDpSource, &t, 60), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_TPG_SelectPattern(h, kDpSource, 2, 1), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_TPG_SetPatternParameters(h, kDpSource, -1, 1, 2, 3), VKVX_ERROR_INVALID_PARAMETER);
    records();
    EXPECT_EQ(VKVX_DP_SetCurrentTiming(h, kDpSink, &t, 60), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_TPG_SelectPattern(h, kHdmiSink, 0, 1), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(count(records(), "SetDPCurrentTiming: not expected conector type 1", 2), 1u);
    EXPECT_EQ(VKVX_DP_SetCurrentTiming(h, 9, &t, 60), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_SetCurrentTiming(h, kDpSource, nullptr, 60), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(writesOf(requests()), 0u);

    // Pattern and parameters (C, B, A).
    EXPECT_EQ(VKVX_TPG_SelectPattern(h, kDpSource, 1, 2), 0);
    EXPECT_EQ(VKVX_TPG_SetPatternParameters(h, kDpSource, 0, 0xA, 0xB, 0xC), 0);
    all = requests();
    EXPECT_EQ(writesTo(all, tpgs[1]), (std::vector<uint32_t>{2}));
    std::vector<uint32_t> order;
    for (const Request& r : all) {
        if (r.code == WT && r.address >= tpgs[0] + 0x0B && r.address <= tpgs[0] + 0x0D) order.push_back(r.address - tpgs[0]);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0x0D, 0x0C, 0x0B}));
    EXPECT_EQ(reg(tpgs[0] + 0x0B), 0xAu);
    EXPECT_EQ(reg(tpgs[0] + 0x0D), 0xCu);

    // Read back from the generators: one record per stream.
    VKVX_DP_TIMING back[4];
    std::memset(back, 0x55, sizeof back);
    ASSERT_EQ(VKVX_DP_GetCurrentTiming(h, kDpSource, back), 0);
    EXPECT_EQ(+back[1].stream, 1);
    EXPECT_EQ(+back[1].h_active, 1920);
    EXPECT_EQ(+back[1].v_total, 1125);
    EXPECT_EQ(+back[1].h_sync, 44);
    EXPECT_EQ(+back[1].frame_rate, 60u);
    EXPECT_EQ(+back[1].attr0, 0);
    EXPECT_EQ(+back[1].attr1, 0);
    EXPECT_EQ(+back[0].stream, 0);
    EXPECT_EQ(+back[2].stream, 0x55);  // no third generator: untouched
}

// A generator programmed through a source is measured back at the sink
// its output is looped into: DisplayPort one 7-word entry per stream, HDMI
// the twelve timing words.
TEST_F(LinkServices, GeneratorTimingMeasuredOnLoopBack)
{
    start(instrument("KVX-P13", R"("output_tpgs":2,"inputs":{"dp_in":{"loopback":"dp_out"},)"
                                R"("hdmi_in":{"loopback":"hdmi_out"}})"));
    struct {
        int32_t source, sink;
        int streams;
    } cases[] = {{kDpSource, kDpSink, 2}, {kHdmiSource, kHdmiSink, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        VKVX_DP_TIMING want[2];
        std::memset(want, 0, sizeof want);
        for (int k = 0; k < c.streams; ++k) {
            VKVX_DP_TIMING& t = want[k];
            t.stream = uint8_t(k);
            t.h_active = uint16_t(k ? 1280 : 1920);
            t.v_active = uint16_t(k ? 720 : 1080);
            t.h_total = uint16_t(k ? 1650 : 2200);
            t.v_total = uint16_t(k ? 750 : 1125);
            t.h_start = uint16_t(k ? 260 : 192);
            t.v_start = uint16_t(k ? 25 : 41);
            t.h_sync = k ? -40 : 44;
            t.v_sync = k ? -5 : 5;
            ASSERT_EQ(VKVX_DP_SetCurrentTiming(h, c.source, &t, 60), 0);
            ASSERT_EQ(VKVX_TPG_SelectPattern(h, c.source, k, 1), 0);
        }
        VKVX_DP_TIMING got[4];
        std::memset(got, 0x55, sizeof got);
        ASSERT_EQ(VKVX_DP_GetCurrentTiming(h, c.sink, got), 0);
        for (int k = 0; k < c.streams; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(+got[k].stream, c.sink == kDpSink ? k : 0);
            EXPECT_EQ(+got[k].h_active, +want[k].h_active);
            EXPECT_EQ(+got[k].v_active, +want[k].v_active);
            EXPECT_EQ(+got[k].h_total, +want[k].h_total);
            EXPECT_EQ(+got[k].v_total, +want[k].v_total);
            EXPECT_EQ(+got[k].h_start, +want[k].h_start);
            EXPECT_EQ(+got[k].v_start, +want[k].v_start);
            EXPECT_EQ(+got[k].h_sync, +want[k].h_sync);
            EXPECT_EQ(+got[k].v_sync, +want[k].v_sync);
        }
        EXPECT_EQ(+got[c.streams].h_total, 0x5555);  // one record per stream, no more
    }
    // The DisplayPort entries: as many 7-word entries as streams.
    requests();
    VKVX_DP_TIMING got[4];
    ASSERT_EQ(VKVX_DP_GetCurrentTiming(h, kDpSink, got), 0);
    EXPECT_EQ(fifoReads(requests(), base(kDpSink) + 0x19), (std::vector<uint32_t>{14}));
}

// ---- CRCs ----------------------------------------------------------------------------------------

// Count 3 when the device holds more entries: 3 requested, 24 bytes
// fetched, 3 returned.  No video at the board: -24 before any CRC register.
TEST_F(LinkServices, CurrentCrcsTakeTheCountAsked)
{
    start(instrument("KVX-P13", kInputs));
    VKVX_CRC_RECORD crc[10];
    std::memset(crc, 0xEE, sizeof crc);
    EXPECT_EQ(VKVX_GetCurrentCRC(h, kHdmiSink, crc, 3), VKVX_ERROR_NO_SIGNAL);  // not capturing
    EXPECT_TRUE(writesTo(requests(), 0x1C4).empty());

    ASSERT_EQ(VKVX_SelectConnector(h, kHdmiSink), 0);
    ASSERT_EQ(VKVX_StartCapture(h), 0);
    // Ten entries collected.
    for (int i = 0; i < 100; ++i) {
        uint32_t size = 0;
        ASSERT_EQ(VKVX_ReadRegister(h, 0x1C0, &size, 1), 0);
        if (size >= 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    requests();
    ASSERT_EQ(VKVX_GetCurrentCRC(h, kHdmiSink, crc, 3), 3);
    auto all = requests();
    EXPECT_EQ(writesTo(all, 0x1C4), (std::vector<uint32_t>{3}));
    EXPECT_EQ(writesTo(all, 0x1C1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(fifoReads(all, 0x1C2), (std::vector<uint32_t>{6}));
    // Bytes 1..4 of each record stay as they were; the fourth record is not touched.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(+crc[i].reserved[0], 0xEE);
    EXPECT_EQ(+crc[3].tag, 0xEE);
    EXPECT_EQ(+crc[3].crc0, 0xEEEE);

    // A reply that announces more than asked is refused, the records untouched.
    std::memset(crc, 0xEE, sizeof crc);
    edit([](Instrument& in) { in.faults.overlongReply = 1; });
    EXPECT_EQ(VKVX_GetCurrentCRC(h, kHdmiSink, crc, 3), VKVX_ERROR_USB_IO);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(crc);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof crc, [](uint8_t v) { return v == 0xEE; }));
    VKVX_StopCapture(h);
}

// The checker: configuration words in the device's order, entries packed
// as crc0 + crc1 x 65536 and crc2, then start; read gives the status and
// the results; stop writes 0.
TEST_F(LinkServices, CrcChecker)
{
    start(instrument("KVX-P13", kInputs));
    const uint32_t config[7] = {3, 11, 12, 13, 14, 15, 16};
    VKVX_CRC_RECORD entries[2];
    std::memset(entries, 0, sizeof entries);
    entries[0].crc0 = 0x1111;
    entries[0].crc1 = 0x2222;
    entries[0].crc2 = 0x3333;
    entries[1].crc0 = 0x4444;
    ASSERT_EQ(VKVX_CRC_Configure(h, config, entries, 2), 0);
    auto all = requests();
    std::vector<uint32_t> order;
    for (const Request& r : all) {
        if (r.code == WT && r.address >= 0xAAAD && r.address <= 0xAAB3) {
            order.push_back(r.address - 0xAAAD);
            EXPECT_EQ(r.data.at(0), config[r.address - 0xAAAD]);
        }
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 2, 6, 3, 5, 4, 1}));
    auto fifo = fifoWrites(all, 0xAAB4);
    ASSERT_EQ(fifo.size(), 1u);
    EXPECT_EQ(fifo[0], (std::vector<uint32_t>{0x22221111, 0x3333, 0x4444, 0}));
    EXPECT_EQ(writesTo(all, 0xAAAA), (std::vector<uint32_t>{1}));
    EXPECT_GE(VKVX_CRC_Read(h, nullptr, nullptr, 0), 0);
    EXPECT_EQ(VKVX_CRC_Stop(h), 0);
    EXPECT_EQ(writesTo(requests(), 0xAAAA), (std::vector<uint32_t>{0}));
    EXPECT_EQ(VKVX_CRC_Configure(h, nullptr, nullptr, 0), VKVX_ERROR_INVALID_PARAMETER);
}

// ---- InfoFrames ------------------------------------------------------------------------------------

// The HDMI mask spreads over the 256-bit bitmap by the packet table; a
// bitmap under 32 bytes is refused and its size logged.
TEST_F(LinkServices, HdmiMaskMapsToPacketTypes)
{
    start(instrument("KVX-P13", kInputs));
    const uint32_t b = base(kHdmiSink);
    const int types[22] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x81, 0x82, 0x83, 0x84, 0x85, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x87};
    auto spread = [&](uint32_t mask) {
        std::vector<int> set;
        for (int k = 0; k < 22; ++k) {
            if (mask & (1u << k)) set.push_back(types[k]);
        }
        return set;
    };
    auto bits = [](const uint8_t* bitmap) {
        std::vector<int> set;
        for (int t = 0; t < 256; ++t) {
            if ((bitmap[t >> 3] >> (t & 7)) & 1) set.push_back(t);
        }
        return set;
    };
    uint8_t bitmap[32];
    std::memset(bitmap, 0xEE, sizeof bitmap);
    uint32_t mask = 0;
    ASSERT_EQ(VKVX_ReadRegister(h, int32_t(b + 0x0D), &mask, 1), 0);
    ASSERT_NE(mask, 0u);
    ASSERT_EQ(VKVX_IF_Available(h, kHdmiSink, bitmap, 32), 0);
    EXPECT_EQ(bits(bitmap), spread(mask));
    // 0x1804 is 0x02, 0x81 and 0x82; each mask bit alone: 0..10,
    // 0x81..0x85, 0x0B..0x0F, 0x87.
    edit([&](Instrument& in) { in.link.hdmiUpdated = 0x1804; });
    ASSERT_EQ(VKVX_IF_Updated(h, kHdmiSink, bitmap, 32), 0);
    EXPECT_EQ(bits(bitmap), (std::vector<int>{0x02, 0x81, 0x82}));
    for (int k = 0; k < 22; ++k) {
        edit([&](Instrument& in) { in.link.hdmiUpdated = 1u << k; });
        ASSERT_EQ(VKVX_IF_Updated(h, kHdmiSink, bitmap, 32), 0);
        EXPECT_EQ(bits(bitmap), std::vector<int>{types[k]}) << k;
    }
    records();
    EXPECT_EQ(VKVX_IF_Available(h, kHdmiSink, bitmap, 16), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_IF_Updated(h, kHdmiSink, bitmap, 31), VKVX_ERROR_INVALID_PARAMETER);
    auto all = records();
    EXPECT_EQ(count(all, "USB3_MM::IF_Available count 16 must be 32 or greater", 2), 1u);
    EXPECT_EQ(count(all, "USB3_MM::IF_Updated count 31 must be 32 or greater", 2), 1u);
    EXPECT_EQ(VKVX_IF_Updated(h, kDpSink, bitmap, 16), VKVX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(VKVX_IF_Available(h, kHdmiSource, bitmap, 32), VKVX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(VKVX_IF_Available(h, kHdmiSink, nullptr, 32), VKVX_ERROR_INVALID_PARAMETER);
}

// An HDMI packet comes as 3 header bytes, a fill byte and the body: a
// 31-byte packet (32 bytes from the FIFO) lands in a 32-byte buffer as 31
// bytes, header then body.  A DisplayPort packet comes as it is.  Types
// outside the HDMI table are refused.
TEST_F(LinkServices, HdmiPacketRead)
{
    start(instrument("KVX-P13", kInputs));
    const uint32_t b = base(kHdmiSink);
    // The AVI InfoFrame as the FIFO gives it.
    uint32_t index = 12;
    ASSERT_EQ(VKVX_WriteRegister(h, int32_t(b + 0x0E), &index, 1), 0);
    uint8_t raw[32] = {};
    ASSERT_EQ(VKVX_ReadRegister(h, int32_t(b + 0x0F), reinterpret_cast<uint32_t*>(raw), 8), 8);
    ASSERT_EQ(raw[0], 0x82);
    requests();
    uint8_t buffer[40];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(VKVX_IF_Read(h, kHdmiSink, 0x82, buffer, 32), 31);
    auto all = requests();
    EXPECT_EQ(writesTo(all, b + 0x0E), (std::vector<uint32_t>{12}));
    EXPECT_EQ(fifoReads(all, b + 0x0F), (std::vector<uint32_t>{9}));
    EXPECT_EQ(0, std::memcmp(buffer, raw, 3));
    EXPECT_EQ(0, std::memcmp(buffer + 3, raw + 4, 28));
    EXPECT_EQ(buffer[31], 0);  // cleared
    EXPECT_EQ(buffer[32], 0xEE);
    // A buffer of 10 takes the header and 7 body bytes.
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(VKVX_IF_Read(h, kHdmiSink, 0x82, buffer, 10), 10);
    EXPECT_EQ(0, std::memcmp(buffer + 3, raw + 4, 7));
    EXPECT_EQ(buffer[10], 0xEE);

    // A DisplayPort sink: the type code goes to 0x2A unchanged, the packet
    // comes unchanged from 0x2B; its bitmap is 8 words from 0x29.
    const uint32_t dp = base(kDpSink);
    uint32_t words[8] = {};
    ASSERT_EQ(VKVX_ReadRegister(h, int32_t(dp + 0x29), words, 8), 8);
    uint8_t bitmap[32];
    std::memset(bitmap, 0xEE, sizeof bitmap);
    requests();
    ASSERT_EQ(VKVX_IF_Available(h, kDpSink, bitmap, 32), 8);
    EXPECT_EQ(fifoReads(requests(), dp + 0x29), (std::vector<uint32_t>{8}));
    EXPECT_EQ(0, std::memcmp(bitmap, words, 32));
    ASSERT_NE(bitmap[0x82 >> 3] & (1 << (0x82 & 7)), 0);
    uint32_t code = 0x82;
    ASSERT_EQ(VKVX_WriteRegister(h, int32_t(dp + 0x2A), &code, 1), 0);
    uint8_t dpRaw[64] = {};
    const int32_t rawWords = VKVX_ReadRegister(h, int32_t(dp + 0x2B), reinterpret_cast<uint32_t*>(dpRaw), 16);
    ASSERT_GT(rawWords, 1);
    requests();
    uint8_t dpPacket[70];
    std::memset(dpPacket, 0xEE, sizeof dpPacket);
    ASSERT_EQ(VKVX_IF_Read(h, kDpSink, 0x82, dpPacket, 64), rawWords * 4);
    all = requests();
    EXPECT_EQ(writesTo(all, dp + 0x2A), (std::vector<uint32_t>{0x82}));
    EXPECT_EQ(fifoReads(all, dp + 0x2B), (std::vector<uint32_t>{16}));
    EXPECT_EQ(0, std::memcmp(dpPacket, dpRaw, 64));
    EXPECT_EQ(dpPacket[64], 0xEE);

    records();
    EXPECT_EQ(VKVX_IF_Read(h, kHdmiSink, 0x86, buffer, 32), VKVX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(count(records(), "USB3_MM::IF_Read failed to remap QTI type 134", 2), 1u);
    EXPECT_EQ(VKVX_IF_Read(h, kDpSource, 0x82, buffer, 32), VKVX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(VKVX_IF_Read(h, kHdmiSink, 0x82, buffer, -1), VKVX_ERROR_INVALID_PARAMETER);
}

// ---- capture state ----------------------------------------------------------------------------------

// Each feature drives its bits of the connector's capture-state register,
// or is refused (-6, -8) without touching the device.
TEST_F(LinkServices, CaptureStateFeaturesPerConnectorType)
{
    constexpr int32_t kRefused6 = VKVX_ERROR_NOT_SUPPORTED, kRefused8 = VKVX_ERROR_INVALID_PARAMETER;
    struct Kind {
        const char* model;
        const char* fields;
        int32_t connector;
        uint32_t offset;
        // results for features 0, 1, 2, 3, 4, 16, 32, 48, 64, 80, 5: bits, or a refusal
        int32_t expect[11];
    } kinds[] = {
        {"KVX-P13", "", kDpSink, 0x22, {0xFFFF, kRefused6, kRefused6, 2, 4, kRefused8, kRefused6, 1, kRefused6, kRefused8, kRefused8}},
        {"KVX-P13", "", kDpSource, 0x22, {0xFFFF, kRefused6, kRefused6, 2, 4, kRefused8, kRefused6, 1, kRefused6, kRefused8, kRefused8}},
        {"KVX-P13", "", kHdmiSink, 0x23, {0xFFFF, kRefused8, kRefused8, kRefused8, kRefused8, 2, kRefused6, 1, kRefused6, kRefused8, kRefused8}},
        {"KVX-P13", "", kHdmiSource, 0x22, {0xFFFF, kRefused8, kRefused8, kRefused8, kRefused8, 2, kRefused6, 1, kRefused6, kRefused8, kRefused8}},
        {"KVX-P30", R"("front_ends":[{"type":5}])", 0, 0x44, {0xFFFF, kRefused8, kRefused8, kRefused8, kRefused8, kRefused8, kRefused6, 1, kRefused6, 1, kRefused8}},
    };
    const int32_t features[11] = {0, 1, 2, 3, 4, 16, 32, 48, 64, 80, 5};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(k.model) + " connector " + std::to_string(k.connector));
        start(instrument(k.model, k.fields));
        const uint32_t address = base(k.connector) + k.offset;
        for (int f = 0; f < 11; ++f) {
            SCOPED_TRACE(features[f]);
            set(address, 0xA5A0);
            requests();
            const int32_t e = k.expect[f];
            if (e < 0) {
                EXPECT_EQ(VKVX_DP_SetCaptureState(h, k.connector, features[f], 1), e);
                EXPECT_TRUE(requests().empty());
                continue;
            }
            EXPECT_EQ(VKVX_DP_SetCaptureState(h, k.connector, features[f], 1), 0);
            EXPECT_EQ(reg(address), 0xA5A0u | uint32_t(e));
            EXPECT_EQ(VKVX_DP_SetCaptureState(h, k.connector, features[f], 0), 0);
            EXPECT_EQ(reg(address), 0xA5A0u & ~uint32_t(e));
        }
        EXPECT_EQ(VKVX_DP_GetCaptureState(h, k.connector, 0, nullptr), VKVX_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(VKVX_DP_ReadCaptureData(h, k.connector, 0, 0, nullptr), VKVX_ERROR_NOT_SUPPORTED);
        TearDown();
    }
}

// The global enable: register 0x17 of the DSB; disabling drains the video
// endpoint.  Only feature 0.
TEST_F(LinkServices, GlobalCaptureEnable)
{
    start(instrument("KVX-P13", kInputs));
    records();
    EXPECT_EQ(VKVX_DP_SetCaptureState(h, -1, 0, 1), 0);
    EXPECT_EQ(reg(0x100 + 0x17), 1u);
    EXPECT_EQ(VKVX_DP_SetCaptureState(h, -1, 0, 0), 0);
    EXPECT_EQ(reg(0x100 + 0x17), 0u);
    auto all = records();
    EXPECT_EQ(count(all, "USB3_MM::SetDPCaptureState Global enable 0", 1), 1u);
    EXPECT_EQ(count(all, "ReadOutBulkData bulk data 0", 1), 1u);
    EXPECT_EQ(VKVX_DP_SetCaptureState(h, -1, 48, 1), VKVX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VKVX_DP_GetCaptureState(h, 7, 0, nullptr), VKVX_ERROR_INVALID_PARAMETER);
}

// ---- ARC, terminal sink, other device classes ------------------------------------------------------

// The connector type is not looked at: connector 0 of a KVX-P30 takes both.
TEST_F(LinkServices, ArcControlWritesBothRegisters)
{
    start(instrument("KVX-P30", R"("front_ends":[{"type":5}])"));
    const uint32_t b = base(0);
    EXPECT_EQ(VKVX_ARC_Control(h, 0, 7, -2), 0);
    auto all = requests();
    EXPECT_EQ(writesTo(all, b + 0x18), (std::vector<uint32_t>{7}));
    EXPECT_EQ(writesTo(all, b + 0x19), (std::vector<uint32_t>{0xFFFFFFFE}));
    sim->edit(kSerial, [&](Instrument& in) { in.faults.refuseAddresses.insert(b + 0x18); });
    EXPECT_EQ(VKVX_ARC_Control(h, 0, 1, 2), VKVX_ERROR_USB_IO);
    EXPECT_TRUE(writesTo(requests(), b + 0x19).empty());
    EXPECT_EQ(VKVX_ARC_Control(h, 3, 1, 2), VKVX_ERROR_INVALID_PARAMETER);  // no block
}

std::mutex g_sinkMutex;
std::vector<std::string> g_sunk;
void terminalSink(const char* text, int32_t length)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sunk.emplace_back(text, size_t(length));
}

// Device text messages go to the sink while one is set; with null they are
// logged again.
TEST_F(LinkServices, TerminalSinkAndNullRestoresLogging)
{
    start(instrument("KVX-P13", kInputs));
    auto message = [&] {
        edit([](Instrument& in) {
            in.faults.textBefore = 1;
            in.faults.text = "terminal line";
        });
        uint32_t v = 0;
        ASSERT_EQ(VKVX_ReadRegister(h, 0x300, &v, 1), 0);
    };
    ASSERT_EQ(VKVX_SetTerminalSink(h, terminalSink), 0);
    records();
    message();
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        ASSERT_EQ(g_sunk.size(), 1u);
        EXPECT_EQ(g_sunk[0].substr(0, 13), "terminal line");
        EXPECT_EQ(g_sunk[0].size() % 4, 0u);
    }
    EXPECT_EQ(count(records(), "terminal line"), 0u);
    ASSERT_EQ(VKVX_SetTerminalSink(h, nullptr), 0);
    message();
    EXPECT_EQ(count(records(), "terminal line", 1), 1u);
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    EXPECT_EQ(g_sunk.size(), 1u);
}

// The exports of this family on the emulated instrument.
TEST_F(LinkServices, OtherDeviceClasses)
{
    start(instrument("KVX-P13"));
    VKVX_HANDLE emu = open("EMU001");
    ASSERT_NE(emu, nullptr);
    uint8_t buffer[32] = {};
    VKVX_DP_TIMING t[4] = {};
    VKVX_CRC_RECORD crc{};
    const uint32_t config[7] = {};
    EXPECT_EQ(VKVX_DP_ReadDPCD(emu, 0, 0, 1, buffer), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_DP_WriteEDID(emu, 0, 1, buffer), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_DP_ReadEDIDex(emu, 0, 0, 50, 1, buffer), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_DP_GetCurrentTiming(emu, 0, t), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_TPG_SelectPattern(emu, 0, 0, 1), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_GetCurrentCRC(emu, 0, &crc, 1), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_CRC_Configure(emu, config, nullptr, 0), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_IF_Available(emu, 0, buffer, 32), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_IF_Read(emu, 0, 0x82, buffer, 32), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_DP_SetCaptureState(emu, 0, 0, 1), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_ARC_Control(emu, 0, 0, 0), VKVX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(VKVX_SetTerminalSink(emu, nullptr), VKVX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(VKVX_CloseDevice(emu), 0);
}

}  // namespace
