/*
 * Walks the configuration sections, reads a port number from the digits at index 4 of each section
 * name with from_chars, and hands that number and the section's keys to the caller's visitor.
 */
#include "nmea0183/NmeaPortSection.h"

#include "core/EventLogger.h"

#include <charconv>

namespace {
constexpr std::size_t cPortIndex = 4;  // after "nmea"
}

void NmeaPortSection::ForEachPort(const ConfigSectionMap& sections,
                                  const std::function<void(int port, const ConfigSection& keys)>& visit)
{
    for (const auto& section : sections) {
        const std::string& name = section.first;
        // The four leading characters are never compared, so any name with a digit at index 4
        // counts; "abcd3" is visited as port 3.
        if (name.size() <= cPortIndex || name[cPortIndex] < '0' || name[cPortIndex] > '9') {
            continue;
        }
        int port = 0;
        const auto read = std::from_chars(name.data() + cPortIndex, name.data() + name.size(), port, 10);
        if (read.ec != std::errc()) {
            EventLogger::Debug("Unexpected entry in NMEA section of database - %s", name.c_str());
            continue;
        }
        visit(port, section.second);
    }
}
