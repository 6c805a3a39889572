#include "boards/NetlinkReader.h"

#include "boards/InternalLink.h"
#include "boards/NetworkUtils.h"
#include "core/EventLogger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {
const char* const cNetlinkReaderThreadName = "OVP/Netlink";

// Link changes, IPv4 address changes, IPv4 multicast routes and IPv4 routes.
constexpr uint32_t cGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_MROUTE | RTMGRP_IPV4_ROUTE;
static_assert(cGroups == 0x71, "the watch listens to groups 0x71");

// IFF_LOWER_UP of <linux/if.h>, which clashes with <net/if.h>.
constexpr unsigned cLowerUp = 0x10000;

// Calls `visit` for each attribute after the message's fixed part `Fixed`;
// false when the message is too short to hold that part. RTA_OK keeps every
// attribute within the message.
template <typename Fixed, typename Visit>
bool ForEachAttribute(const struct nlmsghdr* message, const Fixed*& fixed, Visit visit)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(Fixed))) {
        return false;
    }
    fixed = static_cast<const Fixed*>(NLMSG_DATA(message));
    int remaining = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_SPACE(sizeof(Fixed)));
    const auto* attribute =
        reinterpret_cast<const struct rtattr*>(reinterpret_cast<const char*>(fixed) + NLMSG_ALIGN(sizeof(Fixed)));
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        visit(*attribute);
    }
    return true;
}

// The attribute's text up to its first NUL or its end, whichever comes first.
std::string AttributeText(const struct rtattr& attribute)
{
    const char* text = static_cast<const char*>(RTA_DATA(&attribute));
    return std::string(text, strnlen(text, RTA_PAYLOAD(&attribute)));
}

std::string AddressText(unsigned char family, const struct rtattr& attribute)
{
    char text[INET6_ADDRSTRLEN] = "";
    const size_t needed = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    if (needed == 0 || RTA_PAYLOAD(&attribute) < needed ||
        !inet_ntop(family, RTA_DATA(&attribute), text, sizeof text)) {
        return std::string();
    }
    return text;
}

std::string InterfaceName(unsigned index)
{
    char name[IF_NAMESIZE] = "";
    return index != 0 && if_indextoname(index, name) ? std::string(name) : std::string();
}

// A missing name is logged as "?", never handed to %s as a null pointer.
const char* Shown(const std::string& name)
{
    return name.empty() ? "?" : name.c_str();
}
}  // namespace

NetlinkReader::NetlinkReader(MessageQueue<DataItem>* bus) : m_bus(bus)
{
    m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_socket < 0) {
        throw std::system_error(errno, std::system_category(), "socket()");
    }
    struct sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = cGroups;
    if (bind(m_socket, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        close(m_socket);
        throw std::system_error(error, std::system_category(), "bind()");
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        const int error = errno;
        close(m_socket);
        throw std::system_error(error, std::system_category(), "eventfd()");
    }
}

NetlinkReader::~NetlinkReader()
{
    StopThread();
    close(m_wakeFd);
    close(m_socket);
}

bool NetlinkReader::StartThread()
{
    if (running) {
        return true;
    }
    // A wake-up left from an earlier stop would end the new thread at once.
    uint64_t pending = 0;
    while (read(m_wakeFd, &pending, sizeof pending) > 0) {
    }
    return StartThreadWith([this] { WatchThread(); }, "Unable to start Netlink Reader Thread");
}

void NetlinkReader::StopThread()
{
    running = false;
    const uint64_t one = 1;
    if (write(m_wakeFd, &one, sizeof one) < 0) {
        // Only a full counter refuses, and then a wake-up is pending anyway.
    }
    Join();
}

uint32_t NetlinkReader::PortId() const
{
    struct sockaddr_nl local {};
    socklen_t length = sizeof local;
    return getsockname(m_socket, reinterpret_cast<struct sockaddr*>(&local), &length) == 0 ? local.nl_pid : 0;
}

void NetlinkReader::WatchThread()
{
    SetThreadName(cNetlinkReaderThreadName);
    EventLogger::Debug("#%s Thread Started", cNetlinkReaderThreadName);
    alignas(struct nlmsghdr) unsigned char batch[cBatchBytes];
    struct pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (running) {
        // poll, not select: a descriptor of 1024 or more would overflow an fd_set.
        const int ready = poll(waits, 2, 250);
        if (ready < 0) {
            if (errno != EINTR) {
                EventLogger::Error("Netlink Select Failure");
            }
            continue;
        }
        if (ready == 0 || waits[0].revents == 0) {
            continue;
        }
        struct sockaddr_nl from {};
        struct iovec data {batch, sizeof batch};
        struct msghdr header {};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        const ssize_t received = recvmsg(m_socket, &header, MSG_DONTWAIT);
        if (received <= 0) {
            continue;
        }
        // Any local process may send here; only the kernel (port 0) tells the truth
        // about links. A forged "internal up" storm or done message is dropped.
        if (header.msg_namelen < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0) {
            continue;
        }
        if (HandleBatch(batch, static_cast<size_t>(received)) == BatchResult::Done) {
            // The watch ends here for good, as the kernel asked.
            return;
        }
    }
    shutdown(m_socket, SHUT_RDWR);
    EventLogger::Debug("$%s Thread Exit", cNetlinkReaderThreadName);
}

