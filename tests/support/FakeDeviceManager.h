/*
 * Keeps address and serial text per sender in two maps, plus a log of registrations, all under one
 * mutex. GetDeviceAddress and GetDisplayAddress read the same map, so SetAddress and
 * RegisterDisplay feed both. RegisterDisplay overwrites both maps before appending to the log.
 */
#pragma once
// Stands in for the device and display registry: answers from maps the test
// fills (empty text for unknown units) and records every registration in
// order. Any thread may call and read.
#include "core/DeviceManager.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class FakeDeviceManager final : public DeviceManager {
public:
    void SetAddress(unsigned short sender, const std::string& address)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_addresses[sender] = address;
    }
    void SetSerial(unsigned short sender, const std::string& serial)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serials[sender] = serial;
    }

    std::string GetDeviceAddress(unsigned short sender) override { return Find(m_addresses, sender); }
    std::string GetDisplaySerial(unsigned short sender) override { return Find(m_serials, sender); }
    std::string GetDisplayAddress(unsigned short sender) override { return Find(m_addresses, sender); }
    void RegisterDisplay(unsigned short sender, EthernetDeviceDetails details) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_addresses[sender] = details.address;
        m_serials[sender] = details.serial;
        // The details are moved into the log only after their address and serial were copied out.
        m_registrations.emplace_back(sender, std::move(details));
    }

    std::vector<std::pair<unsigned short, EthernetDeviceDetails>> Registrations() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so the test can walk it without the lock.
        return m_registrations;
    }

private:
    std::string Find(const std::map<unsigned short, std::string>& values, unsigned short sender) const
    {
        // The mutex is not recursive, so callers of Find must not already hold it.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = values.find(sender);
        return it == values.end() ? std::string() : it->second;
    }

    // Mutable so the const Find and Registrations can lock it.
    mutable std::mutex m_mutex;
    std::map<unsigned short, std::string> m_addresses;
    std::map<unsigned short, std::string> m_serials;
    std::vector<std::pair<unsigned short, EthernetDeviceDetails>> m_registrations;
};
