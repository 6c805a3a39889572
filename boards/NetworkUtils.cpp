#include "boards/NetworkUtils.h"

#include "core/SystemUtility.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>

namespace {
std::mutex overrideMutex;
std::string& OverrideSetting()
{
    static std::string name;
    return name;
}

bool InInternalNetwork(uint32_t networkOrderAddress)
{
    // 172.16.0.0/16, compared as a number: "contains 172.16" in the text
    // would also take 10.172.16.5 or 172.161.0.1.
    return (ntohl(networkOrderAddress) & 0xFFFF0000u) == 0xAC100000u;
}

uint32_t IPv4Of(const struct ifaddrs* entry)
{
    return reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
}

bool IsIPv4(const struct ifaddrs* entry)
{
    return entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET;
}
}  // namespace

void NetworkUtils::SetInternalInterfaceOverride(const std::string& name)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    OverrideSetting() = name;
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
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    uint32_t found = 0;
    for (const struct ifaddrs* entry = list; entry && found == 0; entry = entry->ifa_next) {
        if (!IsIPv4(entry)) {
            continue;
        }
        if (!overridden.empty()) {
            if (entry->ifa_name && overridden == entry->ifa_name) {
                found = IPv4Of(entry);
            }
            continue;
        }
        const unsigned flags = entry->ifa_flags;
        if ((flags & IFF_RUNNING) && (flags & IFF_MULTICAST) && !(flags & IFF_LOOPBACK) &&
            InInternalNetwork(IPv4Of(entry))) {
            found = IPv4Of(entry);
        }
    }
    freeifaddrs(list);
    return found;
}
