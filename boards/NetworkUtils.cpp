#include "boards/NetworkUtils.h"

#include "core/CommandRunner.h"
#include "core/EventLogger.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/SystemPaths.h"
#include "core/SystemUtility.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// The reader thread resolves the interface when it rebuilds its sockets, the
// maintenance pass every second.
PriorityInheritanceMutex overrideMutex;
std::string& OverrideSetting()
{
    static std::string name;
    return name;
}

uint32_t IPv4Of(const struct ifaddrs* entry)
{
    return reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
}

bool IsIPv4(const struct ifaddrs* entry)
{
    return entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET;
}

std::string AddressText(uint32_t networkOrderAddress)
{
    struct in_addr address {};
    address.s_addr = networkOrderAddress;
    char text[INET_ADDRSTRLEN] = "";
    return inet_ntop(AF_INET, &address, text, sizeof text) ? std::string(text) : std::string();
}

// Calls `visit` for each interface with an IPv4 address, in the system's
// order, until it returns true.
template <typename Visit>
void ForEachIPv4Interface(Visit visit)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return;
    }
    for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (IsIPv4(entry) && visit(*entry)) {
            break;
        }
    }
    freeifaddrs(list);
}

bool IsContiguousMask(uint32_t hostOrder)
{
    // Ones from the top, then only zeros: the inverted mask plus one is a power of two.
    const uint32_t hostBits = ~hostOrder;
    return (hostBits & (hostBits + 1)) == 0;
}

// An address a host may have: not in 0.0.0.0/8 ("this network"), loopback
// 127.0.0.0/8, multicast 224.0.0.0/4 or the reserved 240.0.0.0/4 (which holds
// the broadcast address 255.255.255.255).
bool IsUnicastHost(uint32_t hostOrder)
{
    const uint32_t first = hostOrder >> 24;
    return first != 0 && first != 127 && first < 224;
}

// Neither the network address (host part all zeros) nor the broadcast address
// (all ones) of the subnet.
bool IsHostOfSubnet(uint32_t hostOrder, uint32_t mask)
{
    const uint32_t host = hostOrder & ~mask;
    return host != 0 && host != ~mask;
}

// The settings a client may send: empty (the defaults, no gateway) or valid.
// The unit reboots into them and must stay reachable and able to reach its
// boards: a host address of a real subnet apart from the internal network,
// and a gateway on that subnet.
bool ValidStaticSettings(const std::string& address, const std::string& netmask, const std::string& gateway)
{
    // The raw texts are not logged: they are what a client made up.
    errno = 0;
    uint32_t host = 0;
    if (!NetworkUtils::ParseDottedQuad(address.empty() ? std::string(Network::cDefaultIpAddress) : address, host)) {
        EventLogger::Error("Network settings refused: the address is not a dotted quad");
        return false;
    }
    uint32_t mask = 0;
    if (!NetworkUtils::ParseDottedQuad(netmask.empty() ? std::string(Network::cDefaultNetMask) : netmask, mask) ||
        !IsContiguousMask(mask) || mask == 0) {
        EventLogger::Error("Network settings refused: the netmask is not a contiguous dotted quad");
        return false;
    }
    uint32_t router = 0;
    if (!gateway.empty() && !NetworkUtils::ParseDottedQuad(gateway, router)) {
        EventLogger::Error("Network settings refused: the gateway is not a dotted quad");
        return false;
    }
    if (!IsUnicastHost(host)) {
        EventLogger::Error("Network settings refused: the address is not a unicast host address");
        return false;
    }
    if (!IsHostOfSubnet(host, mask)) {
        EventLogger::Error("Network settings refused: the address is the network or broadcast address of its subnet");
        return false;
    }
    // Two subnets overlap when they agree on the bits of the shorter mask.
    constexpr uint32_t cInternalNetwork = 0xAC100000u;  // 172.16.0.0/16
    constexpr uint32_t cInternalMask = 0xFFFF0000u;
    if (((host ^ cInternalNetwork) & mask & cInternalMask) == 0) {
        EventLogger::Error("Network settings refused: the subnet overlaps the internal network");
        return false;
    }
    if (!gateway.empty() && (!IsUnicastHost(router) || ((router ^ host) & mask) != 0 ||
                             !IsHostOfSubnet(router, mask) || router == host)) {
        EventLogger::Error("Network settings refused: the gateway is not another host of the subnet");
        return false;
    }
    return true;
}

