// The D2XX function family over the FTDI backend interface (FtdiBackend.h),
// with D2XX's published semantics:
//  - a handle is valid from a successful FT_Open/FT_OpenEx to its FT_Close;
//    any other value gives FT_INVALID_HANDLE;
//  - FT_CreateDeviceInfoList takes a snapshot of the channels present, which
//    FT_GetDeviceInfoList and FT_GetDeviceInfoDetail report; a channel open
//    through this library carries its handle there;
//  - opening a channel that is absent gives FT_DEVICE_NOT_FOUND, one held by
//    another handle or program FT_DEVICE_NOT_OPENED;
//  - FT_Read returns FT_OK with fewer bytes than asked when the read time-out
//    passes; FT_Write likewise for the write time-out.
#include "transport/ftdi/D2xx.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log/Log.h"
#include "transport/ftdi/FtdiBackend.h"

namespace {

using vkvx::ftdi::FtdiBackend;
using vkvx::ftdi::FtdiChannelInfo;

// One open channel, whose address is the FT_HANDLE given to the caller. openChannel allocates it
// and FT_Close frees it.
struct Handle {
    const FtdiBackend* backend;
    void* channel;
    // The serial found in the listing after opening. It is empty when no listed channel matched,
    // and then no device-list entry shows this handle.
    std::string serial;
    std::mutex calls;  // serialises the calls on this channel
};

// g_lock is never held while waiting on a handle's calls mutex: find and FT_Close release it
// before locking calls.
std::mutex g_lock;                 // guards the two below
std::set<Handle*> g_handles;       // the open handles
// Replaced only by FT_CreateDeviceInfoList and read by FT_GetDeviceInfoList and
// FT_GetDeviceInfoDetail. FT_ListDevices and FT_Open take fresh listings instead.
std::vector<FtdiChannelInfo> g_list;  // the snapshot of FT_CreateDeviceInfoList

// The handle if it is open; its calls lock is taken by the caller.  A handle
// closed concurrently with a call on it is the caller's error (D2XX leaves
// it undefined); the set lookup only guards against values never opened or
// already closed.
Handle* find(FT_HANDLE h)
{
    // The set holds only live Handle pointers, so any other value, including a freed one, misses.
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_handles.find(static_cast<Handle*>(h));
    return it == g_handles.end() ? nullptr : *it;
}

// Collects the backend's channel records into a vector; without a backend the list is empty and
// the status is FT_OK. A failing status is passed out, but records delivered before it are kept.
std::vector<FtdiChannelInfo> listChannels(const FtdiBackend* b, FT_STATUS* status)
{
    std::vector<FtdiChannelInfo> all;
    *status = FT_OK;
    if (!b) return all;
    uint32_t st = b->list(
        b->context,
        [](void* user, const FtdiChannelInfo* info) {
            FtdiChannelInfo copy = *info;
            // Forcing a terminator into the copy keeps later strcmp and strnlen inside the arrays,
            // whatever the backend delivered.
            copy.serial[sizeof copy.serial - 1] = '\0';
            copy.description[sizeof copy.description - 1] = '\0';
            static_cast<std::vector<FtdiChannelInfo>*>(user)->push_back(copy);
        },
        &all);
    if (st != FT_OK) *status = st;
    return all;
}

// The handle of this process open on the channel with that serial, or null.
FT_HANDLE openHandleOf(const char* serial)
{
    // Callers hold g_lock. This is a linear scan of the open handles, and the first match wins.
    for (Handle* h : g_handles) {
        if (h->serial == serial) return h;
    }
    return nullptr;
}

void copyString(void* dest, const char* src, size_t room)
{
    if (!dest || room == 0) return;
    // At most room - 1 characters, always terminated.
    const size_t n = strnlen(src, room - 1);
    std::memcpy(dest, src, n);
    static_cast<char*>(dest)[n] = '\0';
}

FT_STATUS openChannel(uint32_t by, const char* key, uint32_t location, FT_HANDLE* handle)
{
    const FtdiBackend* b = vkvx::ftdi::ftdiBackend();
    if (!b) return FT_DEVICE_NOT_FOUND;
    void* channel = nullptr;
    // FT_OpenEx passes its FT_OPEN_BY_* flag straight through as by. A null key reaches the
    // backend as an empty string.
    uint32_t st = b->open(b->context, by, key ? key : "", location, &channel);
    if (st != FT_OK) return st;
    // The serial it was opened as, for the device list's handle field.
    std::string serial;
    FT_STATUS listed = FT_OK;
    // The listing runs after a successful open so the channel's serial can be recorded, matched by
    // the same key the caller opened with. With no match serial stays empty, yet the open still
    // succeeds.
    for (const FtdiChannelInfo& c : listChannels(b, &listed)) {
        if ((by == vkvx::ftdi::kBySerial && key && std::strcmp(c.serial, key) == 0) ||
            (by == vkvx::ftdi::kByDescription && key && std::strcmp(c.description, key) == 0) ||
            (by == vkvx::ftdi::kByLocation && c.location == location)) {
            serial = c.serial;
            break;
        }
    }
    // The handle joins g_handles only once fully built, so find never sees a half-made one.
    auto* h = new Handle{b, channel, serial, {}};
    std::lock_guard<std::mutex> guard(g_lock);
    g_handles.insert(h);
    *handle = h;
    return FT_OK;
}

}  // namespace

