// Enumeration of the FTDI instruments of one kind and discovery of their
// sync-cable chains.
//
// Each instrument's control channel runs in MPSSE mode; the sync cable joins
// one instrument's sync output (high byte pin 6) to another's sync input
// (high byte pin 5).  Discovery releases every output, then walks from each
// chain head (pin 4 high) to the instrument driving its input, found by
// driving each candidate's output low and high and watching the input, and
// on to that one's driver, until an instrument has no driver.  The head is
// reported as the master; the others become its slaves, listed through
// NextSlave.
//
// The slave records.  The records a caller receives point (NextSlave) at
// slave records the library owns.  Those are never freed, so that a record
// a caller still holds from an earlier enumeration never dangles; instead
// they are interned: a slave record is kept once per content (type,
// description, serial, revision, slave count and its own NextSlave link),
// and a later enumeration that finds the same chain reuses the same records.
// Repeated enumerations of a bench therefore add nothing, and the store
// grows only with chain configurations never seen before in the process.
#include "device/FtdiChains.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "device/FtdiRegisters.h"
#include "log/Log.h"
#include "transport/ftdi/D2xx.h"

namespace vkvx::ftdi {

namespace {

// MPSSE commands on the control channel.
constexpr uint8_t kReadLowPins = 0x81;
constexpr uint8_t kReadHighPins = 0x83;
constexpr uint8_t kRelease[3] = {0x82, 0x00, 0x00};     // every high byte pin an input
constexpr uint8_t kDriveLow[3] = {0x82, 0x00, 0x40};    // sync output driven low
constexpr uint8_t kDriveHigh[3] = {0x82, 0x40, 0x40};   // sync output driven high
constexpr uint8_t kRoleMaster[3] = {0x80, 0x80, 0x80};  // role pin (low byte bit 7) high
constexpr uint8_t kRoleSlave[3] = {0x80, 0x00, 0x80};   // role pin low

// High byte pins.
constexpr uint8_t kChainHeadPin = 0x10;
constexpr uint8_t kSyncInputPin = 0x20;

// One instrument opened for discovery.
struct Entry {
    VKVX_DEVICE_INFO info;
    FT_HANDLE control = nullptr;
    bool inChain = false;
};

std::string controlSerial(const char* serial)
{
    std::string s(serial);
    if (!s.empty()) s.back() = 'B';
    return s;
}

void closeAll(std::vector<Entry>& entries)
{
    for (Entry& e : entries) {
        if (e.control) {
            FT_Close(e.control);
            e.control = nullptr;
        }
    }
}

// Writes one 3-byte pin command; a failed or short write is logged and
// otherwise ignored.
void setSync(FT_HANDLE control, const uint8_t (&command)[3])
{
    DWORD written = 0;
    const FT_STATUS st = FT_Write(control, const_cast<uint8_t*>(command), 3, &written);
    if (st != FT_OK || written != 3) {
        VKVX_LOG(log::Warning, "USB_VX1::SetSync: %u != %u, res %u", 3u, unsigned(written), unsigned(st));
    }
}

// Reads the high byte pins.  A failed or short exchange is logged; the byte
// then reads as 0 (no chain head, no sync input).
uint8_t getSync(FT_HANDLE control)
{
    uint8_t command = kReadHighPins;
    DWORD sent = 0;
    FT_STATUS st = FT_Write(control, &command, 1, &sent);
    uint8_t status = 0;
    DWORD got = 0;
    if (st == FT_OK && sent == 1) {
        st = FT_Read(control, &status, 1, &got);
    }
    if (st != FT_OK || sent != 1 || got != 1) {
        VKVX_LOG(log::Warning, "USB_VX1::GetSync: 1 != %u sent %u, res %u", unsigned(got), unsigned(sent),
                 unsigned(st));
        if (got != 1) status = 0;
    }
    return status;
}

// A record whose every byte is defined, so that records compare by content.
VKVX_DEVICE_INFO blankRecord()
{
    VKVX_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// The FTDI device list of one model: the data channels whose description
// starts with the model string.
std::vector<VKVX_DEVICE_INFO> deviceList(const char* model)
{
    std::vector<VKVX_DEVICE_INFO> list;
    DWORD count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) {
        VKVX_LOG(log::Warning, "VKVX_ERROR_ENUMERATION_ERROR (2)");
        return list;
    }
    if (count == 0) return list;
    std::unique_ptr<FT_DEVICE_LIST_INFO_NODE[]> nodes(new (std::nothrow) FT_DEVICE_LIST_INFO_NODE[count]);
    if (!nodes) {
        VKVX_LOG(log::Error, "EnumDevices VKVX_ERROR_OUT_OF_MEMORY");
        return list;
    }
    DWORD listed = count;
    const FT_STATUS st = FT_GetDeviceInfoList(nodes.get(), &listed);
    if (st != FT_OK) {
        VKVX_LOG(log::Error, "VKVX_ERROR_ENUMERATION_ERROR (1), st = %i, cnt = %i", int(st), int(listed));
        return list;
    }
    if (listed > count) listed = count;
    const size_t modelLength = std::strlen(model);
    for (DWORD i = 0; i < listed; ++i) {
        const FT_DEVICE_LIST_INFO_NODE& n = nodes[i];
        const size_t descLength = strnlen(n.Description, sizeof n.Description);
        if (descLength < modelLength || std::memcmp(n.Description, model, modelLength) != 0) continue;
        VKVX_DEVICE_INFO r = blankRecord();
        std::memcpy(r.Description, n.Description, descLength);  // at most 64 of 65
        std::memcpy(r.SerialNumber, n.SerialNumber, strnlen(n.SerialNumber, sizeof n.SerialNumber));
        r.Revision = 255;
        VKVX_LOG(log::Info, "Found device '%s' '%s'", r.Description, r.SerialNumber);
        list.push_back(r);
    }
    return list;
}

// Opens every listed instrument for discovery: data channel checked free,
// control channel open, synchronised and configured, revision read.  An
// instrument whose data channel does not open is left out.  0, -16 or -17
// (every control channel closed again on failure).
int32_t initUsbDevices(const std::vector<VKVX_DEVICE_INFO>& list, uint32_t type, std::vector<Entry>* out)
{
    std::vector<Entry>& entries = *out;
    for (const VKVX_DEVICE_INFO& listed : list) {
        Entry e;
        e.info = listed;
        e.info.DeviceType = type;
        FT_HANDLE data = nullptr;
        if (FT_OpenEx(e.info.SerialNumber, FT_OPEN_BY_SERIAL_NUMBER, &data) != FT_OK || !data) {
            continue;  // held by another program: not ours to enumerate
        }
        FT_SetBitMode(data, 0, FT_BITMODE_RESET);
        FT_SetBitMode(data, 0, FT_BITMODE_MPSSE);
        FT_Close(data);

        std::string bSerial = controlSerial(e.info.SerialNumber);
        if (FT_OpenEx(bSerial.data(), FT_OPEN_BY_SERIAL_NUMBER, &e.control) != FT_OK || !e.control) {
            e.control = nullptr;
            closeAll(entries);
            VKVX_LOG(log::Warning, "VKVX_DEVICE InitUsbDevices %s", bSerial.c_str());
            return VKVX_ERROR_OPEN_FAILED;
        }
        entries.push_back(e);
        Entry& opened = entries.back();
        if (resetAndSynchDevice(opened.control) != 0 || configureFtdiPort(opened.control) != FT_OK) {
            closeAll(entries);
            return VKVX_ERROR_CONFIGURATION;
        }
        // The revision straps on low byte pins 4..6.  An engine that does
        // not answer has not really been synchronised: guessing revision 0
        // would select another instrument generation's firmware.
        uint8_t command = kReadLowPins;
        uint8_t pins = 0;
        DWORD sent = 0, got = 0;
        if (FT_Write(opened.control, &command, 1, &sent) != FT_OK || sent != 1 ||
            FT_Read(opened.control, &pins, 1, &got) != FT_OK || got != 1) {
            closeAll(entries);
            return VKVX_ERROR_CONFIGURATION;
        }
        opened.info.Revision = uint8_t((pins >> 4) & 7);
    }
    return 0;
}

// The interned slave records (see the file comment).  Only ever grows by
// records of a content not seen before; never frees, so pointers handed out
// stay valid until the process ends.
class SlaveRecords {
public:
    const VKVX_DEVICE_INFO* intern(const VKVX_DEVICE_INFO& r)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const VKVX_DEVICE_INFO& kept : records_) {
            if (std::memcmp(&kept, &r, sizeof r) == 0) return &kept;
        }
        records_.push_back(r);
        return &records_.back();
    }

private:
    std::mutex lock_;
    std::deque<VKVX_DEVICE_INFO> records_;  // a deque never moves its elements
};

