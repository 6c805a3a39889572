#include "fastnet/FastnetUtils.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace {
constexpr std::array<const char*, 256> BuildSegmentTable()
{
    std::array<const char*, 256> table{};
    for (auto& entry : table) {
        entry = "";
    }
    table[0x00] = " ";
    table[0x06] = "1";
    table[0x08] = "\u203E";
    table[0x0E] = "7";
    table[0x10] = "_";
    table[0x16] = "J";
    table[0x32] = "u";
    table[0x40] = "-";
    table[0x50] = "=";
    table[0x5E] = "3";
    table[0x60] = "r";
    table[0x62] = "N";
    table[0x72] = "O";
    table[0x76] = "d";
    table[0x7C] = "2";
    table[0xA0] = "I";
    table[0xA8] = "R";
    table[0xB0] = "L";
    table[0xB6] = "U";
    table[0xB8] = "C";
    table[0xBA] = "G";
    table[0xBE] = "0";
    table[0xC6] = "4";
    table[0xCC] = "\u00B0";
    table[0xD6] = "Y";
    table[0xDA] = "5";
    table[0xDE] = "9";
    table[0xE6] = "H";
    table[0xE8] = "F";
    table[0xEC] = "P";
    table[0xEE] = "A";
    table[0xF0] = "T";
    table[0xF2] = "B";
    table[0xF8] = "E";
    table[0xFA] = "6";
    table[0xFE] = "8";
    return table;
}

// Zero fill after the sign, so -5 at width 3 reads -05 rather than 0-5.
std::string ZeroFilled(long long value, int width)
{
    std::ostringstream text;
    text << std::setfill('0') << std::internal << std::setw(width) << value;
    return text.str();
}

std::string ZeroFilled(double value, int decimals, int width)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << std::setfill('0') << std::internal << std::setw(width)
         << value;
    return text.str();
}

// Integer for 0 decimals, else divided down with that many decimals; empty
// for more than 3.
std::string ScaledNumber(long long value, uint8_t decimals, uint8_t width)
{
    switch (decimals) {
    case 0:
        return ZeroFilled(value, width);
    case 1:
        return ZeroFilled(value / 10.0, 1, width);
    case 2:
        return ZeroFilled(value / 100.0, 2, width);
    case 3:
        return ZeroFilled(value / 1000.0, 3, width);
    default:
        return std::string();
    }
}

// Seven-segment symbol carried in 7 bits (the pattern without its bit 0).
const char* SymbolFromBits(uint32_t bits)
{
    return segment_char[(bits & 0x7F) << 1];
}

std::string TimeOfDay(uint32_t raw, bool shortHours)
{
    char text[16];
    const unsigned hours = (raw >> 16) & 0xFF;
    const unsigned minutes = (raw >> 8) & 0xFF;
    const unsigned seconds = raw & 0xFF;
    std::snprintf(text, sizeof text, shortHours ? "%u:%02u:%02u" : "%02u:%02u:%02u", hours, minutes, seconds);
    return text;
}
}  // namespace

constexpr std::array<const char*, 256> segment_char = BuildSegmentTable();

std::string FastnetUtils::FormatSignedInt(uint32_t raw, uint8_t decimals, uint8_t width)
{
    return ScaledNumber(static_cast<int16_t>(raw & 0xFFFF), decimals, width);
}

std::string FastnetUtils::FormatTwoByteSingleSegment(uint32_t raw, uint8_t decimals, uint8_t width)
{
    std::string prefix;
    switch ((raw >> 11) & 0x1F) {
    case 0x1F:
        prefix = "^";
        break;
    case 0x17:
        prefix = "\u2304";
        break;
    case 0x1A:
    case 0x1B:
        prefix = "-";
        break;
    default:
        break;
    }
    const uint32_t value = raw & 0x7FF;
    std::string number;
    if (decimals == 1) {
        number = ZeroFilled(value / 10.0, 1, width);
    } else if (decimals == 2) {
        number = ZeroFilled(value / 100.0, 2, width);
    }
    return prefix + number;
}

std::string FastnetUtils::FormatTwoByteSegment(uint32_t raw, uint8_t decimals, uint8_t width)
{
    const std::string number = ScaledNumber(raw & 0xFF, decimals, width);
    const std::string symbol = SymbolFromBits(raw >> 8);
    return (raw & 0x8000) ? symbol + number : number + symbol;
}

