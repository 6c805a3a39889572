#pragma once
#include <cstdint>
#include <string>

namespace Network {
// The first two numbers of every internal address (172.16.0.0/16).
constexpr const char* InternalIPStem = "172.16";
// The external interface's fixed second address and mask; also the defaults of
// the static configuration.
constexpr const char* cDefaultIpAddress = "192.168.1.229";
constexpr const char* cDefaultNetMask = "255.255.255.0";
// Development and test machines have no internal network: this environment
// variable names the interface to use instead (for example "lo").
constexpr const char* cInternalInterfaceVariable = "OVPILOT_INTERNAL_INTERFACE";
}  // namespace Network

// The unit's two Ethernet interfaces: the internal one to the boards and
// "eth0" to the boat's network. Finds the internal interface and its address,
// gives each board's address, and writes the network configuration.
//
// Threads: any. Nothing is kept between calls except the internal-interface
// override (under its own mutex). SetNetworkInterfaces runs on the web thread
// and leaves the reboot to a process of its own.
class NetworkUtils {
public:
    // IPv4 address of the internal interface in network byte order, 0 when none.
    static uint32_t GetInternalInterface();
    struct InternalInterface {
        std::string name;
        uint32_t address = 0;  // network byte order; 0 while it has none
    };
    // The internal interface in one look: the one that has the internal
    // address (as GetInternalInterface finds it), else the name given by
    // GetInternalInterfaceName, whether or not such an interface exists.
    static InternalInterface FindInternalInterface();
    // The internal interface's name: the override when one is set, else the
    // name the PC's baseboard gives it.
    static std::string GetInternalInterfaceName();
    // "172.16.<sender>.<instance>", instance 0 written as 10.
    static std::string GetBoardIPAddress(unsigned short senderAddress);
    // IPv4 address of the first interface whose name contains "eth0"; empty when none.
    static std::string GetExternalIPAddress();
    // Replaces /etc/network/interfaces and reboots the unit a second later.
    // True once the file is in place and the reboot is started, in a process
    // that outlives the service. The static form takes only a unicast host
    // address of a subnet (contiguous mask) apart from the internal network,
    // and a gateway that is another host of it; empty texts are the defaults.
    // Anything else is refused, and the old file stays.
    static bool SetNetworkInterfaces(bool dhcp, std::string address, std::string netmask, std::string gateway);
    // Whether any interface has this IPv4 address.
    static bool AdaptorAddressValid(std::string address);
    // Broadcast address of the interface that has this IPv4 address; empty when none.
    static std::string GetBroadcastAddress(std::string address);

    // Makes `name` the internal interface: GetInternalInterfaceName returns it
    // and GetInternalInterface its first IPv4 address, whatever its flags and
    // address. Empty falls back to the environment variable, then to the
    // baseboard rule. For tests and development machines only.
    static void SetInternalInterfaceOverride(const std::string& name);

    // Whether an address (network byte order) is in the internal network.
    static bool InInternalNetwork(uint32_t networkOrderAddress);
    // Four decimal numbers 0-255 separated by dots and nothing else, without
    // leading zeros; the value in host byte order.
    static bool ParseDottedQuad(const std::string& text, uint32_t& hostOrder);

private:
    // GetInternalInterface, and the name of the interface it was found on.
    static uint32_t FindInternalAddress(std::string* name);
    static std::string OverrideName();
    static std::string BaseboardInterfaceName();
};