SlaveRecords& slaveRecords()
{
    // Never destroyed: a caller's record may still point here at exit.
    static SlaveRecords* store = new SlaveRecords;
    return *store;
}

// The entry whose sync output drives c's sync input: its index, -1 when
// none, -2 when c drives itself (a cable fault).
int findDriver(std::vector<Entry>& entries, size_t c)
{
    if ((getSync(entries[c].control) & kSyncInputPin) == 0) return -1;
    for (size_t m = 0; m < entries.size(); ++m) {
        setSync(entries[m].control, kDriveLow);
        const uint8_t a = getSync(entries[c].control);
        setSync(entries[m].control, kDriveHigh);
        const uint8_t b = getSync(entries[c].control);
        setSync(entries[m].control, kRelease);
        VKVX_LOG(log::Info, "Find my master test: %s %x %x", entries[m].info.SerialNumber, unsigned(a & 0x20),
                 unsigned(b & 0x20));
        if (((a ^ b) & kSyncInputPin) != 0) {
            if (m == c) {
                VKVX_LOG(log::Error, "Syn cable error: the device controls itself: %s %x %x",
                         entries[m].info.SerialNumber, unsigned(a & 0x20), unsigned(b & 0x20));
                return -2;
            }
            return int(m);
        }
    }
    return -1;
}

