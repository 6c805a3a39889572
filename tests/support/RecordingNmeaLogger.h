#pragma once
// Stands in for the NMEA 0183 traffic log: keeps every sentence handed to it,
// in order. Any thread may store and read.
#include "nmea0183/NmeaLogger.h"

#include <mutex>
#include <string>
#include <vector>

class RecordingNmeaLogger final : public NmeaLogger {
public:
    struct Entry {
        eNMEASentenceType type;
        unsigned short sender;
        std::string sentence;
    };

    void StoreSentence(eNMEASentenceType type, unsigned short sender, const std::string& sentence) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({type, sender, sentence});
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
