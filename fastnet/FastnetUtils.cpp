/*
 * Converts Fastnet channel values between doubles, raw wire integers and display text, and holds a
 * few small frame helpers. FormatIntFromDouble asks EncoderFor for an encoding and scale per
 * format byte, turns the scaled value into a 64-bit whole through ToInt64, then packs it into raw.
 * GetFastnetValueFromFormat reads a raw integer back per format. FormatStringFromInt sends each
 * format to FormatSignedInt or one of the segment formatters, which share ScaledNumber and
 * ZeroFilled and turn pattern bytes into characters through segment_char. The only shared data is
 * that table, built once at compile time by BuildSegmentTable, so the code keeps no mutable state.
 */
#include "fastnet/FastnetUtils.h"

#include "core/Round.h"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>

namespace {
// Runs at compile time. Every entry gets a pointer to a string, so callers can append any entry to
// a std::string without a null check.
constexpr std::array<const char*, 256> BuildSegmentTable()
{
    std::array<const char*, 256> table{};
    // Unlisted patterns stay empty strings, so they add nothing to the text. Each listed index is
    // even, so a byte with bit 0 set always shows nothing.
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

// The width counts the sign and the point: -2.5 with 1 decimal at width 5 gives -02.5.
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
    // Example: value 25 with 1 decimal at width 4 gives 2.5, zero-filled to 02.5.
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
    // Shifts the 7 bits back over bit 0 to rebuild the full pattern byte. Bits 0x66 give index
    // 0xCC.
    return segment_char[(bits & 0x7F) << 1];
}

// The top byte of raw is ignored. Example: 0x01090507 gives 09:05:07, or 9:05:07 with shortHours.
std::string TimeOfDay(uint32_t raw, bool shortHours)
{
    char text[16];
    const unsigned hours = (raw >> 16) & 0xFF;
    const unsigned minutes = (raw >> 8) & 0xFF;
    const unsigned seconds = raw & 0xFF;
    // 16 bytes cover the longest result, 255:255:255 plus its terminator.
    std::snprintf(text, sizeof text, shortHours ? "%u:%02u:%02u" : "%02u:%02u:%02u", hours, minutes, seconds);
    return text;
}

// How FormatIntFromDouble turns a value into its raw integer.
enum class Encoding {
    None,       // format not known here
    Low16,      // round(value x scale), low 16 bits
    Low16Abs,   // round(abs(value)), low 16 bits
    Low32,      // round(value x scale), low 32 bits
    Truncated,  // value truncated toward zero, low 32 bits
    TimeOfDay,  // [0x01][hours][minutes][seconds]
    Degrees,    // 9-bit value under the degree-sign pattern
};

// scale multiplies the value before rounding, but only for Low16, Low32 and Degrees; the other
// encodings ignore it.
struct Encoder {
    Encoding encoding;
    double scale;
};

// The scale matches the decimals of each format, so 0x81 with scale 100 turns 12.34 into 1234.
Encoder EncoderFor(uint8_t format)
{
    switch (format) {
    case 0x01:
    case 0x03:
    case 0x04:
    case 0x0A:
    case 0x11:
    case 0x21:
    case 0x31:
        return {Encoding::Low16, 1.0};
    case 0x13:
        return {Encoding::Low16Abs, 1.0};
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x71:
        return {Encoding::Low16, 10.0};
    case 0x81:
    case 0x83:
    case 0x84:
    case 0x91:
    case 0x92:
    case 0x94:
        return {Encoding::Low16, 100.0};
    case 0xC1:
    case 0xF1:
        return {Encoding::Low16, 1000.0};
    case 0x07:
    case 0x17:
        return {Encoding::Low32, 1.0};
    case 0x47:
    case 0x57:
    case 0x67:
    case 0x54:
    case 0x64:
        return {Encoding::Low32, 10.0};
    case 0x87:
    case 0x97:
    case 0xA7:
        return {Encoding::Low32, 100.0};
    case 0x06:
        return {Encoding::Truncated, 1.0};
    case 0x05:
    case 0x15:
        return {Encoding::TimeOfDay, 1.0};
    case 0x08:
        return {Encoding::Degrees, 1.0};
    default:
        return {Encoding::None, 1.0};
    }
}

// A whole number held in a double as a 64-bit integer. False for NaN, the
// infinities and anything outside the 64-bit range, whose cast would be
// undefined.
bool ToInt64(double whole, int64_t& out)
{
    // Exactly 2^63 as a double. The lower bound -2^63 is itself an int64, but 2^63 is not, hence
    // the asymmetric check.
    constexpr double cTwoTo63 = 9223372036854775808.0;
    if (!std::isfinite(whole) || whole < -cTwoTo63 || whole >= cTwoTo63) {
        return false;
    }
    out = static_cast<int64_t>(whole);
    return true;
}

uint32_t Low16(int64_t value)
{
    // Going through uint64_t wraps negatives modulo 2^64 before masking, so -15 becomes 0xFFF1.
    return static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFu);
}