std::string InterfacesFileText(const std::string& internal, bool dhcp, const std::string& address,
                               const std::string& netmask, const std::string& gateway)
{
    std::string text;
    text += "#Interface file written by OVPilot (Do Not Edit)\n";
    text += "\n";
    text += "# The loopback network interface\n";
    text += "auto lo\n";
    text += "iface lo inet loopback\n";
    text += "\n";
    text += "#The Primary network interface\n";
    text += "auto " + internal + "\n";
    text += "iface " + internal + " inet static\n";
    text += "\taddress 172.16.31.1\n";
    text += "\tnetmask 255.255.0.0\n";
    text += "\tpost-up ip route add 225.0.0.0/16 via 172.16.31.1\n";
    if (dhcp) {
        text += "\n";
        text += "allow-hotplug eth0\n";
        text += "auto eth0\n";
        text += "iface eth0 inet dhcp\n";
        text += "\n";
        text += "auto eth0:1\n";
        text += "iface eth0:1 inet static\n";
        text += std::string("\taddress ") + Network::cDefaultIpAddress + "\n";
        text += std::string("\tnetmask ") + Network::cDefaultNetMask + "\n";
    } else {
        text += "auto eth0\n";
        text += "iface eth0 inet static\n";
        text += "\taddress " + (address.empty() ? std::string(Network::cDefaultIpAddress) : address) + "\n";
        text += "\tnetmask " + (netmask.empty() ? std::string(Network::cDefaultNetMask) : netmask) + "\n";
        if (!gateway.empty()) {
            text += "\tgateway " + gateway + "\n";
        }
    }
    return text;
}

bool WriteWhole(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = write(fd, text.data() + written, text.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<size_t>(result);
    }
    return true;
}

// Replaces `path` with `text` so that, whatever fails, the file holds either
// the old or the new text in full: a truncated file would leave the unit
// without network after the reboot, unable to steer or be reached.
bool ReplaceFile(const std::string& path, const std::string& text)
{
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);

    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = directory + "/." + stem + "." + std::to_string(random() % 1000000000u);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        EventLogger::Error("Failed to open interfaces file to write");
        return false;
    }
    // Readable by ifupdown and everyone, whatever the umask.
    bool written = fchmod(fd, 0644) == 0 && WriteWhole(fd, text) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        EventLogger::Error("Failed to write interfaces file");
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself must survive the reboot that follows.
    const int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        fsync(directoryFd);
        close(directoryFd);
    }
    return true;
}

const char* const cRebootFailure = "Unable to reboot %s. IP Address will not change until OVPilot is powered down";

// The shell's own background job: a process apart from the service.
const std::vector<std::string> cDetachedReboot{"sh", "-c", "(sleep 1; sudo reboot -f) &"};

// Starts the reboot now, as a process of its own that waits a second: the web
// reply leaves first, and a service that stops within that second (a clock
// change stops it) cannot take the reboot with it. The command is fixed text;
// nothing from a client reaches the shell.
bool ScheduleReboot()
{
    const int status = CommandRunner::Get().Run(cDetachedReboot);
    if (status != 0) {
        errno = 0;
        const std::string reason =
            status < 0 ? std::string("(command not started)") : "(exit status " + std::to_string(status) + ")";
        EventLogger::Error(cRebootFailure, reason.c_str());
        return false;
    }
    return true;
}
}  // namespace

void NetworkUtils::SetInternalInterfaceOverride(const std::string& name)
{
    std::lock_guard<PriorityInheritanceMutex> lock(overrideMutex);
    OverrideSetting() = name;
}

bool NetworkUtils::InInternalNetwork(uint32_t networkOrderAddress)
{
    // 172.16.0.0/16, compared as a number: "contains 172.16" in the text
    // would also take 10.172.16.5 or 172.161.0.1.
    return (ntohl(networkOrderAddress) & 0xFFFF0000u) == 0xAC100000u;
}

// Four decimal numbers 0-255 separated by dots and nothing else: these texts
// end up in a file that ifupdown runs as root, where a line break or a space
// would start a directive of its own. No leading zeros, which some readers
// take as octal.
bool NetworkUtils::ParseDottedQuad(const std::string& text, uint32_t& hostOrder)
{
    uint32_t value = 0;
    size_t position = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (position >= text.size() || text[position] != '.') {
                return false;
            }
            ++position;
        }
        const size_t start = position;
        unsigned number = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 3) {
            number = number * 10 + static_cast<unsigned>(text[position] - '0');
            ++position;
        }
        const size_t digits = position - start;
        if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0')) {
            return false;
        }
        value = (value << 8) | number;
    }
    if (position != text.size()) {
        return false;
    }
    hostOrder = value;
    return true;
}

std::string NetworkUtils::OverrideName()
{
    {
        std::lock_guard<PriorityInheritanceMutex> lock(overrideMutex);
        if (!OverrideSetting().empty()) {
            return OverrideSetting();
        }
    }
    const char* variable = std::getenv(Network::cInternalInterfaceVariable);
    return variable ? std::string(variable) : std::string();
}

