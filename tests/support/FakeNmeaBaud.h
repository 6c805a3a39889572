#pragma once
// Stands in for the NMEA 0183 baud-rate settings: answers the map the test
// sets (port -> rate text). Any thread may set and read.
#include "core/NmeaBaud.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

class FakeNmeaBaud final : public NmeaBaud {
public:
    void Set(std::map<int, std::string> rates)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rates = std::move(rates);
    }
    std::map<int, std::string> GetBaudRates() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rates;
    }
    // Plain digits only: the fake stands in for the map, not for the reading of it.
    int GetBaudRate(int port) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_rates.find(port);
        if (entry == m_rates.end() || entry->second.empty() ||
            entry->second.find_first_not_of("0123456789") != std::string::npos || entry->second.size() > 9) {
            return 0;
        }
        return std::stoi(entry->second);
    }

private:
    std::mutex m_mutex;
    std::map<int, std::string> m_rates;
};
