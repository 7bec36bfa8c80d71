// The power delivery controller of the USB 3 instruments: numbered selectors
// 0x600 to 0x60C, each mapped onto one or two registers of the 0xE00 range
// with a packing of its own.
#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

uint32_t bit(uint32_t word, unsigned n) { return (word >> n) & 1u; }

// The word PDC_Write writes for value through a table indexed by value - 1;
// false when value is not in it.
template <size_t N>
bool mapped(const uint32_t (&table)[N], uint32_t value, uint32_t& word)
{
    if (value < 1 || value > N) return false;
    word = table[value - 1];
    return true;
}

}  // namespace

int32_t USB3_MM::PDC_Read(int32_t reg, uint32_t* data, int32_t count)
{
    if (!data) return VKVX_ERROR_INVALID_PARAMETER;
    // A register whose read fails counts as 0.
    auto read = [this](uint32_t address) {
        uint32_t v = 0;
        if (ReadRegister(int32_t(address), &v, 1) != 0) v = 0;
        return v;
    };
    switch (reg) {
    case 0x602:
        *data = read(PDC_DP_CONFIG);
        return 0;
    case 0x605: {
        uint32_t m = read(PDC_MODE);
        *data = bit(m, 1) | bit(m, 5) << 1;
        return 0;
    }
    case 0x606: {
        uint32_t a = read(PDC_STATUS);
        uint32_t b = read(PDC_MODE);
        *data = (a & 3u) | (bit(b, 8) | bit(b, 9)) << 2 | bit(a, 9) << 3 | bit(b, 5) << 4 | bit(a, 15) << 5;
        return 0;
    }
    case 0x607: {
        uint32_t a = read(PDC_STATUS);
        *data = bit(a, 3) | bit(a, 2) << 1 | bit(a, 8) << 2;
        return 0;
    }
    case 0x608: {
        uint32_t a = read(PDC_STATUS);
        uint32_t c = read(PDC_ALT_STATUS);
        uint32_t value = ((c >> 1) & 0x3Fu) | bit(a, 10);
        uint32_t byte = (c >> 8) & 0xFFu;
        uint32_t code = 0;
        for (uint32_t k = 0; k < 6; ++k) {
            if (byte == (1u << k)) code = k + 1;
        }
        if (code == 0) {
            VKVX_LOG(log::Warning, "USB3_MM::PDC_Read: unknown pin assignment %0X", byte);
        }
        *data = value | code << 8;
        return 0;
    }
    case 0x609:
        // Read; the caller's value is left as it was.
        read(PDC_STATUS);
        return 0;
    case 0x60A:
        *data = read(PDC_VALUE_0D);
        return 0;
    case 0x60B:
        *data = read(PDC_VALUE_0F);
        return 0;
    case 0x60C:
        return ReadRegister(int32_t(PDC_BLOCK), data, count);
    default:
        return VKVX_ERROR_INVALID_PARAMETER;
    }
}

int32_t USB3_MM::PDC_Write(int32_t reg, const uint32_t* data, int32_t)
{
    if (!data) return VKVX_ERROR_INVALID_PARAMETER;
    static const uint32_t kMode[] = {2, 3, 12, 13, 14, 20, 21};  // 0x600
    static const uint32_t kRoleA[] = {2, 3, 20};                  // 0x601
    static const uint32_t kRoleB[] = {1, 5, 4};                   // 0x603
    static const uint32_t kDpConfig[] = {4, 5, 2, 3};             // 0x604
    const uint32_t value = *data;
    uint32_t address = 0;
    uint32_t word = value;
    bool ok = true;
    switch (reg) {
    case 0x600:
        address = PDC_MODE;
        ok = mapped(kMode, value, word);
        break;
    case 0x601:
        address = PDC_ROLE;
        ok = mapped(kRoleA, value, word);
        break;
    case 0x602:
        address = PDC_DP_CONFIG;
        break;
    case 0x603:
        address = PDC_ROLE;
        ok = mapped(kRoleB, value, word);
        break;
    case 0x604:
        address = PDC_DP_CONFIG;
        ok = mapped(kDpConfig, value, word);
        break;
    default:
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (reg != 0x602 && value == 0) return 0;  // 0 writes nothing
    if (!ok) return VKVX_ERROR_INVALID_PARAMETER;
    WriteRegister(int32_t(address), &word, 1);
    return 0;
}