// Links the chain's members behind its head through interned slave records
// and sets them to slave.
void recordChain(std::vector<Entry>& entries, const std::vector<size_t>& chain)
{
    VKVX_DEVICE_INFO& head = entries[chain[0]].info;
    head.NextSlave = nullptr;
    // In chain order: the messages and the role of each member.
    for (size_t i = 1; i < chain.size(); ++i) {
        const char* previous = entries[chain[i - 1]].info.SerialNumber;
        VKVX_LOG(log::Info, "%s has a slave %s", previous, entries[chain[i]].info.SerialNumber);
        setSync(entries[chain[i]].control, kRoleSlave);
    }
    // The records from the last member back, so that each record's link is
    // known when it is interned.
    const VKVX_DEVICE_INFO* next = nullptr;
    for (size_t i = chain.size() - 1; i >= 1; --i) {
        const VKVX_DEVICE_INFO& member = entries[chain[i]].info;
        VKVX_DEVICE_INFO copy = blankRecord();
        copy.DeviceType = member.DeviceType;
        std::memcpy(copy.Description, member.Description, sizeof copy.Description);
        std::memcpy(copy.SerialNumber, member.SerialNumber, sizeof copy.SerialNumber);
        copy.Revision = member.Revision;
        copy.SlaveCount = 0;
        copy.NextSlave = const_cast<VKVX_DEVICE_INFO*>(next);
        next = slaveRecords().intern(copy);
    }
    head.NextSlave = const_cast<VKVX_DEVICE_INFO*>(next);
}

