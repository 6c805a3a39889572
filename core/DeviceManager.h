#pragma once
#include <string>

// Where a display on the internal network is found, and what it is.
struct EthernetDeviceDetails {
    std::string address; // dotted IPv4
    std::string serial;
};

// The device and display registry as the core sees it. Senders are packed
// (sender << 8 | instance). Threads: any.
class DeviceManager {
public:
    virtual ~DeviceManager() = default;

    // IPv4 address of the unit: from the registry for displays, by the board
    // address rule for boards.
    virtual std::string GetDeviceAddress(unsigned short packedSender) = 0;
    // Serial number and address of a registered display; both load the
    // registry from the configuration when the unit is not yet known. Empty
    // text for a display that never registered.
    virtual std::string GetDisplaySerial(unsigned short packedSender) = 0;
    virtual std::string GetDisplayAddress(unsigned short packedSender) = 0;
    // Stores or replaces the unit's entry; persisting it is the board registry's.
    virtual void RegisterDisplay(unsigned short packedSender, EthernetDeviceDetails details) = 0;
};
