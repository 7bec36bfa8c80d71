// A datagram socket for the remote log: IPv4 only, bound to a local interface
// (or any), sending whole datagrams to one destination.  The one place that
// calls the socket interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkvx::platform {

class UdpSocket {
public:
    UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    enum class OpenResult { Ok, NoSocket, NoBind };

    // Sets the destination from a dotted IPv4 address and a port; false when
    // the text is not such an address.
    bool setDestination(const char* dottedAddress, uint16_t port);

    // Creates the socket and binds it to localInterface (dotted IPv4) on an
    // automatic port; a text that is no such address, or 0.0.0.0, binds to
    // any interface and sets *automatic.
    OpenResult open(const char* localInterface, bool* automatic);

    // Sends size bytes as one datagram to the destination; true when all of
    // it went.  Interrupted calls are repeated; never blocks for long (UDP).
    bool send(const void* data, size_t size);

private:
    int fd_ = -1;
    uint32_t address_ = 0;  // network order
    uint16_t port_ = 0;     // host order
};

}  // namespace vkvx::platform