extern "C" {

// The backend is listed outside g_lock. The snapshot and count are replaced even when the listing
// reports a failure status, and that status is returned.
FT_STATUS FT_CreateDeviceInfoList(LPDWORD numDevs)
{
    if (!numDevs) return FT_INVALID_PARAMETER;
    FT_STATUS st = FT_OK;
    std::vector<FtdiChannelInfo> all = listChannels(vkvx::ftdi::ftdiBackend(), &st);
    std::lock_guard<std::mutex> guard(g_lock);
    g_list = std::move(all);
    *numDevs = DWORD(g_list.size());
    return st;
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* dest,
                                                                      LPDWORD numDevs)
{
    if (!dest || !numDevs) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(g_lock);
    // The caller sized dest from FT_CreateDeviceInfoList's count: the
    // snapshot is what it covers.
    for (size_t i = 0; i < g_list.size(); ++i) {
        const FtdiChannelInfo& c = g_list[i];
        FT_DEVICE_LIST_INFO_NODE& n = dest[i];
        // Each node is zeroed first, so the fields not set below read as zero.
        std::memset(&n, 0, sizeof n);
        // Example: an opened high-speed channel gets FT_FLAGS_OPENED | FT_FLAGS_HISPEED.
        n.Flags = (c.opened ? FT_FLAGS_OPENED : 0) | (c.highSpeed ? FT_FLAGS_HISPEED : 0);
        n.Type = c.type;
        n.ID = c.id;
        n.LocId = c.location;
        copyString(n.SerialNumber, c.serial, sizeof n.SerialNumber);
        copyString(n.Description, c.description, sizeof n.Description);
        // Null unless a handle of this process carries that serial.
        n.ftHandle = openHandleOf(c.serial);
    }
    *numDevs = DWORD(g_list.size());
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type,
                                                                        LPDWORD id, LPDWORD locId,
                                                                        LPVOID serialNumber, LPVOID description,
                                                                        FT_HANDLE* handle)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // index counts into the last snapshot, not the devices present now. Before any snapshot, every
    // index gives FT_DEVICE_NOT_FOUND.
    if (index >= g_list.size()) return FT_DEVICE_NOT_FOUND;
    const FtdiChannelInfo& c = g_list[index];
    if (flags) *flags = (c.opened ? FT_FLAGS_OPENED : 0) | (c.highSpeed ? FT_FLAGS_HISPEED : 0);
    if (type) *type = c.type;
    if (id) *id = c.id;
    if (locId) *locId = c.location;
    // Null output pointers are skipped, as above. The serial gets at most 15 characters and the
    // description at most 63, each terminated.
    copyString(serialNumber, c.serial, 16);
    copyString(description, c.description, 64);
    if (handle) *handle = openHandleOf(c.serial);
    return FT_OK;
}

