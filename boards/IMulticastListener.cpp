#include "boards/IMulticastListener.h"

#include "boards/NetworkUtils.h"
#include "core/Multicast.h"

#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {
constexpr int cEnable = 1;
constexpr int cDisable = 0;

[[noreturn]] void Fail(int socketFd, const char* call)
{
    const int error = errno;
    close(socketFd);
    throw std::system_error(error, std::system_category(), call);
}

void SetOption(int socketFd, int level, int option, const void* value, socklen_t length, const char* call)
{
    if (setsockopt(socketFd, level, option, value, length) != 0) {
        Fail(socketFd, call);
    }
}
}  // namespace

IMulticastListener::Interface IMulticastListener::InternalInterface()
{
    const NetworkUtils::InternalInterface found = NetworkUtils::FindInternalInterface();
    const unsigned index = if_nametoindex(found.name.c_str());
    if (index == 0) {
        const int error = errno;
        throw std::system_error(error, std::system_category(),
                                (error == ENODEV ? "internal interface " : "if_nametoindex() for ") + found.name);
    }
    return {index, found.address};
}

int IMulticastListener::OpenListeningSocket(uint16_t port)
{
    return OpenListeningSocket(port, InternalInterface());
}

int IMulticastListener::OpenListeningSocket(uint16_t port, const Interface& where)
{
    // Close-on-exec: the commands the service runs must not inherit the sockets.
    const int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        throw std::system_error(errno, std::system_category(), "socket()");
    }
    SetOption(socketFd, SOL_SOCKET, SO_REUSEADDR, &cEnable, sizeof cEnable, "setsockopt(SO_REUSEADDR)");
    // By default a socket bound to the group takes the group's datagrams from
    // every interface any socket of the host joined it on; the boat's network
    // must not reach the boards' readers that way.
    SetOption(socketFd, IPPROTO_IP, IP_MULTICAST_ALL, &cDisable, sizeof cDisable, "setsockopt(IP_MULTICAST_ALL)");

    // Bound to the group, not the wildcard: only the group's datagrams arrive.
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(port);
    group.sin_addr.s_addr = inet_addr(Multicast::cMulticastGroup);
    if (bind(socketFd, reinterpret_cast<const sockaddr*>(&group), sizeof group) != 0) {
        Fail(socketFd, "bind()");
    }

    // By index: an interface without its address is still the one joined on.
    ip_mreqn membership{};
    membership.imr_multiaddr = group.sin_addr;
    membership.imr_address.s_addr = where.address;
    membership.imr_ifindex = static_cast<int>(where.index);
    SetOption(socketFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership,
              "setsockopt(IP_ADD_MEMBERSHIP)");
    SetOption(socketFd, IPPROTO_IP, IP_MULTICAST_LOOP, &cDisable, sizeof cDisable, "setsockopt(IP_MULTICAST_LOOP)");
    return socketFd;
}
