/*
 * Builds the in-process simulator. fromJson parses the scenario into Instruments, makes one
 * Usb3Device per instrument on the shared timer, and attaches each device's port to the driver
 * whose backend tests install. edit, snapshot and inject take the mutex that the timer and driver
 * are built with.
 */
#include <mutex>

#include "Clock.h"
#include "SimUsb3.h"
#include "usb/Driver.h"
#include "usb3/Usb3Device.h"

namespace vkvx::sim {

// Members go in reverse order: the driver, then the timer (whose pending
// work points into the devices) stops before the devices go.
struct Simulator::Impl {
    std::mutex lock;
    std::vector<std::unique_ptr<usb3::Usb3Device>> devices;
    Timer timer{lock};
    usb::Driver driver{lock};

    // An empty serial matches the first device. With duplicate serials, the first one listed wins.
    usb3::Usb3Device* find(const std::string& serial)
    {
        for (auto& d : devices) {
            if (serial.empty() || d->state().serial == serial) return d.get();
        }
        return nullptr;
    }
};

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}

Simulator::~Simulator() = default;

std::unique_ptr<Simulator> Simulator::fromJson(const std::string& text, std::string* error, const std::string& name)
{
    std::vector<Instrument> instruments;
    if (!parseScenario(text, name, &instruments, error)) return nullptr;
    // The constructor is private, so make_unique cannot reach it here.
    std::unique_ptr<Simulator> sim(new Simulator());
    Impl& impl = *sim->impl_;
    for (const Instrument& in : instruments) {
        impl.devices.push_back(std::make_unique<usb3::Usb3Device>(in, impl.timer));
        // The port belongs to a device held by unique_ptr, so its address stays valid when the
        // vector grows.
        impl.driver.attach(&impl.devices.back()->port());
    }
    return sim;
}

std::unique_ptr<Simulator> Simulator::fromFile(const std::string& path, std::string* error)
{
    std::string text;
    if (!readScenarioFile(path, &text, error)) return nullptr;
    return fromJson(text, error, path);
}

const vkvx::usb::UsbDriverBackend* Simulator::backend() const { return impl_->driver.backend(); }

bool Simulator::edit(const std::string& serial, const std::function<void(Instrument&)>& f)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    usb3::Usb3Device* d = impl_->find(serial);
    if (!d) return false;
    f(d->state());
    // Runs after f, still under the lock.
    d->described();
    return true;
}

Instrument Simulator::snapshot(const std::string& serial)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    usb3::Usb3Device* d = impl_->find(serial);
    // An unknown serial yields a default-constructed Instrument, not an error.
    return d ? d->state() : Instrument{};
}

void Simulator::inject(const std::string& serial, uint8_t endpoint, std::vector<uint8_t> packet)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    // An unknown serial drops the packet silently.
    if (usb3::Usb3Device* d = impl_->find(serial)) d->port().send(endpoint, packet);
}

}  // namespace vkvx::sim