// Works on a fresh listing rather than the snapshot, and fails with the listing's status.
FT_STATUS FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags)
{
    FT_STATUS st = FT_OK;
    std::vector<FtdiChannelInfo> all = listChannels(vkvx::ftdi::ftdiBackend(), &st);
    if (st != FT_OK) return st;
    // what keeps only the open-by bits. FT_LIST_NUMBER_ONLY is served before what is checked, so
    // counting needs none of them.
    const DWORD what = flags & (FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION | FT_OPEN_BY_LOCATION);
    auto field = [&](const FtdiChannelInfo& c, void* dest) {
        if (what == FT_OPEN_BY_LOCATION) {
            *static_cast<DWORD*>(dest) = c.location;
        } else {
            copyString(dest, what == FT_OPEN_BY_DESCRIPTION ? c.description : c.serial,
                       what == FT_OPEN_BY_DESCRIPTION ? 64 : 16);
        }
    };
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (!arg1) return FT_INVALID_PARAMETER;
        *static_cast<DWORD*>(arg1) = DWORD(all.size());
        return FT_OK;
    }
    if (what != FT_OPEN_BY_SERIAL_NUMBER && what != FT_OPEN_BY_DESCRIPTION && what != FT_OPEN_BY_LOCATION) {
        return FT_INVALID_PARAMETER;
    }
    if (flags & FT_LIST_BY_INDEX) {
        // arg1 holds the index (as an integer), arg2 the buffer.
        const DWORD index = DWORD(reinterpret_cast<uintptr_t>(arg1));
        if (!arg2) return FT_INVALID_PARAMETER;
        if (index >= all.size()) return FT_DEVICE_NOT_FOUND;
        field(all[index], arg2);
        return FT_OK;
    }
    if (flags & FT_LIST_ALL) {
        // arg1: an array of buffer pointers ending with a null one (or, for
        // locations, an array of DWORDs as long as the list); arg2: the count.
        if (!arg1 || !arg2) return FT_INVALID_PARAMETER;
        for (size_t i = 0; i < all.size(); ++i) {
            if (what == FT_OPEN_BY_LOCATION) {
                static_cast<DWORD*>(arg1)[i] = all[i].location;
            } else {
                void* dest = static_cast<void**>(arg1)[i];
                // A null pointer ends the string buffers early, but the count written to arg2 is
                // still the full list length.
                if (!dest) break;
                field(all[i], dest);
            }
        }
        *static_cast<DWORD*>(arg2) = DWORD(all.size());
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;
}

// *handle is cleared first so every failure leaves it null. deviceNumber indexes a fresh listing,
// and that channel is then opened by its serial number; a negative number or one past the list
// gives FT_DEVICE_NOT_FOUND.
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle)
{
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    FT_STATUS st = FT_OK;
    std::vector<FtdiChannelInfo> all = listChannels(vkvx::ftdi::ftdiBackend(), &st);
    if (deviceNumber < 0 || size_t(deviceNumber) >= all.size()) return FT_DEVICE_NOT_FOUND;
    return openChannel(vkvx::ftdi::kBySerial, all[size_t(deviceNumber)].serial, 0, handle);
}

FT_STATUS FT_OpenEx(PVOID arg, DWORD flags, FT_HANDLE* handle)
{
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (flags == FT_OPEN_BY_LOCATION) {
        // The location travels as an integer inside the pointer argument and is never
        // dereferenced.
        return openChannel(flags, nullptr, DWORD(reinterpret_cast<uintptr_t>(arg)), handle);
    }
    // Combined or unknown flags are refused before arg is read as a string.
    if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) return FT_INVALID_PARAMETER;
    if (!arg) return FT_INVALID_PARAMETER;
    return openChannel(flags, static_cast<const char*>(arg), 0, handle);
}

// Taking the handle out of g_handles first makes later calls fail with FT_INVALID_HANDLE. Waiting
// on its calls mutex then lets a call already holding it finish before the backend closes the
// channel and the handle is freed.
FT_STATUS FT_Close(FT_HANDLE handle)
{
    Handle* h = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_handles.find(static_cast<Handle*>(handle));
        if (it == g_handles.end()) return FT_INVALID_HANDLE;
        h = *it;
        g_handles.erase(it);
    }
    {
        std::lock_guard<std::mutex> calls(h->calls);
        h->backend->close(h->channel);
    }
    delete h;
    return FT_OK;
}

// Shared body for forwarding calls that need no argument check. It declares h for use in call, and
// the guard holds the calls mutex until the backend call returns.
#define VKVX_D2XX_CALL(handle, call)                     \
    Handle* h = find(handle);                            \
    if (!h) return FT_INVALID_HANDLE;                    \
    std::lock_guard<std::mutex> serialised(h->calls);    \
    return h->backend->call

FT_STATUS FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead,
                                                         LPDWORD bytesReturned)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    // Arguments are checked before the calls mutex is taken. A zero-byte read returns FT_OK
    // without reaching the backend.
    if (!bytesReturned || (!buffer && bytesToRead)) return FT_INVALID_PARAMETER;
    *bytesReturned = 0;
    if (bytesToRead == 0) return FT_OK;
    std::lock_guard<std::mutex> serialised(h->calls);
    uint32_t moved = 0;
    // Example: asked for 64 bytes, a backend reporting 80 gives 64, so the count never exceeds
    // what the caller asked for. The backend status is returned unchanged.
    FT_STATUS st = h->backend->read(h->channel, static_cast<uint8_t*>(buffer), bytesToRead, &moved);
    *bytesReturned = moved > bytesToRead ? bytesToRead : moved;
    return st;
}