std::string NetworkUtils::BaseboardInterfaceName()
{
    static const struct {
        const char* board;
        const char* interface;
    } table[] = {
        {"DE3815TYBE", "enp3s0"}, {"NUC5CPYB", "enp2s0"},      {"NP-FP5V/R-SA1", "enp1s0"},
        {"BP-FP5-SA1", "enp1s0"}, {"VirtualBox", "enp0s8"},
    };
    const std::string board = SystemUtility::ReadBaseboardName();
    for (const auto& row : table) {
        if (board.find(row.board) != std::string::npos) {
            return row.interface;
        }
    }
    return "enp1s0";
}

std::string NetworkUtils::GetInternalInterfaceName()
{
    const std::string overridden = OverrideName();
    return overridden.empty() ? BaseboardInterfaceName() : overridden;
}

uint32_t NetworkUtils::GetInternalInterface()
{
    return FindInternalAddress(nullptr);
}

NetworkUtils::InternalInterface NetworkUtils::FindInternalInterface()
{
    InternalInterface found;
    found.address = FindInternalAddress(&found.name);
    if (found.name.empty()) {
        found.name = GetInternalInterfaceName();
    }
    return found;
}

uint32_t NetworkUtils::FindInternalAddress(std::string* name)
{
    const std::string overridden = OverrideName();
    uint32_t found = 0;
    ForEachIPv4Interface([&](const struct ifaddrs& entry) {
        if (!overridden.empty()) {
            if (entry.ifa_name && overridden == entry.ifa_name) {
                found = IPv4Of(&entry);
                return true;
            }
            return false;
        }
        const unsigned flags = entry.ifa_flags;
        if ((flags & IFF_RUNNING) && (flags & IFF_MULTICAST) && !(flags & IFF_LOOPBACK) &&
            InInternalNetwork(IPv4Of(&entry))) {
            found = IPv4Of(&entry);
            if (name && entry.ifa_name) {
                *name = entry.ifa_name;
            }
            return true;
        }
        return false;
    });
    if (name && found != 0 && !overridden.empty()) {
        *name = overridden;
    }
    return found;
}

std::string NetworkUtils::GetBoardIPAddress(unsigned short senderAddress)
{
    const unsigned sender = senderAddress >> 8;
    const unsigned instance = senderAddress & 0xFFu;
    return std::string(Network::InternalIPStem) + "." + std::to_string(sender) + "." +
           std::to_string(instance == 0 ? 10u : instance);
}

std::string NetworkUtils::GetExternalIPAddress()
{
    std::string found;
    ForEachIPv4Interface([&found](const struct ifaddrs& entry) {
        if (entry.ifa_name && std::strstr(entry.ifa_name, "eth0")) {
            found = AddressText(IPv4Of(&entry));
            return true;
        }
        return false;
    });
    return found;
}

bool NetworkUtils::AdaptorAddressValid(std::string address)
{
    bool found = false;
    ForEachIPv4Interface([&](const struct ifaddrs& entry) {
        found = AddressText(IPv4Of(&entry)) == address;
        return found;
    });
    return found;
}

std::string NetworkUtils::GetBroadcastAddress(std::string address)
{
    std::string found;
    ForEachIPv4Interface([&](const struct ifaddrs& entry) {
        if (AddressText(IPv4Of(&entry)) != address) {
            return false;
        }
        const uint32_t mask = entry.ifa_netmask && entry.ifa_netmask->sa_family == AF_INET
                                  ? reinterpret_cast<const struct sockaddr_in*>(entry.ifa_netmask)->sin_addr.s_addr
                                  : 0xFFFFFFFFu;
        found = AddressText(IPv4Of(&entry) | ~mask);
        return true;
    });
    return found;
}

bool NetworkUtils::SetNetworkInterfaces(bool dhcp, std::string address, std::string netmask, std::string gateway)
{
    // The DHCP form writes none of the three texts.
    if (!dhcp && !ValidStaticSettings(address, netmask, gateway)) {
        return false;
    }
    // The file is for the unit: its interface by the baseboard, never a
    // development override.
    const std::string text = InterfacesFileText(BaseboardInterfaceName(), dhcp, address, netmask, gateway);
    if (!ReplaceFile(SystemPaths::Resolve("/etc/network/interfaces"), text)) {
        return false;
    }
    if (dhcp) {
        EventLogger::LogEvent("Written DHCP configuration for external interface");
    } else {
        EventLogger::LogEvent("Written static configuration for external interfacewith address %s", address.c_str());
    }
    if (!ScheduleReboot()) {
        return false;
    }
    EventLogger::LogEvent("Restarting Pilot to update interfaces");
    return true;
}
