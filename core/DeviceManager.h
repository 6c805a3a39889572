#pragma once
#include <string>

// The display registry as the core sees it. Senders are packed
// (sender << 8 | instance). Threads: any.
class DeviceManager {
public:
    virtual ~DeviceManager() = default;

    // IPv4 address of the unit: from the registry for displays, by the board
    // address rule for boards.
    virtual std::string GetDeviceAddress(unsigned short packedSender) = 0;
    // Serial number of a registered display; loads the registry from the
    // configuration when the unit is not yet known.
    virtual std::string GetDisplaySerial(unsigned short packedSender) = 0;
};
