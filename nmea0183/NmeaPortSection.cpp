#include "nmea0183/NmeaPortSection.h"

#include <charconv>

namespace {
constexpr std::size_t cPortIndex = 4;  // after "nmea"
}

NmeaPortSection::Result NmeaPortSection::Read(const std::string& sectionName, int& port)
{
    if (sectionName.size() <= cPortIndex || sectionName[cPortIndex] < '0' || sectionName[cPortIndex] > '9') {
        return Result::NotAPort;
    }
    const char* first = sectionName.data() + cPortIndex;
    const char* last = sectionName.data() + sectionName.size();
    int value = 0;
    const auto read = std::from_chars(first, last, value, 10);
    if (read.ec != std::errc()) {
        return Result::Bad;
    }
    port = value;
    return Result::Port;
}
