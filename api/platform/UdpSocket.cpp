/*
 * Wraps one IPv4 datagram socket. setDestination stores the address and port, open creates the
 * socket and binds it, and send builds the destination on each call and sends with sendto. Both
 * setDestination and open come before send, and the destructor closes the owned descriptor.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vkvx::platform {

UdpSocket::~UdpSocket()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool UdpSocket::setDestination(const char* dottedAddress, uint16_t port)
{
    in_addr a{};
    if (dottedAddress == nullptr || inet_pton(AF_INET, dottedAddress, &a) != 1) {
        return false;
    }
    // Kept in network order as inet_pton gives it; the port stays in host order until htons in
    // send.
    address_ = a.s_addr;
    port_ = port;
    return true;
}

UdpSocket::OpenResult UdpSocket::open(const char* localInterface, bool* automatic)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return OpenResult::NoSocket;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port.
    local.sin_port = 0;
    const bool any = localInterface == nullptr || inet_pton(AF_INET, localInterface, &local.sin_addr) != 1 ||
                     local.sin_addr.s_addr == htonl(INADDR_ANY);
    if (any) {
        local.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (automatic) {
        *automatic = any;
    }
    // fd_ is kept when bind fails, so the destructor still closes it.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return OpenResult::NoBind;
    }
    return OpenResult::Ok;
}

bool UdpSocket::send(const void* data, size_t size)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port_);
    destination.sin_addr.s_addr = address_;
    for (;;) {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. A short send counts as failure
        // and is not retried.
        const ssize_t n = ::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination),
                                   sizeof destination);
        if (n == static_cast<ssize_t>(size)) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

}  // namespace vkvx::platform
