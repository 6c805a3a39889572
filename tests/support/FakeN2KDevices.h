#pragma once
// An NMEA 2000 device list for tests: installs itself as the address look-up
// while alive; unique identifiers map to bus addresses, every other device is
// not found. One at a time per program. Any thread may call the members.
#include "core/N2KAddressLookup.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

class FakeN2KDevices {
public:
    FakeN2KDevices()
    {
        Clear();
        N2KAddressLookup::Set(&Find);
    }
    ~FakeN2KDevices()
    {
        N2KAddressLookup::Set(nullptr);
        Clear();
    }
    FakeN2KDevices(const FakeN2KDevices&) = delete;
    FakeN2KDevices& operator=(const FakeN2KDevices&) = delete;

    void Place(uint64_t uniqueId, uint8_t address)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Devices()[uniqueId] = address;
    }
    void Remove(uint64_t uniqueId)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Devices().erase(uniqueId);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Devices().clear();
    }

private:
    // The look-up is a plain function pointer, so the list is static.
    static std::optional<uint8_t> Find(uint64_t uniqueId)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        const auto found = Devices().find(uniqueId);
        return found == Devices().end() ? std::nullopt : std::optional<uint8_t>(found->second);
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<uint64_t, uint8_t>& Devices()
    {
        static std::map<uint64_t, uint8_t> devices;
        return devices;
    }
};
