#include "boards/NetworkUtils.h"

#include "core/CommandRunner.h"
#include "core/EventLogger.h"
#include "core/SystemPaths.h"
#include "core/SystemUtility.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::mutex overrideMutex;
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

// The settings a client may send: empty (the defaults, no gateway) or valid.
bool ValidStaticSettings(const std::string& address, const std::string& netmask, const std::string& gateway)
{
    uint32_t value = 0;
    // The raw texts are not logged: they are what a client made up.
    errno = 0;
    if (!address.empty() && !NetworkUtils::ParseDottedQuad(address, value)) {
        EventLogger::Error("Network settings refused: the address is not a dotted quad");
        return false;
    }
    if (!netmask.empty() && !(NetworkUtils::ParseDottedQuad(netmask, value) && IsContiguousMask(value))) {
        EventLogger::Error("Network settings refused: the netmask is not a contiguous dotted quad");
        return false;
    }
    if (!gateway.empty() && !NetworkUtils::ParseDottedQuad(gateway, value)) {
        EventLogger::Error("Network settings refused: the gateway is not a dotted quad");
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

// Reboots a second from now on a thread of its own, so the web reply leaves
// first. The runner is taken now: the one installed when the change was made
// is the one that reboots.
bool ScheduleReboot()
{
    CommandRunner* runner = &CommandRunner::Get();
    try {
        std::thread([runner] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const int status = runner->Run({"sudo", "reboot", "-f"});
            if (status != 0) {
                errno = 0;
                const std::string reason =
                    status < 0 ? std::string("(command not started)") : "(exit status " + std::to_string(status) + ")";
                EventLogger::Error(cRebootFailure, reason.c_str());
            }
        }).detach();
    } catch (const std::system_error& failure) {
        errno = 0;
        EventLogger::Error(cRebootFailure, failure.code().message().c_str());
        return false;
    }
    return true;
}
}  // namespace

void NetworkUtils::SetInternalInterfaceOverride(const std::string& name)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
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
        std::lock_guard<std::mutex> lock(overrideMutex);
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
            return true;
        }
        return false;
    });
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