uint32_t Low32(int64_t value)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
}

// Sign and magnitude: magnitude in the low bits, sign in bit 15.
double SignMagnitude(uint32_t bits, uint32_t magnitudeMask)
{
    // Example: bits 0x8005 with mask 0xFF give -5.
    const double magnitude = static_cast<double>(bits & magnitudeMask);
    return (bits & 0x8000u) ? -magnitude : magnitude;
}

double Signed16(uint32_t bits)
{
    // Reads bits 0-15 as two's complement: 0xFFF1 gives -15.
    return static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFFu));
}
}  // namespace

constexpr std::array<const char*, 256> segment_char = BuildSegmentTable();

int FastnetUtils::FormatIntFromDouble(double value, uint8_t format, uint32_t& raw)
{
    // Zeroed first so that every failing return leaves raw at 0.
    raw = 0;
    const Encoder encoder = EncoderFor(format);
    int64_t whole = 0;
    switch (encoder.encoding) {
    case Encoding::None:
        return 0;
    case Encoding::Low16:
    case Encoding::Low32:
    case Encoding::Degrees:
        // Fails on NaN or an infinity, and on a product too large for 64 bits.
        if (!ToInt64(ovp::round(value * encoder.scale), whole)) {
            return 0;
        }
        break;
    case Encoding::Low16Abs:
        if (!ToInt64(ovp::round(std::fabs(value)), whole)) {
            return 0;
        }
        break;
    case Encoding::Truncated:
        if (!ToInt64(std::trunc(value), whole)) {
            return 0;
        }
        break;
    case Encoding::TimeOfDay:
        // Takes whole seconds of the magnitude, so -3725.9 and 3725.9 both give 3725.
        if (!ToInt64(std::trunc(std::fabs(value)), whole)) {
            return 0;
        }
        break;
    }

    switch (encoder.encoding) {
    case Encoding::Low16:
    case Encoding::Low16Abs:
        raw = Low16(whole);
        break;
    case Encoding::Low32:
    case Encoding::Truncated:
        raw = Low32(whole);
        break;
    case Encoding::TimeOfDay: {
        // Hours wrap at 24. Example: 3725 s gives 1 h, 2 min, 5 s, and raw 0x01010205.
        const auto hours = static_cast<uint32_t>(whole / 3600 % 24);
        const auto minutes = static_cast<uint32_t>(whole / 60 % 60);
        const auto seconds = static_cast<uint32_t>(whole % 60);
        raw = 0x01000000u | hours << 16 | minutes << 8 | seconds;
        break;
    }
    case Encoding::Degrees:
        // Bit 8 of the value lands in the pattern byte: 0xCC becomes 0xCD.
        raw = 0xCC00u | static_cast<uint32_t>(static_cast<uint64_t>(whole) & 0x1FFu);
        break;
    case Encoding::None:
        break;
    }
    return 1;
}

