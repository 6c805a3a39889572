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

private:
    std::mutex m_mutex;
    std::map<int, std::string> m_rates;
};
