#pragma once
#include "core/ePilotMode.h"
#include "core/eTackGybe.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Fastnet value codecs and display texts. Static operations only, no state
// besides constant tables: any thread.
//
// A format byte holds the decimal places in bits 6-7, the digit variant in
// bits 4-5 (the text is zero-filled to 4 minus the variant characters) and
// the kind in bits 0-3.
class FastnetUtils {
public:
    // Raw integer of a value for sending in the given format; 1 when done.
    // An unknown format, a value that is not finite or one whose scaled
    // result does not fit in 64 bits gives raw 0 and returns 0.
    static int FormatIntFromDouble(double value, uint8_t format, uint32_t& raw);
    // Value of a received raw integer; NaN for an unknown format.
    static double GetFastnetValueFromFormat(int raw, uint8_t format);
    // Width of the raw value on the wire: 4 for 0x0A and for kinds with
    // bit 2 set, else 2.
    static int GetFormatLength(uint8_t format);
    // A plain signed format with that many decimals (1, 2 or more, else 0).
    static uint8_t GetFormatFromDecimalPlaces(int places);

    // The pilot-mode byte displays show, and the mode a display asks for.
    // trueWind non-zero reads the shared wind byte 0x04 as true wind.
    static uint8_t GetFastnetPilotMode(ePilotMode mode, eTackGybe tackGybe);
    static ePilotMode GetPilotModeFromFastnet(uint8_t fastnetMode, uint8_t trueWind);

    // Two's complement of the byte sum of header offsets 0-3, so that the
    // five header bytes sum to 0 mod 256. Sums only the bytes present.
    static uint8_t CalculateHeaderChecksum(const std::vector<unsigned char>& frame);

    // A label received from a display as text: trailing white space
    // removed, '%' shown as the degree sign. Empty for a null pointer or a
    // negative length.
    static std::string CopyFastnetLabel(char* text, int length);

    // Text a person reads for a raw channel value in the given format;
    // four blanks for a format this side does not know.
    static std::string FormatStringFromInt(int raw, uint8_t format);

    // Low 16 bits as a signed number with 0 to 3 decimals, zero-filled to
    // width (the sign leads the zeros); empty for other decimals.
    static std::string FormatSignedInt(uint32_t raw, uint8_t decimals, uint8_t width);
    // 11-bit value with an arrow or minus prefix from bits 11-15.
    static std::string FormatTwoByteSingleSegment(uint32_t raw, uint8_t decimals, uint8_t width);
    // 8-bit value with a seven-segment symbol from bits 8-14; bit 15 puts
    // the symbol first.
    static std::string FormatTwoByteSegment(uint32_t raw, uint8_t decimals, uint8_t width);
    // Magnitude of the low 16 bits with a symbol from bits 16-22; bit 23
    // puts the symbol first.
    static std::string FormatFourByteSegment(uint32_t raw, uint8_t decimals, uint8_t width);
};

// Character (UTF-8) a seven-segment pattern byte shows: bit 1 lower right,
// bit 2 upper right, bit 3 top, bit 4 bottom, bit 5 lower left, bit 6 middle,
// bit 7 upper left. Empty for patterns with no character. Constant.
extern const std::array<const char*, 256> segment_char;
