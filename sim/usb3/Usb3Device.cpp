/*
 * Presents the simulated instrument as a USB function. It reports identity and endpoints from the
 * Instrument description, routes OUT transfers to the two request handlers, and gives the port the
 * video and audio stream producers. Control writes and description changes call wakeStreams().
 * There the port serves each stream, and schedule() arms a millisecond timer for the moment more
 * data becomes ready, keeping the earliest pending wake-up per stream in wakeAtMs_. Logic passes
 * register and FIFO requests to the bus, and refuses reads until an image is loaded.
 */
#include "usb3/Usb3Device.h"

#include "usb3/Inputs.h"

namespace vkvx::sim::usb3 {

namespace {
constexpr uint16_t kVendor = 0x16D0;
constexpr uint16_t kProduct = 0x0300;
constexpr uint8_t kMainOut = 0x01, kMainIn = 0x81, kFx3Out = 0x03, kFx3In = 0x83, kVideo = 0x84, kAudio = 0x85;
}  // namespace

Usb3Device::Usb3Device(const Instrument& description, Timer& timer)
    : in_(description),
      port_(*this),
      logic_(bus_),
      controller_(port_),
      main_(port_, timer, kMainIn, false),
      fx3_(port_, timer, kFx3In, true),
      timer_(timer),
      video_(in_),
      audio_(in_)
{
    // The bus is built before the registers are derived from the description.
    bus_.build(in_);
    deriveRegisters(in_);
}

void Usb3Device::described()
{
    bus_.build(in_);
    // Registers are derived again only when the inputs differ from the last derived ones. Waking
    // the streams afterwards lets a changed source take effect.
    if (in_.inputs != in_.derivedInputs) deriveRegisters(in_);
    wakeStreams();
}

usb::StreamSource* Usb3Device::stream(uint8_t endpoint)
{
    if (endpoint == kVideo) return &video_;
    if (endpoint == kAudio) return &audio_;
    return nullptr;
}

void Usb3Device::schedule(uint8_t endpoint)
{
    usb::StreamSource* s = stream(endpoint);
    if (!s) return;
    const int64_t at = s->nextReadyUs(nowUs());
    // A negative time means nothing more will become ready, so no timer is armed.
    if (at < 0) return;
    // Rounding up to whole milliseconds keeps the wake-up from coming before the data: 16,667 µs
    // becomes 17 ms.
    const int64_t ms = (at + 999) / 1000;
    int64_t& pending = wakeAtMs_[endpoint == kVideo ? 0 : 1];
    if (pending != 0 && pending <= ms) return;  // an earlier wake-up comes first
    pending = ms;
    timer_.at(ms, [this, endpoint, ms] {
        int64_t& due = wakeAtMs_[endpoint == kVideo ? 0 : 1];
        // A timer that has been superseded still wakes the stream, but it clears the slot only
        // when it is the one recorded there, so a later pending time survives.
        if (due == ms) due = 0;
        wake(endpoint);
    });
}

void Usb3Device::wake(uint8_t endpoint)
{
    // The stream is rescheduled only when the port reports it served the stream.
    if (port_.serveStream(endpoint, nowUs())) schedule(endpoint);
}

void Usb3Device::wakeStreams()
{
    wake(kVideo);
    wake(kAudio);
}

usb::Identity Usb3Device::identity() const
{
    usb::Identity id;
    id.vendor = kVendor;
    id.product = kProduct;
    id.pathSerial = in_.serial;
    id.manufacturer = "Vantrel";
    id.productName = in_.model;
    id.serialString = in_.reportedSerial();
    id.deviceName = in_.model;
    id.friendlyName = "Vantrel " + in_.model;
    return id;
}

std::vector<usb::EndpointInfo> Usb3Device::endpoints() const
{
    std::vector<usb::EndpointInfo> list;
    // The stream endpoints are listed only once the port has been reset endpointsAfterResets
    // times.
    bool streams = in_.portResets >= in_.endpointsAfterResets;
    for (uint8_t a : {kMainOut, kMainIn, kFx3Out, kFx3In, kVideo, kAudio}) {
        if (!in_.endpoints.count(a) || (!streams && (a == kVideo || a == kAudio))) continue;
        usb::EndpointInfo e;
        e.address = a;
        e.maxPacket = 1024;
        e.maxBurst = a == kVideo ? 15 : 0;
        auto it = in_.packetSizes.find(a);
        if (it != in_.packetSizes.end()) {
            e.maxPacket = it->second.first;
            // An entry in packetSizes overrides both defaults: first the packet size, then the
            // burst.
            e.maxBurst = it->second.second;
        }
        list.push_back(e);
    }
    return list;
}

usb::BrokenDescriptor Usb3Device::brokenDescriptor() const
{
    if (in_.brokenDescriptor == "bos") return usb::BrokenDescriptor::Bos;
    if (in_.brokenDescriptor == "config") return usb::BrokenDescriptor::Config;
    return usb::BrokenDescriptor::None;
}

usb::Function::Reception Usb3Device::received(uint8_t endpoint, const uint8_t* data, uint32_t length,
                                              uint64_t handle)
{
    ++in_.outTransfers[endpoint];
    in_.outBytes[endpoint] += length;
    in_.lastOutLengths.push_back(length);
    // An open is counted when a nonempty transfer comes with a handle above every one seen before.
    if (length && handle > lastHandle_) {
        lastHandle_ = handle;
        ++in_.opens;
    }
    // Only FX3 OUT transfers go to fx3_. Every other endpoint goes to the main handler.
    if (endpoint == kFx3Out) return fx3_.request(in_, controller_, data, length);
    const Reception r = main_.request(in_, logic_, data, length);
    wakeStreams();  // a capture may have started, or an input come alive
    return r;
}

void Usb3Device::portReset()
{
    ++in_.portResets;
    // For an instrument that needs a port reset, the reset makes both handlers answer.
    if (in_.needs == Instrument::PortReset) in_.answering = in_.fx3Answering = true;
}

Reply Usb3Device::Logic::wordRead(Instrument& in, uint32_t address)
{
    // Reads are refused until an image is loaded, while writes always reach the bus.
    if (!in.imageLoaded) return Reply::refuse();
    return bus_.read(in, address);
}

Reply Usb3Device::Logic::wordWrite(Instrument& in, uint32_t address, uint32_t value)
{
    return bus_.write(in, address, value);
}

Reply Usb3Device::Logic::fifoRead(Instrument& in, uint32_t address, uint32_t words)
{
    if (!in.imageLoaded) return Reply::refuse();
    return bus_.fifoRead(in, address, words);
}

Reply Usb3Device::Logic::fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words)
{
    return bus_.fifoWrite(in, address, words);
}

}  // namespace vkvx::sim::usb3
