/*
 * Drives a JTAG chain bit by bit through the emulated cable byte: clock() writes TCK low-high-low
 * around the current TMS and TDI bits and steps the tracked TAP state with kNext, so every
 * navigation helper relies on state_ matching the chain. program() parses the chain text into
 * chain_, verifies the chain, then for each device marked 'P' loads CONFIGURE, streams the image
 * and checks CONF_DONE, and runs start-up if any device was configured. Each TDO read makes the IO
 * layer send its pending clocks. A failed channel is checked between steps and ends program() with
 * -1.
 */
#include "ftdi/jtag/JtagEngine.h"

#include "ftdi/jtag/DeviceTable.h"

namespace vkvx::jtag {

namespace {

// IEEE 1149.1 transitions: [state][tms].
constexpr TapState kNext[16][2] = {
    {RUN_IDLE, RESET},         // RESET
    {RUN_IDLE, SELECT_DR},     // RUN_IDLE
    {CAPTURE_IR, RESET},       // SELECT_IR
    {SHIFT_IR, EXIT1_IR},      // CAPTURE_IR
    {SHIFT_IR, EXIT1_IR},      // SHIFT_IR
    {PAUSE_IR, UPDATE_IR},     // EXIT1_IR
    {PAUSE_IR, EXIT2_IR},      // PAUSE_IR
    {SHIFT_IR, UPDATE_IR},     // EXIT2_IR
    {RUN_IDLE, SELECT_DR},     // UPDATE_IR
    {CAPTURE_DR, SELECT_IR},   // SELECT_DR
    {SHIFT_DR, EXIT1_DR},      // CAPTURE_DR
    {SHIFT_DR, EXIT1_DR},      // SHIFT_DR
    {PAUSE_DR, UPDATE_DR},     // EXIT1_DR
    {PAUSE_DR, EXIT2_DR},      // PAUSE_DR
    {SHIFT_DR, UPDATE_DR},     // EXIT2_DR
    {RUN_IDLE, SELECT_DR},     // UPDATE_DR
};

const char* const kNames[16] = {"RESET",    "RUN/IDLE", "SELECT_IR", "CAPTURE_IR", "SHIFT_IR",  "EXIT1_IR",
                                "PAUSE_IR", "EXIT2_IR", "UPDATE_IR", "SELECT_DR",  "CAPTURE_DR", "SHIFT_DR",
                                "EXIT1_DR", "PAUSE_DR", "EXIT2_DR",  "UPDATE_DR"};

}  // namespace

// Any value outside 0..15, negative ones included, gets the fallback name instead of indexing
// kNames.
const char* tapStateName(int state) { return state >= 0 && state < 16 ? kNames[state] : "UNDEFINE"; }

// Masking with 15 keeps any value inside the table.
TapState nextTapState(TapState state, bool tms) { return kNext[state & 15][tms ? 1 : 0]; }

// Two closed identifier ranges; configureDevice starts the image at kSkippedImageBytes for them.
bool skipsImageHeader(uint32_t idcode)
{
    return (idcode >= 0x02080001 && idcode <= 0x02085FFF) || (idcode >= 0x020B10DD && idcode <= 0x020B60DD);
}

// Only the pointers are kept, so the chain text and image buffers, like io and messages, must
// outlive the engine; both streams start at position 0.
JtagEngine::JtagEngine(JtagEngineIO& io, const uint8_t* chain, size_t chainSize, const uint8_t* image,
                       size_t imageSize, JtagMessages& messages)
    : io_(io), messages_(messages), image_{image, imageSize, 0}, chainText_{chain, chainSize, 0}
{
}

JtagEngine::~JtagEngine() = default;

// ---- bit level ----------------------------------------------------------------

void JtagEngine::clock(bool tms)
{
    // Clears TCK and TMS, keeps TDI (bit 6) and sets TMS from tms; of the three writes only the
    // TCK-high one becomes a clock command.
    port_ = static_cast<uint8_t>((port_ & ~0x03) | (tms ? 0x02 : 0x00));
    io_.writePort(port_);
    io_.writePort(static_cast<uint8_t>(port_ | 0x01));
    io_.writePort(port_);
    // The state is advanced in software because it is never read back; the helpers below pick
    // their TMS sequences from state_.
    state_ = kNext[state_][tms ? 1 : 0];
}

void JtagEngine::clocks(int n, bool tms)
{
    for (int i = 0; i < n; ++i) {
        clock(tms);
    }
}

// The IO layer reports TDO 1 as a status byte with bit 7 clear, hence the inverted test; the read
// also sends the pending clocks.
bool JtagEngine::tdo() { return (io_.readPort() & 0x80) == 0; }

// Shifts n bits of value, least significant first (bits above 63 are 0),
// the last with lastTms; with read, returns the TDO bits in the same order.
// Bits beyond 63 that read 1 set *extraOnes.
uint64_t JtagEngine::shiftBits(uint64_t value, uint32_t n, bool lastTms, bool read, bool* extraOnes)
{
    uint64_t result = 0;
    for (uint32_t i = 0; i < n; ++i) {
        setTdi(i < 64 && ((value >> i) & 1));
        // TMS goes high only with the last bit, so the TAP leaves the shift state exactly on it: n
        // = 10 with lastTms gives nine TMS-0 clocks and one TMS-1 clock.
        clock(lastTms && i + 1 == n);
        // Each tdo() call sends the IO batch, so a read shift costs one write and read per bit.
        if (read && tdo()) {
            if (i < 64) {
                result |= uint64_t{1} << i;
            } else if (extraOnes) {
                *extraOnes = true;
            }
        }
    }
    return result;
}

void JtagEngine::shiftImage()
{
    // A missing, empty or used-up image is reported as end of file and no clock is sent.
    if (!image_.data || image_.length == 0 || image_.position >= image_.length) {
        messages_.error("Error: End of file could not be located!\n");
        return;
    }
    // The channel failure is checked once per byte, so at most eight more clocks are queued after
    // it.
    for (size_t i = image_.position; i < image_.length && !io_.failed(); ++i) {
        unsigned byte = image_.data[i];
        // Least significant bit first, each with TMS 0 so the TAP stays in SHIFT_DR.
        for (int bit = 0; bit < 8; ++bit) {
            setTdi(byte & 1);
            byte >>= 1;
            clock(false);
        }
    }
    // Marks the image used up even when the loop stopped early on a failure.
    image_.position = image_.length;
}

// ---- TAP navigation -------------------------------------------------------------

void JtagEngine::toRunIdle()
{
    // From UPDATE_IR or UPDATE_DR one TMS-0 clock reaches RUN/IDLE; from any other state five
    // TMS-1 clocks reach RESET first.
    if (state_ != UPDATE_IR && state_ != UPDATE_DR) {
        clocks(5, true);
    }
    clock(false);
}

void JtagEngine::toShiftDr()
{
    // UPDATE to SELECT_DR, CAPTURE_DR, SHIFT_DR.
    if (state_ == UPDATE_IR || state_ == UPDATE_DR) {
        clock(true);
        clock(false);
        clock(false);
    } else if (state_ == RESET || state_ == RUN_IDLE) {
        clock(false);
        clock(false);
        clock(true);
        clock(false);
        clock(false);
    }
}

void JtagEngine::leaveShiftDr()
{
    // EXIT1_DR then UPDATE_DR, so toRunIdle and toShiftDr can take their short paths afterwards.
    if (state_ == SHIFT_DR) {
        clock(true);
        clock(true);
    }
}


void JtagEngine::loadInstruction(int k, uint32_t instruction)
{
    // Other states go through toRunIdle so the fixed sequence below starts from RESET or RUN/IDLE.
    if (state_ != RESET && state_ != RUN_IDLE) {
        toRunIdle();
    }
    // TMS 0,1,1,0,0 walks RUN/IDLE, SELECT_DR, SELECT_IR, CAPTURE_IR, SHIFT_IR; from RESET the
    // first clock moves to RUN/IDLE.
    clock(false);
    clock(true);
    clock(true);
    clock(false);
    clock(false);
    // Device count is nearest TDO, so its bits go first; device 1's last
    // bit leaves SHIFT_IR.
    for (int d = chain_.count; d >= 1; --d) {
        // Every device but k gets BYPASS: with three devices and k = 2, devices 3 and 1 receive
        // kInstructionBypass.
        const uint32_t value = d == k ? instruction : kInstructionBypass;
        shiftBits(value, chain_.devices[d - 1].irLength, d == 1, false, nullptr);
    }
    // EXIT1_IR to UPDATE_IR; callers continue from UPDATE_IR.
    clock(true);  // UPDATE_IR
}

bool JtagEngine::loadInstructionAll(uint32_t instruction)
{
    if (state_ != RESET && state_ != RUN_IDLE) {
        toRunIdle();
    }
    clock(false);
    clock(true);
    clock(true);
    clock(false);
    clock(false);
    // Only the first mismatch is reported, but every device is still shifted so the TAP ends in
    // UPDATE_IR.
    bool good = true;
    for (int d = 1; d <= chain_.count; ++d) {
        bool extraOnes = false;
        // The bits shifted out of each device are compared with the captured pattern; the last
        // device's final bit leaves SHIFT_IR.
        const uint64_t out =
            shiftBits(instruction, chain_.devices[d - 1].irLength, d == chain_.count, true, &extraOnes);
        // Bits read over a failed channel mean nothing: the failure is the
        // channel's, reported by the player.
        if (good && (out != kCapturedInstruction || extraOnes) && !io_.failed()) {
            messages_.errorf("Error: JTAG chain broken! Error: Bits unloaded: 0x%X\n", static_cast<unsigned>(out));
            good = false;
        }
    }
    clock(true);  // UPDATE_IR
    return good;
}

// ---- the procedures ---------------------------------------------------------------

bool JtagEngine::verifyChain()
{
    // Five TMS-1 clocks put the TAP in RESET from any state.
    clocks(5, true);
    if (!loadInstructionAll(kInstructionBypass)) {
        return false;
    }
    // Through the bypass registers (each captured 0) the pattern comes out
    // delayed by one bit per device.
    toShiftDr();
    // count zeros from the bypass registers come first, then the 8 pattern bits: with 2 devices
    // the 10 bits read 0x154, and dropping two zero bits gives 0x55.
    uint64_t bits = shiftBits(0x55, static_cast<uint32_t>(chain_.count) + 8, false, true, nullptr);
    // Strips at most count low zero bits; each extra device leaves one more zero, so bits then
    // differs from 0x55.
    for (int skipped = 0; skipped < chain_.count && (bits & 1) == 0; ++skipped) {
        bits >>= 1;
    }
    if (io_.failed()) {
        return false;
    }
    if (bits != 0x55) {
        messages_.error("Error: JTAG chain broken or #device in chain unmatch!\n");
        return false;
    }
    leaveShiftDr();
    // Every device gets IDCODE, so the data path is read as one 32-bit field per device.
    loadInstructionAll(kInstructionIdcode);
    toShiftDr();
    bool good = true;
    // The device nearest TDO (number count) shifts out first; rows with identifier 0 are not
    // compared.
    for (int d = chain_.count; d >= 1; --d) {
        const uint32_t id = static_cast<uint32_t>(shiftBits(0, 32, false, true, nullptr));
        const uint32_t expected = chain_.devices[d - 1].idcode;
        if (expected != 0 && expected != id && !io_.failed()) {
            messages_.errorf("Error: Expected 0x%X but detected 0x%X!\n", expected, id);
            good = false;
        }
    }
    leaveShiftDr();
    toRunIdle();
    // A channel failure makes the check fail even when no mismatch was reported.
    return good && !io_.failed();
}

void JtagEngine::configureDevice(int k)
{
    const JtagDeviceRecord& device = chain_.devices[k - 1];
    // A bypass-only device gets BYPASS and no data.
    if (device.idcode == 0) {
        loadInstruction(k, kInstructionBypass);
        return;
    }
    loadInstruction(k, kInstructionConfigure);
    // TDI is held at 1 for the lead-in; this TCK-low write queues no clock.
    setTdi(true);
    io_.writePort(port_);
    toShiftDr();
    // Lead-in of the family of the part named last, e.g. 3181 clocks for the Cyclone III group; an
    // out-of-range family gets the first group's 30.
    clocks(static_cast<int>(familyLeadIn(chain_.family)), false);
    // Devices in the skip ranges start 44 bytes into the image, others at byte 0.
    image_.position = skipsImageHeader(device.idcode) ? kSkippedImageBytes : 0;
    shiftImage();
    setTdi(true);
    // 128 clocks with TDI 1 follow the last image bit.
    clocks(128, false);
    leaveShiftDr();
    toRunIdle();
}

bool JtagEngine::statusCheck(int k)
{
    const JtagDeviceRecord& device = chain_.devices[k - 1];
    loadInstruction(k, kInstructionStatusCheck);
    toShiftDr();
    // CONF_DONE's cell lies (pins - position) * 3 + 1 cells from the TDO end
    // of device k's boundary-scan register, behind one bypass bit for each
    // device between it and TDO.
    int64_t n = (static_cast<int64_t>(device.pins) - static_cast<int64_t>(device.confDone)) * 3 - k + chain_.count + 1;
    if (n < 0) {
        n = 0;
    }
    setTdi(false);
    for (int64_t i = 0; i < n; ++i) {
        clock(false);
    }
    // One more clock, then TDO is read and returned as the CONF_DONE level.
    clock(false);
    const bool confDone = tdo();
    leaveShiftDr();
    toRunIdle();
    return confDone;
}

void JtagEngine::startUp()
{
    // Every device, marked or not, gets START-UP in turn with 200 idle clocks, then five TMS-1
    // clocks park the TAP in RESET before the next one.
    for (int k = 1; k <= chain_.count; ++k) {
        loadInstruction(k, kInstructionStartUp);
        toRunIdle();
        clocks(200, false);
        clocks(5, true);
    }
    startedUp_ = true;
}

int32_t JtagEngine::parseChain()
{
    chainText_.position = 0;
    return parseChainDescription(reinterpret_cast<const char*>(chainText_.data), chainText_.length, chain_,
                                 messages_);
}

int32_t JtagEngine::program()
{
    // Cleared first so the accessors reflect only this run, even when it stops early.
    configured_ = 0;
    startedUp_ = false;
    const int32_t n = parseChain();
    if (n < 0) {
        messages_.errorf("Error: More than %d devices in the JTAG chain!\n", kMaxJtagDevices);
        return -1;
    }
    // No device found: returns -1 without a message of its own.
    if (n == 0) {
        return -1;
    }
    for (int d = 1; d <= chain_.count; ++d) {
        // A zero length would shift no instruction bits for that device, so it is refused before
        // any clock.
        if (chain_.devices[d - 1].irLength == 0) {
            messages_.errorf("Error: JTAG instruction length of device #%d NOT specified!\n", d);
            return -1;
        }
    }
    if (!verifyChain()) {
        return -1;
    }
    int unconfigured = 0;
    for (int k = 1; k <= chain_.count && !io_.failed(); ++k) {
        if (chain_.devices[k - 1].action != 'P') {
            continue;
        }
        bool done = false;
        // Up to kConfigureTries full configurations; a channel failure stops retrying at once.
        for (int attempt = 0; attempt < kConfigureTries && !done && !io_.failed(); ++attempt) {
            image_.position = 0;
            configureDevice(k);
            done = statusCheck(k);
        }
        if (done) {
            ++configured_;
        } else if (!io_.failed()) {
            // Reported as a failure: the instrument would otherwise open with
            // an FPGA that does not run.
            messages_.errorf("Error: CONF_DONE of device #%d still low after %d tries!\n", k, kConfigureTries);
            ++unconfigured;
        }
    }
    // Any channel failure returns -1 before start-up.
    if (io_.failed()) {
        return -1;
    }
    // Start-up runs when at least one device was configured even if another failed; the result is
    // still -1 then.
    if (configured_ > 0) {
        startUp();
    }
    return unconfigured == 0 ? 0 : -1;
}

}  // namespace vkvx::jtag
