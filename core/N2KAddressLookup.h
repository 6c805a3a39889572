#pragma once
#include <cstdint>
#include <optional>

// Where every NMEA 2000 source (heading, rate of turn, position, wind, boat
// speed, the time base) finds the current bus address of its device from the
// device's unique identifier, its NAME. The NMEA 2000 interface owns the
// device list and installs the look-up; until it does, and after it removes
// it, no device is found.
//
// "Not found" is not address 0: a device that has left the bus must read
// nothing, never the values of whichever device now holds address 0.
//
// Threads: Find from any thread, at every read of every NMEA 2000 source, so
// the installed function must stay correct while its device list changes.
// Set from any thread. A Find that began before a Set(nullptr) may still be
// running the old function: the interface removes its look-up only once the
// readers have stopped, or keeps the function safe to call to the end.
class N2KAddressLookup {
public:
    // The device's current bus address; nothing when it is not listed.
    using Function = std::optional<uint8_t> (*)(uint64_t uniqueId);

    // nullptr removes the look-up.
    static void Set(Function lookup);

    // Nothing when no look-up is installed, when the device is not listed,
    // and for unique identifier 0, which is what an absent or unreadable
    // setting gives: no device is configured.
    static std::optional<uint8_t> Find(uint64_t uniqueId);
};