FT_STATUS FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite,
                                                          LPDWORD bytesWritten)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    if (!bytesWritten || (!buffer && bytesToWrite)) return FT_INVALID_PARAMETER;
    *bytesWritten = 0;
    if (bytesToWrite == 0) return FT_OK;
    std::lock_guard<std::mutex> serialised(h->calls);
    uint32_t moved = 0;
    // The count is clamped to bytesToWrite, the same way as in FT_Read.
    FT_STATUS st = h->backend->write(h->channel, static_cast<const uint8_t*>(buffer), bytesToWrite, &moved);
    *bytesWritten = moved > bytesToWrite ? bytesToWrite : moved;
    return st;
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle)
{
    VKVX_D2XX_CALL(handle, reset(h->channel));
}

FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    // Only the RX and TX purge bits are allowed. A mask of 0 still reaches the backend.
    if (mask & ~(FT_PURGE_RX | FT_PURGE_TX)) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> serialised(h->calls);
    return h->backend->purge(h->channel, mask);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, LPDWORD rxBytes)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    if (!rxBytes) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> serialised(h->calls);
    uint32_t n = 0;
    // On failure the count reads as 0, never a partial value.
    FT_STATUS st = h->backend->queueStatus(h->channel, &n);
    *rxBytes = st == FT_OK ? n : 0;
    return st;
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, ULONG inTransferSize,
                                                                     ULONG outTransferSize)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    // The receive transfer size is a multiple of 64 bytes from 64 bytes to
    // 64 KiB; the transmit size is advisory and not checked.
    if (inTransferSize < 64 || inTransferSize > 65536 || inTransferSize % 64 != 0) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> serialised(h->calls);
    return h->backend->setUsbParameters(h->channel, inTransferSize, outTransferSize);
}

FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR eventChar,
                                                             UCHAR eventCharEnabled, UCHAR errorChar,
                                                             UCHAR errorCharEnabled)
{
    VKVX_D2XX_CALL(handle, setChars(h->channel, eventChar, eventCharEnabled, errorChar, errorCharEnabled));
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout,
                                                                ULONG writeTimeout)
{
    VKVX_D2XX_CALL(handle, setTimeouts(h->channel, readTimeout, writeTimeout));
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR latency)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    // Zero is refused; every other byte value, up to 255, goes to the backend.
    if (latency == 0) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> serialised(h->calls);
    return h->backend->setLatencyTimer(h->channel, latency);
}

FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, UCHAR* latency)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    if (!latency) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> serialised(h->calls);
    return h->backend->getLatencyTimer(h->channel, latency);
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    // Only the listed modes pass, and mask is not checked.
    switch (mode) {
    case FT_BITMODE_RESET:
    case FT_BITMODE_ASYNC_BITBANG:
    case FT_BITMODE_MPSSE:
    case FT_BITMODE_SYNC_BITBANG:
    case FT_BITMODE_MCU_HOST:
    case FT_BITMODE_FAST_SERIAL:
    case FT_BITMODE_CBUS_BITBANG:
    case FT_BITMODE_SYNC_FIFO:
        break;
    default:
        return FT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> serialised(h->calls);
    return h->backend->setBitMode(h->channel, mask, mode);
}

FT_STATUS FT_GetBitMode(FT_HANDLE handle, UCHAR* mode)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    if (!mode) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> serialised(h->calls);
    // The mode byte is filled by the backend's getPins, not from the last FT_SetBitMode.
    return h->backend->getPins(h->channel, mode);
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon,
                                                                   UCHAR xoff)
{
    Handle* h = find(handle);
    if (!h) return FT_INVALID_HANDLE;
    // xon and xoff go to the backend with every mode, not only FT_FLOW_XON_XOFF.
    if (flowControl != FT_FLOW_NONE && flowControl != FT_FLOW_RTS_CTS && flowControl != FT_FLOW_DTR_DSR &&
        flowControl != FT_FLOW_XON_XOFF) {
        return FT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> serialised(h->calls);
    return h->backend->setFlowControl(h->channel, flowControl, xon, xoff);
}

}  // extern "C"
