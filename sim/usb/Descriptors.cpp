/*
 * Builds the raw bytes of standard USB descriptors for a Function. Device and string descriptors
 * come from its identity, the configuration descriptor from its endpoint list, and the BOS
 * descriptor is fixed. descriptor chooses the builder by type and index and returns an empty
 * vector for anything else. brokenDescriptor corrupts one field of the configuration or the BOS
 * descriptor.
 */
#include "usb/Descriptors.h"

namespace vkvx::sim::usb {

namespace {

std::vector<uint8_t> stringDescriptor(const std::string& s)
{
    std::vector<uint8_t> d;
    // bLength is one byte, so the text is cut at 126 characters (2 + 2 * 126 = 254). Each byte
    // becomes a 16-bit unit with a zero high byte: "LA" gives 6, 3, 'L', 0, 'A', 0.
    size_t n = s.size() > 126 ? 126 : s.size();
    d.push_back(uint8_t(2 + 2 * n));
    d.push_back(3);
    for (size_t i = 0; i < n; ++i) {
        d.push_back(uint8_t(s[i]));
        d.push_back(0);
    }
    return d;
}

std::vector<uint8_t> deviceDescriptor(const Identity& id)
{
    // USB 3.0, class per interface, bMaxPacketSize0 9 (2^9 = 512 bytes),
    // strings 1 to 3, one configuration.
    return {18, 1, 0x00, 0x03, 0, 0, 0, 9,
            uint8_t(id.vendor), uint8_t(id.vendor >> 8), uint8_t(id.product), uint8_t(id.product >> 8),
            uint8_t(id.bcdDevice), uint8_t(id.bcdDevice >> 8), 1, 2, 3, 1};
}

std::vector<uint8_t> configurationDescriptor(const Function& f)
{
    std::vector<EndpointInfo> eps = f.endpoints();
    std::vector<uint8_t> body = {9, 4, 0, 0, uint8_t(eps.size()), 0xFF, 0, 0, 0};
    for (const EndpointInfo& e : eps) {
        // Each endpoint takes 13 bytes: its 7-byte descriptor followed by a 6-byte SuperSpeed
        // companion carrying maxBurst.
        std::vector<uint8_t> ep = {7, 5, e.address, e.attributes, uint8_t(e.maxPacket), uint8_t(e.maxPacket >> 8), 0};
        std::vector<uint8_t> companion = {6, 0x30, e.maxBurst, 0, 0, 0};
        body.insert(body.end(), ep.begin(), ep.end());
        body.insert(body.end(), companion.begin(), companion.end());
    }
    if (f.brokenDescriptor() == BrokenDescriptor::Config) body[0] = 0;  // a zero-length interface descriptor
    // wTotalLength includes the 9-byte configuration header, so two endpoints give 9 + (9 + 2 *
    // 13) = 44.
    uint16_t total = uint16_t(9 + body.size());
    std::vector<uint8_t> v = {9, 2, uint8_t(total), uint8_t(total >> 8), 1, 1, 0, 0x80, 50};
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<uint8_t> bosDescriptor(const Function& f)
{
    std::vector<uint8_t> usb2 = {7, 0x10, 2, 0x02, 0, 0, 0};
    std::vector<uint8_t> ss = {10, 0x10, 3, 0, 0x0E, 0, 1, 10, 0xFF, 0x07};
    if (f.brokenDescriptor() == BrokenDescriptor::Bos) ss[1] = 0x05;  // not a device capability
    std::vector<uint8_t> containerId = {20, 0x10, 4, 0};
    for (int i = 0; i < 16; ++i) containerId.push_back(uint8_t(0xA0 + i));
    // The length is always 5 + 7 + 10 + 20 = 42, because the broken variant changes only a type
    // byte.
    uint16_t total = uint16_t(5 + usb2.size() + ss.size() + containerId.size());
    std::vector<uint8_t> v = {5, 0x0F, uint8_t(total), uint8_t(total >> 8), 3};
    v.insert(v.end(), usb2.begin(), usb2.end());
    v.insert(v.end(), ss.begin(), ss.end());
    v.insert(v.end(), containerId.begin(), containerId.end());
    return v;
}

}  // namespace

std::vector<uint8_t> descriptor(const Function& f, uint8_t type, uint8_t index)
{
    switch (type) {
    case 1:
        return deviceDescriptor(f.identity());
    case 2:
        // Only configuration index 0 exists; any other index stalls.
        return index == 0 ? configurationDescriptor(f) : std::vector<uint8_t>{};
    case 3: {
        Identity id = f.identity();
        switch (index) {
        case 0: return {4, 3, 0x09, 0x04};  // English (United States) only
        case 1: return stringDescriptor(id.manufacturer);
        case 2: return stringDescriptor(id.productName);
        case 3: return stringDescriptor(id.serialString);
        default: return {};
        }
    }
    case 0x0F:
        return bosDescriptor(f);
    default:
        return {};
    }
}

}  // namespace vkvx::sim::usb