NetlinkReader::BatchResult NetlinkReader::HandleBatch(const unsigned char* data, std::size_t length)
{
    if (!data || reinterpret_cast<uintptr_t>(data) % alignof(struct nlmsghdr) != 0 || length > cBatchBytes) {
        return BatchResult::Continue;
    }
    int remaining = static_cast<int>(length);
    // NLMSG_OK: the header fits and the message's own length lies within the batch.
    for (const auto* message = reinterpret_cast<const struct nlmsghdr*>(data); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
        switch (message->nlmsg_type) {
        case NLMSG_ERROR:
            errno = 0;
            EventLogger::Error("Netlink error");
            return BatchResult::Continue;
        case NLMSG_DONE:
            return BatchResult::Done;
        case RTM_NEWLINK:
            HandleNewLink(message);
            break;
        case RTM_DELLINK:
            HandleDeletedLink(message);
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            HandleAddress(message, message->nlmsg_type == RTM_NEWADDR);
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            HandleRoute(message, message->nlmsg_type == RTM_NEWROUTE);
            break;
        default:
            EventLogger::LogEvent("Unhandled Netlink message %d", static_cast<int>(message->nlmsg_type));
            break;
        }
    }
    return BatchResult::Continue;
}

void NetlinkReader::HandleNewLink(const struct nlmsghdr* message)
{
    const struct ifinfomsg* link = nullptr;
    std::string name;
    if (!ForEachAttribute(message, link, [&name](const struct rtattr& attribute) {
            if (attribute.rta_type == IFLA_IFNAME) {
                name = AttributeText(attribute);
            }
        })) {
        return;
    }
    const unsigned flags = link->ifi_flags;
    const bool up = (flags & IFF_UP) != 0;
    EventLogger::LogEvent("Interface %s: %s %s %s %s", Shown(name), up ? "UP" : "DOWN",
                          (flags & IFF_RUNNING) ? "RUNNING," : "", (flags & IFF_MULTICAST) ? "MULTICAST," : "",
                          (flags & cLowerUp) ? "LOWER_UP," : "");
    // Any link, up or down: the internal interface is known by its address as
    // well as by its name. The senders follow at their next packet.
    InternalLink::Refresh();
    if (up && !name.empty() && name == NetworkUtils::GetInternalInterfaceName()) {
        EventLogger::LogEvent("Restarting Internal Interface");
        m_bus->PublishData(
            DataItem(eSenderNetworkNotice, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNetwork));
    }
}

void NetlinkReader::HandleDeletedLink(const struct nlmsghdr* message)
{
    const struct ifinfomsg* link = nullptr;
    std::string name;
    if (ForEachAttribute(message, link, [&name](const struct rtattr& attribute) {
            if (attribute.rta_type == IFLA_IFNAME) {
                name = AttributeText(attribute);
            }
        })) {
        EventLogger::LogEvent("RTM_DELLINK on interface %s", Shown(name));
        InternalLink::Refresh();
    }
}

void NetlinkReader::HandleAddress(const struct nlmsghdr* message, bool added)
{
    const struct ifaddrmsg* address = nullptr;
    std::vector<std::string> addresses;
    std::string label;
    const bool complete = ForEachAttribute(message, address, [&](const struct rtattr& attribute) {
        if (attribute.rta_type == IFA_ADDRESS) {
            addresses.push_back(AddressText(address->ifa_family, attribute));
        } else if (attribute.rta_type == IFA_LABEL) {
            label = AttributeText(attribute);
        }
    });
    if (!complete) {
        return;
    }
    const std::string name = label.empty() ? InterfaceName(address->ifa_index) : label;
    for (const std::string& text : addresses) {
        EventLogger::LogEvent(added ? "Address %s added to interface %s" : "Address %s removed from interface %s",
                              Shown(text), Shown(name));
    }
    // An address can come to the internal interface after it is up.
    InternalLink::Refresh();
}

void NetlinkReader::HandleRoute(const struct nlmsghdr* message, bool added)
{
    const struct rtmsg* route = nullptr;
    int destinations = 0;
    unsigned outputIndex = 0;
    const bool complete = ForEachAttribute(message, route, [&](const struct rtattr& attribute) {
        if (attribute.rta_type == RTA_DST) {
            ++destinations;
        } else if (attribute.rta_type == RTA_OIF && RTA_PAYLOAD(&attribute) >= sizeof(uint32_t)) {
            uint32_t index = 0;
            std::memcpy(&index, RTA_DATA(&attribute), sizeof index);
            outputIndex = index;
        }
    });
    if (!complete) {
        return;
    }
    // The route's output interface names it.
    const std::string name = InterfaceName(outputIndex);
    for (int i = 0; i < destinations; ++i) {
        EventLogger::LogEvent("Route %s interface %s", added ? "added to" : "removed from", Shown(name));
    }
}