double FastnetUtils::GetFastnetValueFromFormat(int raw, uint8_t format)
{
    // The reinterpretation lets the unsigned cases mask bits while the signed cases below use raw
    // as it stands.
    const uint32_t bits = static_cast<uint32_t>(raw);
    switch (format) {
    case 0x01:
    case 0x11:
    case 0x21:
    case 0x31:
        return bits & 0xFFFFu;
    // Kind 3 is read as sign and magnitude although FormatIntFromDouble
    // writes two's complement: displays send it this way.
    case 0x03:
    case 0x13:
        return SignMagnitude(bits, 0xFFu);
    case 0x04:
    case 0x07:
    case 0x17:
        return bits;
    case 0x05:
    case 0x06:
    case 0x0A:
    case 0x15:
        // These formats take raw as a signed int, so a top bit set gives a negative value.
        return raw;
    case 0x08:
        return bits & 0x1FFu;
    // The 32-bit kinds with decimals decode only their low 16 bits.
    case 0x41:
    case 0x47:
    case 0x51:
    case 0x57:
    case 0x61:
    case 0x67:
    case 0x71:
        return Signed16(bits) / 10.0;
    case 0x42:
    case 0x52:
    case 0x62:
        // The prefix bits 11-15 are dropped: 0xF8C8 keeps 0x0C8 = 200 and returns 20.0.
        return (bits & 0x7FFu) / 10.0;
    case 0x43:
    case 0x53:
    case 0x63:
        return SignMagnitude(bits, 0xFFu) / 10.0;
    case 0x54:
    case 0x64:
        return bits / 10.0;
    case 0x81:
    case 0x87:
    case 0x91:
    case 0x97:
    case 0xA7:
        return Signed16(bits) / 100.0;
    case 0x83:
        return SignMagnitude(bits, 0xFFu) / 100.0;
    case 0x84:
    case 0x94:
        return bits / 100.0;
    case 0x92:
        return (bits & 0x7FFu) / 100.0;
    case 0xC1:
    case 0xF1:
        return Signed16(bits) / 1000.0;
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

int FastnetUtils::GetFormatLength(uint8_t format)
{
    // Examples: 0x81 gives 2, and 0x47 and 0x54 give 4. 0x0A lacks bit 2 and is listed by name.
    return (format == 0x0A || (format & 0x04) != 0) ? 4 : 2;
}

uint8_t FastnetUtils::GetFormatFromDecimalPlaces(int places)
{
    // Zero or negative places fall through to 0x31.
    if (places == 1) {
        return 0x61;
    }
    return places >= 2 ? 0x91 : 0x31;
}

uint8_t FastnetUtils::GetFastnetPilotMode(ePilotMode mode, eTackGybe tackGybe)
{
    // Gybing adds 0x80 to the wind modes only: true wind gives 0x0C, or 0x8C when gybing. Modes
    // not listed give 0x01.
    const bool gybing = tackGybe == eTackGybeGybe;
    switch (mode) {
    case ePilotModeTrueWind:
        return gybing ? 0x8C : 0x0C;
    case ePilotModeApparentWind:
        return gybing ? 0x84 : 0x04;
    case ePilotModePowerSteer:
    case ePilotModeRudderTiming:
        return 0x02;
    default:
        return 0x01;
    }
}

ePilotMode FastnetUtils::GetPilotModeFromFastnet(uint8_t fastnetMode, uint8_t trueWind)
{
    // Only these three bytes choose a mode; every other byte gives compass.
    switch (fastnetMode) {
    case 0x04:
        return trueWind != 0 ? ePilotModeTrueWind : ePilotModeApparentWind;
    case 0x0C:
        return ePilotModeTrueWind;
    case 0x02:
        return ePilotModePowerSteer;
    default:
        return ePilotModeCompass;
    }
}

uint8_t FastnetUtils::CalculateHeaderChecksum(const std::vector<unsigned char>& frame)
{
    unsigned sum = 0;
    // Example: header bytes 0x10 0x01 0x00 0x05 sum to 0x16, giving 0xEA. A sum of 0 gives 0x100,
    // which the cast turns into 0.
    for (std::size_t i = 0; i < 4 && i < frame.size(); ++i) {
        sum += frame[i];
    }
    // The mask keeps the subtraction within 1 to 0x100 before the cast.
    return static_cast<uint8_t>(0x100u - (sum & 0xFFu));
}

std::string FastnetUtils::CopyFastnetLabel(char* text, int length)
{
    if (text == nullptr || length < 0) {
        return std::string();
    }
    std::string label(text, static_cast<std::size_t>(length));
    // An all-white-space label gives npos, and erasing from 0 leaves it empty.
    const auto end = label.find_last_not_of(" \t\n\v\f\r");
    label.erase(end == std::string::npos ? 0 : end + 1);
    std::string shown;
    for (const char c : label) {
        if (c == '%') {
            // The degree sign is more than one byte in UTF-8, so the result can be longer than
            // length.
            shown += "\u00B0";
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string FastnetUtils::FormatSignedInt(uint32_t raw, uint8_t decimals, uint8_t width)
{
    // Example: 0xFFFB with 1 decimal at width 4 gives -0.5.
    return ScaledNumber(static_cast<int16_t>(raw & 0xFFFF), decimals, width);
}

std::string FastnetUtils::FormatTwoByteSingleSegment(uint32_t raw, uint8_t decimals, uint8_t width)
{
    std::string prefix;
    // Bits 11-15 choose the prefix. 0xF8C8 gives 0x1F and a caret; other values give none.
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
    // Decimals other than 1 or 2 leave the number empty, so only the prefix is returned. Example:
    // 0xF8C8 with 1 decimal at width 4 gives ^20.0.
    if (decimals == 1) {
        number = ZeroFilled(value / 10.0, 1, width);
    } else if (decimals == 2) {
        number = ZeroFilled(value / 100.0, 2, width);
    }
    return prefix + number;
}

std::string FastnetUtils::FormatTwoByteSegment(uint32_t raw, uint8_t decimals, uint8_t width)
{
    // Example: 0x6614 gives 0020 followed by segment_char[0xCC]; bit 15 is clear, so the number
    // comes first.
    const std::string number = ScaledNumber(raw & 0xFF, decimals, width);
    const std::string symbol = SymbolFromBits(raw >> 8);
    return (raw & 0x8000) ? symbol + number : number + symbol;
}

std::string FastnetUtils::FormatFourByteSegment(uint32_t raw, uint8_t decimals, uint8_t width)
{
    // Only the magnitude is shown, and the symbol carries any direction: 0x0066FF9C is -100, shown
    // as 10.0 followed by segment_char[0xCC] with 1 decimal at width 4.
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
        // Four pattern bytes from the top byte down, each looked up whole, so an unknown pattern
        // adds nothing.
        return std::string(segment_char[(bits >> 24) & 0xFF]) + segment_char[(bits >> 16) & 0xFF] +
               segment_char[(bits >> 8) & 0xFF] + segment_char[bits & 0xFF];
    case 0x08:
        // Clearing bit 0 of the pattern byte removes value bit 8, which FormatIntFromDouble stores
        // there. 0xCD2C gives 300 followed by segment_char[0xCC].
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
        // All 32 bits at 1 decimal: 12345 gives 01234.5.
        return ZeroFilled(bits / 10.0, 1, 7);
    case 0x81:
        return FormatSignedInt(bits, 2, 4);
    case 0x91:
        return FormatSignedInt(bits, 2, 3);
    case 0x83:
        return FormatTwoByteSegment(bits, 2, 4);
    case 0x84:
    case 0x94:
        // Only the low 16 bits: 0x3039 gives 0123.45.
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
        // Four blanks keep the width of a display field for an unknown format.
        return "    ";
    }
}
