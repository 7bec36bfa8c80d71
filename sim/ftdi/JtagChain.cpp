/*
 * Simulates a JTAG chain of FPGAs one clock at a time. JtagChain::clock samples every FPGA's TDO,
 * then clocks each TAP with the shared TMS and the previous part's old TDO as its TDI, and returns
 * the last part's TDO. Each Fpga steps the IEEE 1149.1 state machine and loads its data register
 * on capture. While CONFIGURE is the current instruction it feeds each shifted bit to a receiver
 * that hunts for the sync word, collects the stream, checks its length, CRC and target IDCODE, and
 * on success raises CONF_DONE. A part counts as started once CONF_DONE holds and 128 Run-Test/Idle
 * clocks have passed under STARTUP.
 */
#include "ftdi/JtagChain.h"

#include <stdexcept>

namespace vkvx::sim::ftdi {

namespace {

// The parts the model knows: JTAG identifier, boundary-scan pins, CONF_DONE
// pin position (from the vendor's published JTAG data).
struct SimPart {
    const char* name;
    uint32_t idcode;
    uint32_t pins;
    uint32_t confDone;
};

const SimPart kParts[] = {
    {"EP1K10F256", 0x110100DD, 146, 146}, {"EP1C20F324", 0x020840DD, 310, 197},
    {"EP2C35F484", 0x020B40DD, 483, 296}, {"EP3C25F324", 0x020F30DD, 244, 149},
    {"EP4CE6E22", 0x020F10DD, 201, 126},  {"5AGXMB7G6F40", 0x02A060DD, 720, 714},
};

// Exact, case-sensitive lookup by name; an unknown part gives null.
const SimPart* findPart(const std::string& name)
{
    for (const SimPart& p : kParts) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

// The values index the rows of kNext, so this order must not change.
enum State : uint8_t {
    RESET, RUN_IDLE, SELECT_IR, CAPTURE_IR, SHIFT_IR, EXIT1_IR, PAUSE_IR, EXIT2_IR, UPDATE_IR,
    SELECT_DR, CAPTURE_DR, SHIFT_DR, EXIT1_DR, PAUSE_DR, EXIT2_DR, UPDATE_DR,
};

// IEEE 1149.1 TAP controller: [state][tms].
constexpr State kNext[16][2] = {
    {RUN_IDLE, RESET},     {RUN_IDLE, SELECT_DR},  {CAPTURE_IR, RESET},   {SHIFT_IR, EXIT1_IR},
    {SHIFT_IR, EXIT1_IR},  {PAUSE_IR, UPDATE_IR},  {PAUSE_IR, EXIT2_IR},  {SHIFT_IR, UPDATE_IR},
    {RUN_IDLE, SELECT_DR}, {CAPTURE_DR, SELECT_IR}, {SHIFT_DR, EXIT1_DR}, {SHIFT_DR, EXIT1_DR},
    {PAUSE_DR, UPDATE_DR}, {PAUSE_DR, EXIT2_DR},   {SHIFT_DR, UPDATE_DR}, {RUN_IDLE, SELECT_DR},
};

// Instruction register width: a shifted instruction enters at bit 9 and takes 10 clocks.
constexpr uint32_t kIrLength = 10;
constexpr uint32_t kIrCapture = 0x155;
constexpr uint32_t kConfigure = 0x002;
constexpr uint32_t kStartUp = 0x003;
constexpr uint32_t kStatusCheck = 0x004;
constexpr uint32_t kIdcode = 0x006;
// Run-Test/Idle clocks under STARTUP before the part counts as started.
constexpr int kStartUpClocks = 128;
constexpr uint64_t kSyncWord = 0x2B5AE10F933CD56Aull;  // 6A D5 3C 93 0F E1 5A 2B, first byte lowest
constexpr size_t kStreamHeader = 20;                    // sync, identifier, JTAG identifier, length
// 16 MiB, the largest length a stream header may give.
constexpr uint32_t kLongestStream = 16u << 20;

struct CrcTable {
    uint32_t entries[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int b = 0; b < 8; ++b) {
                // Reflected table: each entry is i run through eight shift-and-xor steps; 0u - (c
                // & 1) is all ones when the low bit is set, so the polynomial is applied without a
                // branch.
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            entries[i] = c;
        }
    }
};

// CRC-32 of IEEE 802.3.
uint32_t crc32(const uint8_t* p, size_t n)
{
    // Built once, on the first use; C++ makes this static initialisation thread-safe.
    static const CrcTable table;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc = table.entries[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

// Little-endian read of 4 bytes: bytes 01 02 03 04 give 0x04030201.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// One TAP of the chain: state_, ir_ and the ring dr_ model the JTAG side, and the receiver fields
// gather a configuration stream.
class JtagChain::Fpga {
public:
    Fpga(const SimPart& part, uint32_t idcode, bool neverConfDone)
        : part_(part), idcode_(idcode), neverConfDone_(neverConfDone),
          // Cyclone and Cyclone II take the stream without the file header.
          rawStream_((part.idcode >= 0x02080001 && part.idcode <= 0x02085FFF) ||
                     (part.idcode >= 0x020B10DD && part.idcode <= 0x020B60DD))
    {
    }

    // TDO for this cycle: the low bit of the register being shifted; a TAP
    // outside the shift states leaves TDO to the pull-up.
    bool tdo() const
    {
        if (state_ == SHIFT_IR) {
            return irShift_ & 1;
        }
        if (state_ == SHIFT_DR) {
            // dr_ is a ring, so the bit at drHead_ is the next one out.
            return dr_[drHead_] != 0;
        }
        return true;
    }

    // Acts on the state the TAP is in before this edge and then moves on, so capture happens on
    // the clock that leaves Capture-xR and update on the one that leaves Update-xR; every clock
    // spent in Test-Logic-Reset reloads IDCODE as the instruction.
    void edge(bool tms, bool tdi)
    {
        switch (state_) {
        case RESET:
            ir_ = kIdcode;
            break;
        case RUN_IDLE:
            // Counts only while STARTUP is current and CONF_DONE is set; the 128th clock sets
            // started_, and the bound test keeps the counter from going past 128.
            if (ir_ == kStartUp && confDone_ && startUpClocks_ < kStartUpClocks && ++startUpClocks_ == kStartUpClocks) {
                started_ = true;
            }
            break;
        case CAPTURE_IR:
            irShift_ = kIrCapture;
            break;
        case SHIFT_IR:
            // Shifts right with TDI entering at bit 9, so after 10 clocks the first bit sent sits
            // in bit 0 and the captured value has left through TDO.
            irShift_ = (irShift_ >> 1) | (uint32_t(tdi) << (kIrLength - 1));
            break;
        case UPDATE_IR:
            update(irShift_);
            break;
        case CAPTURE_DR:
            capture();
            break;
        case SHIFT_DR:
            // A ring: the bit leaving at TDO makes room for the one entering,
            // which leaves after a full turn.
            dr_[drHead_] = tdi;
            // With the 32-bit IDCODE register, 32 shifts send the whole code out LSB first and
            // leave the 32 TDI bits in its place; in bypass the 1-bit ring delays TDI by one
            // clock.
            drHead_ = (drHead_ + 1) % dr_.size();
            if (ir_ == kConfigure) {
                receive(tdi);
            }
            break;
        default:
            break;
        }
        state_ = kNext[state_][tms ? 1 : 0];
    }

    bool confDone() const { return confDone_; }
    bool started() const { return started_ && confDone_; }
    std::string identifier() const { return started() ? identifier_ : std::string(); }
    int configurationStarts() const { return starts_; }

private:
    enum class Receiver { Hunting, Receiving, Done, Failed };

    // Every new instruction restarts the start-up count, so leaving STARTUP and coming back needs
    // another 128 clocks.
    void update(uint32_t instruction)
    {
        ir_ = instruction;
        startUpClocks_ = 0;
        if (instruction == kConfigure) {
            // A new configuration: the old one is gone.
            ++starts_;
            confDone_ = false;
            started_ = false;
            identifier_.clear();
            receiver_ = Receiver::Hunting;
            window_ = 0;
            bitsSeen_ = 0;
            seenOne_ = false;
            zeroAfterOne_ = -1;
            stream_.clear();
            byte_ = 0;
            byteBits_ = 0;
            length_ = 0;
        }
    }

    // Rewinds the ring and loads the register the instruction selects: IDCODE gives 32 bits, LSB
    // first; the status check gives three cells per boundary-scan pin with CONF_DONE in cell (pins
    // - confDone) * 3 + 1, for example (244 - 149) * 3 + 1 = 286 of 732; any other instruction
    // gives a 1-bit bypass register holding 0.
    void capture()
    {
        drHead_ = 0;
        if (ir_ == kIdcode) {
            dr_.assign(32, 0);
            for (int i = 0; i < 32; ++i) {
                dr_[i] = (idcode_ >> i) & 1;
            }
        } else if (ir_ == kStatusCheck) {
            const size_t cells = part_.pins ? size_t(part_.pins) * 3 : 1;
            dr_.assign(cells, 0);
            const size_t at = size_t(part_.pins - part_.confDone) * 3 + 1;
            if (at < cells) {
                dr_[at] = confDone_;
            }
        } else {
            dr_.assign(1, 0);
        }
    }

    // While hunting, window_ holds the last 64 bits with the oldest in bit 0, so it equals
    // kSyncWord once the sync's bytes have arrived lowest bit first. For parts that take the raw
    // stream, a 0 after the first 1 anywhere before the sync fails the load, so only zeros and
    // then ones may come first.
    void receive(bool bit)
    {
        switch (receiver_) {
        case Receiver::Hunting:
            ++bitsSeen_;
            if (bit) {
                seenOne_ = true;
            } else if (seenOne_ && zeroAfterOne_ < 0) {
                zeroAfterOne_ = int64_t(bitsSeen_ - 1);
            }
            window_ = (window_ >> 1) | (uint64_t(bit) << 63);
            if (bitsSeen_ >= 64 && window_ == kSyncWord) {
                const int64_t syncStart = int64_t(bitsSeen_ - 64);
                if (rawStream_ && zeroAfterOne_ >= 0 && zeroAfterOne_ < syncStart) {
                    receiver_ = Receiver::Failed;  // something other than the lead-in came first
                    return;
                }
                receiver_ = Receiver::Receiving;
                // The sync bytes go into stream_ as well, so header offsets and the CRC count from
                // the sync's first byte.
                for (int i = 0; i < 8; ++i) {
                    stream_.push_back(uint8_t(kSyncWord >> (8 * i)));
                }
            }
            return;
        case Receiver::Receiving:
            // Bits fill each byte LSB first.
            byte_ |= uint8_t(bit) << byteBits_;
            if (++byteBits_ == 8) {
                stream_.push_back(byte_);
                byte_ = 0;
                byteBits_ = 0;
                streamByte();
            }
            return;
        default:
            return;  // the tail after a stream (TDI held at 1) is ignored
        }
    }

    // Runs after each whole byte. At 20 bytes it reads the length at offset 16, which counts the
    // whole stream including the sync and the 4-byte CRC, so 24 is the smallest accepted. Once
    // that many bytes are in, the CRC over all but the last 4 bytes must equal the little-endian
    // value in them, and the JTAG identifier at offset 12 must be the part's table IDCODE rather
    // than the one the chain reports; the 4 characters at offset 8 then become the identifier.
    void streamByte()
    {
        if (stream_.size() == kStreamHeader) {
            length_ = le32(stream_.data() + 16);
            if (length_ < kStreamHeader + 4 || length_ > kLongestStream) {
                receiver_ = Receiver::Failed;
            } else {
                stream_.reserve(length_);
            }
            return;
        }
        if (stream_.size() < kStreamHeader || stream_.size() != length_) {
            return;
        }
        const bool crcGood = crc32(stream_.data(), length_ - 4) == le32(stream_.data() + length_ - 4);
        const bool forThisPart = le32(stream_.data() + 12) == part_.idcode;
        if (!crcGood || !forThisPart) {
            receiver_ = Receiver::Failed;
            return;
        }
        receiver_ = Receiver::Done;
        identifier_.assign(reinterpret_cast<const char*>(stream_.data() + 8), 4);
        // Swapping with an empty vector releases the buffer, which clear() would keep.
        std::vector<uint8_t>().swap(stream_);
        // With never_conf_done the stream loads but CONF_DONE stays low, so started() stays false
        // and identifier() stays empty.
        confDone_ = !neverConfDone_;
    }

    const SimPart& part_;
    const uint32_t idcode_;
    const bool neverConfDone_;
    const bool rawStream_;
    State state_ = RESET;
    uint32_t ir_ = kIdcode;
    uint32_t irShift_ = 0;
    std::vector<uint8_t> dr_ = std::vector<uint8_t>(1, 0);
    size_t drHead_ = 0;
    bool confDone_ = false;
    bool started_ = false;
    int startUpClocks_ = 0;
    int starts_ = 0;
    std::string identifier_;
    // Failed until the first CONFIGURE update, so bits shifted before it are ignored.
    Receiver receiver_ = Receiver::Failed;
    uint64_t window_ = 0;
    uint64_t bitsSeen_ = 0;
    bool seenOne_ = false;
    // Bit index of the first 0 after a 1, or -1 while there is none.
    int64_t zeroAfterOne_ = -1;
    std::vector<uint8_t> stream_;
    uint8_t byte_ = 0;
    int byteBits_ = 0;
    uint32_t length_ = 0;
};

// Builds one Fpga per named part, with the first part nearest TDI; an unknown name throws
// std::invalid_argument even though parseChain already rejects such names.
JtagChain::JtagChain(const ChainSetup& setup) : broken_(setup.broken)
{
    for (size_t i = 0; i < setup.parts.size(); ++i) {
        const SimPart* part = findPart(setup.parts[i]);
        if (!part) {
            throw std::invalid_argument("unknown FPGA part \"" + setup.parts[i] + "\"");
        }
        // A wrong IDCODE: another part number of the same maker.
        const uint32_t idcode = int(i) == setup.wrongIdcode ? part->idcode ^ 0x00001000u : part->idcode;
        fpgas_.push_back(std::make_unique<Fpga>(*part, idcode, setup.neverConfDone));
    }
    // One saved TDO per part, reused by each clock().
    outs_.resize(fpgas_.size());
}

JtagChain::~JtagChain() = default;

bool JtagChain::knownPart(const std::string& name) { return findPart(name) != nullptr; }

// Every TDO is sampled before any TAP moves, as on one shared edge, and each part then gets the
// previous part's old TDO; in bypass a bit therefore needs one clock per part to cross the chain.
// The result is the last part's TDO from before the edge. clocks_ counts every call, including
// calls on a broken or empty chain.
bool JtagChain::clock(bool tms, bool tdi)
{
    ++clocks_;
    if (broken_ || fpgas_.empty()) {
        return true;  // an open chain: TDO floats to the pull-up
    }
    const size_t n = fpgas_.size();
    for (size_t i = 0; i < n; ++i) {
        outs_[i] = fpgas_[i]->tdo();
    }
    bool in = tdi;
    for (size_t i = 0; i < n; ++i) {
        fpgas_[i]->edge(tms, in);
        in = outs_[i];
    }
    return outs_[n - 1] != 0;
}

int JtagChain::fpgaCount() const { return int(fpgas_.size()); }

// An index out of range gives an empty string here, false from confDone and 0 from
// configurationStarts; a part that has not started also gives an empty identifier.
std::string JtagChain::loadedIdentifier(int fpga) const
{
    return fpga >= 0 && fpga < fpgaCount() ? fpgas_[size_t(fpga)]->identifier() : std::string();
}

bool JtagChain::confDone(int fpga) const { return fpga >= 0 && fpga < fpgaCount() && fpgas_[size_t(fpga)]->confDone(); }

int JtagChain::configurationStarts(int fpga) const
{
    return fpga >= 0 && fpga < fpgaCount() ? fpgas_[size_t(fpga)]->configurationStarts() : 0;
}

}  // namespace vkvx::sim::ftdi