// Finds the chains: writes at most capacity head records and returns the
// number of chains, or -30.
int32_t discoverChains(std::vector<Entry>& entries, VKVX_DEVICE_INFO* records, int32_t capacity)
{
    for (Entry& e : entries) setSync(e.control, kRelease);
    int32_t chains = 0;
    for (size_t h = 0; h < entries.size(); ++h) {
        Entry& head = entries[h];
        const uint8_t status = getSync(head.control);
        VKVX_LOG(log::Info, "Master discovery: %s %s %x", head.info.Description, head.info.SerialNumber,
                 unsigned(status));
        if ((status & kChainHeadPin) == 0) continue;
        std::vector<size_t> chain{h};
        head.inChain = true;
        VKVX_LOG(log::Info, "Terminal slave %s %s %x", head.info.Description, head.info.SerialNumber,
                 unsigned(status));
        head.info.SlaveCount = -1;  // being visited
        size_t c = h;
        for (;;) {
            const int m = findDriver(entries, c);
            if (m == -2) return VKVX_ERROR_SYNC_CABLE;
            if (m < 0) break;
            Entry& driver = entries[size_t(m)];
            driver.inChain = true;
            VKVX_LOG(log::Info, "Slave's master %s %s", driver.info.Description, driver.info.SerialNumber);
            // A driver already in this chain closes a circle (through the
            // head or further on); following it would never end.
            bool circle = false;
            for (size_t member : chain) circle = circle || member == size_t(m);
            chain.push_back(size_t(m));
            if (circle || driver.info.SlaveCount < 0) {
                VKVX_LOG(log::Warning, "The device %s %s is in a loop", driver.info.Description,
                         driver.info.SerialNumber);
                head.info.SlaveCount = 0;
                return VKVX_ERROR_SYNC_CABLE;
            }
            c = size_t(m);
        }
        head.info.SlaveCount = 0;
        if (chain.size() > 1) recordChain(entries, chain);
        head.info.SlaveCount = int32_t(chain.size() - 1);
        if (records && chains < capacity) {
            records[chains] = head.info;
            setSync(head.control, kRoleMaster);
        }
        ++chains;
    }
    for (const Entry& e : entries) {
        if (!e.inChain) {
            VKVX_LOG(log::Warning, "Error: doesn't belong to a chain: %s %s", e.info.Description,
                     e.info.SerialNumber);
            return VKVX_ERROR_SYNC_CABLE;
        }
    }
    return chains;
}

}  // namespace

int32_t enumerateInstruments(const char* model, uint32_t type, VKVX_DEVICE_INFO* records, int32_t capacity)
{
    if (!model) return VKVX_ERROR_INVALID_PARAMETER;
    if (capacity < 0) capacity = 0;
    std::vector<Entry> entries;
    const int32_t opened = initUsbDevices(deviceList(model), type, &entries);
    if (opened < 0) {
        VKVX_LOG(log::Error, "%s: InitUsbDevices error %i", model, opened);
        return opened;
    }
    if (entries.size() == 1) {
        VKVX_LOG(log::Info, "%s: a single device, skipping master-slave check", model);
        if (records && capacity >= 1) {
            records[0] = entries[0].info;
            setSync(entries[0].control, kRoleMaster);
        }
        closeAll(entries);
        return 1;
    }
    const int32_t room = capacity < int32_t(entries.size()) ? capacity : int32_t(entries.size());
    const int32_t chains = discoverChains(entries, records, room);
    closeAll(entries);
    if (chains < 0) {
        VKVX_LOG(log::Warning, "Master detection error %i", chains);
        return chains;
    }
    if (records) {
        for (int32_t i = 0; i < chains; ++i) {
            if (i < room) {
                VKVX_LOG(log::Info, "Master %s has %i slaves", records[i].SerialNumber, int(records[i].SlaveCount));
            } else {
                VKVX_LOG(log::Info, "There might be more devices...");
            }
        }
    }
    return chains;
}

}  // namespace vkvx::ftdi