std::string FastnetUtils::FormatFourByteSegment(uint32_t raw, uint8_t decimals, uint8_t width)
{
    const int value = static_cast<int16_t>(raw & 0xFFFF);
    const std::string number = ScaledNumber(value < 0 ? -value : value, decimals, width);
    const std::string symbol = SymbolFromBits(raw >> 16);
    return (raw & 0x800000) ? symbol + number : number + symbol;
}

std::string FastnetUtils::FormatStringFromInt(int raw, uint8_t format)
{
    const uint32_t bits = static_cast<uint32_t>(raw);
    switch (format) {
    case 0x01:
    case 0x0A:
        return FormatSignedInt(bits, 0, 4);
    case 0x03:
    case 0x07:
        return FormatTwoByteSegment(bits, 0, 4);
    case 0x04:
        return ZeroFilled(static_cast<long long>(bits), 4);
    case 0x05:
        return TimeOfDay(bits, false);
    case 0x15:
        return TimeOfDay(bits, true);
    case 0x06:
        return std::string(segment_char[(bits >> 24) & 0xFF]) + segment_char[(bits >> 16) & 0xFF] +
               segment_char[(bits >> 8) & 0xFF] + segment_char[bits & 0xFF];
    case 0x08:
        return ZeroFilled(static_cast<long long>(bits & 0x1FF), 3) + segment_char[(bits >> 8) & 0xFE];
    case 0x11:
        return FormatSignedInt(bits, 0, 3);
    case 0x21:
        return FormatSignedInt(bits, 0, 2);
    case 0x31:
        return FormatSignedInt(bits, 0, 1);
    case 0x13:
        return FormatTwoByteSegment(bits, 0, 3);
    case 0x17:
        return FormatFourByteSegment(bits, 0, 3);
    case 0x41:
        return FormatSignedInt(bits, 1, 4);
    case 0x51:
        return FormatSignedInt(bits, 1, 3);
    case 0x61:
        return FormatSignedInt(bits, 1, 2);
    case 0x71:
        return FormatSignedInt(bits, 1, 1);
    case 0x42:
        return FormatTwoByteSingleSegment(bits, 1, 4);
    case 0x52:
        return FormatTwoByteSingleSegment(bits, 1, 3);
    case 0x62:
        return FormatTwoByteSingleSegment(bits, 1, 2);
    case 0x43:
        return FormatTwoByteSegment(bits, 1, 4);
    case 0x53:
        return FormatTwoByteSegment(bits, 1, 3);
    case 0x63: {
        // Rudder-style text: the L and R segment letters read as arrows.
        const std::string number = ZeroFilled((bits & 0xFF) / 10.0, 1, 5);
        std::string symbol = SymbolFromBits(bits >> 8);
        if (symbol == "L") {
            symbol = "<";
        } else if (symbol == "R") {
            symbol = ">";
        }
        return (bits & 0x8000) ? symbol + number : number + symbol;
    }
    case 0x47:
        return FormatFourByteSegment(bits, 1, 4);
    case 0x57:
        return FormatFourByteSegment(bits, 1, 3);
    case 0x67:
        return FormatFourByteSegment(bits, 1, 2);
    case 0x54:
    case 0x64:
        return ZeroFilled(bits / 10.0, 1, 7);
    case 0x81:
        return FormatSignedInt(bits, 2, 4);
    case 0x91:
        return FormatSignedInt(bits, 2, 3);
    case 0x83:
        return FormatTwoByteSegment(bits, 2, 4);
    case 0x84:
    case 0x94:
        return ZeroFilled((bits & 0xFFFF) / 100.0, 2, 7);
    case 0x87:
        return FormatFourByteSegment(bits, 2, 4);
    case 0x97:
        return FormatFourByteSegment(bits, 2, 3);
    case 0xA7:
        return FormatFourByteSegment(bits, 2, 2);
    case 0x92:
        return FormatTwoByteSingleSegment(bits, 2, 3);
    case 0xC1:
        return FormatSignedInt(bits, 3, 4);
    case 0xF1:
        return FormatSignedInt(bits, 3, 3);
    default:
        return "    ";
    }
}
