#include "fastnet/FastnetUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {
struct FormatCase {
    int raw;
    uint8_t format;
    const char* text;
};

TEST(FastnetUtils, FormatStringFromInt_Table)
{
    const FormatCase cases[] = {
        // 9-bit value with the degree pattern in the high byte.
        {0xCD68, 0x08, "360\u00B0"},
        {0xCC05, 0x08, "005\u00B0"},
        // Times of day; byte 3 is ignored.
        {0x01090507, 0x05, "09:05:07"},
        {0x01090507, 0x15, "9:05:07"},
        {0x010C0507, 0x05, "12:05:07"},
        {0x010C0507, 0x15, "12:05:07"},
        // Signed tenths, hundredths, thousandths.
        {0x00F6, 0x61, "24.6"},
        {0xFFF6, 0x61, "-1.0"},
        {0x0005, 0x41, "00.5"},
        {0x0005, 0x51, "0.5"},
        {0x04D2, 0x81, "12.34"},
        {0x0005, 0x91, "0.05"},
        {0x0005, 0xC1, "0.005"},
        {0x04D2, 0xF1, "1.234"},
        // Signed integers; the sign leads the zero fill.
        {7, 0x31, "7"},
        {7, 0x21, "07"},
        {7, 0x11, "007"},
        {7, 0x01, "0007"},
        {0xFFFB, 0x01, "-005"},
        {0x1FFFB, 0x0A, "-005"},  // only the low 16 bits count
        {0xFFFB, 0x11, "-05"},
        // Unsigned 32-bit, and scaled unsigned.
        {0x12345, 0x04, "74565"},
        {42, 0x04, "0042"},
        {12345, 0x64, "01234.5"},
        {-1, 0x54, "429496729.5"},
        {0x104D2, 0x94, "0012.34"},  // 16 bits only
        // 8-bit value with a segment symbol; 0x13 prints a number, never the byte's character.
        {0x0041, 0x13, "065 "},
        {0x0041 | (0x5C << 8), 0x13, "065C"},            // 0x5C << 1 = 0xB8 "C"
        {0x8000 | 0x0041 | (0x5C << 8), 0x03, "C0065"},  // bit 15: symbol first
        {0x7B | (0x54 << 8), 0x43, "12.3R"},            // 0x54 << 1 = 0xA8 "R"
        {0x7B | (0x54 << 8), 0x83, "1.23R"},
        // Rudder text: L and R read as arrows.
        {0x5A7B, 0x63, "012.3"},
        {0x7B | (0x54 << 8), 0x63, "012.3>"},
        {0x8000 | 0x7B | (0x58 << 8), 0x63, "<012.3"},
        // 11-bit value with a prefix from bits 11-15.
        {0xF800 | 0x7B, 0x42, "^12.3"},
        {0xB800 | 0x7B, 0x52, "\u230412.3"},
        {0xD000 | 0x7B, 0x62, "-12.3"},
        {0x0005, 0x62, "0.5"},
        {0x04D2, 0x92, "12.34"},
        // Magnitude of the low 16 bits with a symbol in bits 16-22.
        {0xFFF6, 0x17, "010 "},
        {(0x78 << 16) | 0x0123, 0x47, "29.1T"},  // 0x78 << 1 = 0xF0 "T"
        {0x800000 | (0x78 << 16) | 0x0123, 0x97, "T2.91"},
        // Four raw segment patterns.
        {static_cast<int>(0xEEF2B800u), 0x06, "ABC "},
        // Unknown formats.
        {1, 0x45, "    "},
        {1, 0x00, "    "},
        {1, 0xFF, "    "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FastnetUtils::FormatStringFromInt(c.raw, c.format), c.text)
            << "raw 0x" << std::hex << c.raw << " format 0x" << static_cast<int>(c.format);
    }
}

TEST(FastnetUtils, Formatters_DecimalsOutsideTheirRangeGiveNoNumber)
{
    EXPECT_EQ(FastnetUtils::FormatSignedInt(5, 4, 2), "");
    EXPECT_EQ(FastnetUtils::FormatTwoByteSingleSegment(0xF805, 0, 2), "^");
    EXPECT_EQ(FastnetUtils::FormatTwoByteSegment(0x0005, 5, 2), " ");
}

TEST(FastnetUtils, SegmentTable_KnownPatternsOnly)
{
    EXPECT_STREQ(segment_char[0x00], " ");
    EXPECT_STREQ(segment_char[0xBE], "0");
    EXPECT_STREQ(segment_char[0xFE], "8");
    EXPECT_STREQ(segment_char[0xCC], "\u00B0");
    EXPECT_STREQ(segment_char[0x08], "\u203E");
    EXPECT_STREQ(segment_char[0x01], "");
    EXPECT_STREQ(segment_char[0xFF], "");
    int known = 0;
    for (const char* entry : segment_char) {
        known += std::string(entry).empty() ? 0 : 1;
    }
    EXPECT_EQ(known, 36);
}

// ---- Value formats -------------------------------------------------------

constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cInf = std::numeric_limits<double>::infinity();

std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

struct EncodeCase {
    double value;
    uint8_t format;
    uint32_t raw;
};

TEST(FastnetUtils, FormatIntFromDouble_Table)
{
    const EncodeCase cases[] = {
        // Low 16 bits of round(value x 10^places); halves away from zero.
        {12.34, 0x61, 123},
        {-0.05, 0x61, 0xFFFF},
        {12.345, 0x81, 1235},
        {-1.2345, 0xC1, 0xFB2D},  // -1235
        {70000, 0x01, 0x1170},   // only the low 16 bits of a larger number
        // Kind 3 is sent as two's complement; 0x13 sends the magnitude.
        {-5, 0x03, 0xFFFB},
        {-5, 0x13, 5},
        // 32-bit, computed in 64 bits before the low 32 are kept.
        {-1, 0x07, 0xFFFFFFFF},
        {5e9, 0x17, 0x2A05F200},
        {-3276.8, 0x47, 0xFFFF8000},
        {-0.125, 0x87, 0xFFFFFFF3},  // -12.5 rounds to -13
        {2.55, 0x64, 26},
        {-0.5, 0x54, 0xFFFFFFFB},
        // Truncation, no rounding.
        {3.7, 0x06, 3},
        {-3.7, 0x06, 0xFFFFFFFD},
        // Time of day from whole seconds of the magnitude: [1][h][m][s].
        {3725, 0x05, 0x01010205},
        {3725.9, 0x15, 0x01010205},
        {-3725, 0x05, 0x01010205},
        {90000, 0x05, 0x01010000},
        // 9 bits under the degree pattern, which reads 0xCD once bit 8 is set.
        {359.6, 0x08, 0xCD68},
        {5, 0x08, 0xCC05},
        {-1, 0x08, 0xCDFF},
    };
    for (const auto& c : cases) {
        uint32_t raw = 0xDEADBEEF;
        EXPECT_EQ(FastnetUtils::FormatIntFromDouble(c.value, c.format, raw), 1) << c.value << " " << Hex(c.format);
        EXPECT_EQ(raw, c.raw) << c.value << " " << Hex(c.format);
    }
}

TEST(FastnetUtils, FormatIntFromDouble_UnknownFormatsAndUnrepresentableValuesGiveZero)
{
    struct Case {
        double value;
        uint8_t format;
    };
    std::vector<Case> cases = {
        {1.0, 0x45}, {1.0, 0x00}, {1.0, 0xF7}, {1.0, 0xFF},
        // Finite but beyond 64 bits once scaled.
        {1e18, 0x61}, {-1e18, 0x87}, {1e19, 0x05},
    };
    for (const double value : {cNaN, cInf, -cInf, 1e300, -1e300}) {
        for (const uint8_t format : {0x61, 0x07, 0x54, 0x05, 0x15, 0x13, 0x06, 0x08, 0x01}) {
            cases.push_back({value, format});
        }
    }
    for (const auto& c : cases) {
        uint32_t raw = 0xDEADBEEF;
        EXPECT_EQ(FastnetUtils::FormatIntFromDouble(c.value, c.format, raw), 0) << c.value << " " << Hex(c.format);
        EXPECT_EQ(raw, 0u) << c.value << " " << Hex(c.format);
    }
    // At the edge of 64 bits: 2^63 - 1024 (the largest double below 2^63)
    // and -2^63 are sent by their low bits; 2^63 is not.
    const EncodeCase edges[] = {
        {9223372036854774784.0, 0x01, 0xFC00},
        {9223372036854774784.0, 0x07, 0xFFFFFC00},
        {-9223372036854775808.0, 0x07, 0},
    };
    for (const auto& c : edges) {
        uint32_t raw = 0xDEADBEEF;
        EXPECT_EQ(FastnetUtils::FormatIntFromDouble(c.value, c.format, raw), 1) << c.value;
        EXPECT_EQ(raw, c.raw) << c.value;
    }
    uint32_t raw = 0xDEADBEEF;
    EXPECT_EQ(FastnetUtils::FormatIntFromDouble(9223372036854775808.0, 0x07, raw), 0);
    EXPECT_EQ(raw, 0u);
}

TEST(FastnetUtils, GetFastnetValueFromFormat_Table)
{
    struct Case {
        int raw;
        uint8_t format;
        double value;
    } const cases[] = {
        {0xFFFF, 0x01, 65535},
        {0x1FFFF, 0x31, 65535},
        // Kind 3 is read as sign and magnitude: the two directions differ.
        {0xFFFB, 0x03, -251},
        {0x8005, 0x13, -5},
        {0x0005, 0x13, 5},
        {static_cast<int>(0xFFFFFFFFu), 0x04, 4294967295.0},
        {-1, 0x17, 4294967295.0},
        {-1, 0x0A, -1},
        {0x01010205, 0x05, 16843269},
        {-7, 0x06, -7},
        {0xCD68, 0x08, 360},
        {0xFFF6, 0x61, -1.0},
        // The 32-bit kinds with decimals decode only the low 16 bits.
        {0x00018000, 0x47, -3276.8},
        {0x0001007B, 0xA7, 1.23},
        {0xFFFF, 0x42, 204.7},
        {0x807B, 0x63, -12.3},
        {255, 0x54, 25.5},
        {0x04D2, 0x81, 12.34},
        {0x807B, 0x83, -1.23},
        {12345, 0x94, 123.45},
        {0x7FF, 0x92, 20.47},
        {0x04D2, 0xC1, 1.234},
        {0xFB2E, 0xF1, -1.234},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(FastnetUtils::GetFastnetValueFromFormat(c.raw, c.format), c.value)
            << Hex(static_cast<unsigned>(c.raw)) << " " << Hex(c.format);
    }
    for (const uint8_t format : {0x45, 0x00, 0x0B, 0xF7, 0xFF}) {
        EXPECT_TRUE(std::isnan(FastnetUtils::GetFastnetValueFromFormat(1, format))) << Hex(format);
    }
}

TEST(FastnetUtils, FormatLengthAndDecimalPlaces)
{
    for (const uint8_t format : {0x0A, 0x05, 0x07, 0x94, 0x04, 0x06, 0x0C, 0xA7}) {
        EXPECT_EQ(FastnetUtils::GetFormatLength(format), 4) << Hex(format);
    }
    for (const uint8_t format : {0x08, 0x61, 0x01, 0x03, 0x1A, 0x0B, 0x92}) {
        EXPECT_EQ(FastnetUtils::GetFormatLength(format), 2) << Hex(format);
    }
    const std::pair<int, uint8_t> places[] = {{1, 0x61}, {2, 0x91}, {3, 0x91}, {0, 0x31}, {-1, 0x31}, {INT_MIN, 0x31}};
    for (const auto& p : places) {
        EXPECT_EQ(FastnetUtils::GetFormatFromDecimalPlaces(p.first), p.second) << p.first;
    }
}

TEST(FastnetUtils, PilotModeMaps)
{
    struct ToFastnet {
        ePilotMode mode;
        eTackGybe tackGybe;
        uint8_t byte;
    } const toFastnet[] = {
        {ePilotModeTrueWind, eTackGybeNone, 0x0C},       {ePilotModeTrueWind, eTackGybeTack, 0x0C},
        {ePilotModeTrueWind, eTackGybeGybe, 0x8C},       {ePilotModeApparentWind, eTackGybeNone, 0x04},
        {ePilotModeApparentWind, eTackGybeTack, 0x04},   {ePilotModeApparentWind, eTackGybeGybe, 0x84},
        {ePilotModePowerSteer, eTackGybeGybe, 0x02},     {ePilotModeRudderTiming, eTackGybeNone, 0x02},
        {ePilotModeCompass, eTackGybeGybe, 0x01},        {ePilotModeSeaTrial, eTackGybeNone, 0x01},
        {ePilotModeUnknown, eTackGybeNone, 0x01},
    };
    for (const auto& c : toFastnet) {
        EXPECT_EQ(FastnetUtils::GetFastnetPilotMode(c.mode, c.tackGybe), c.byte) << c.mode << "/" << c.tackGybe;
    }

    struct FromFastnet {
        uint8_t byte;
        uint8_t trueWind;
        ePilotMode mode;
    } const fromFastnet[] = {
        {0x04, 1, ePilotModeTrueWind},  {0x04, 0x80, ePilotModeTrueWind}, {0x04, 0, ePilotModeApparentWind},
        {0x0C, 0, ePilotModeTrueWind},  {0x02, 1, ePilotModePowerSteer},  {0x01, 1, ePilotModeCompass},
        {0x84, 1, ePilotModeCompass},   {0x8C, 1, ePilotModeCompass},     {0x00, 0, ePilotModeCompass},
        {0xFF, 0, ePilotModeCompass},
    };
    for (const auto& c : fromFastnet) {
        EXPECT_EQ(FastnetUtils::GetPilotModeFromFastnet(c.byte, c.trueWind), c.mode)
            << Hex(c.byte) << "/" << static_cast<int>(c.trueWind);
    }
}

// Every format byte through all three codecs: no undefined behaviour (the
// sanitizer build runs this), the three agree on which formats they know, and
// nothing a 2-byte format encodes is lost when only 2 bytes are sent.
TEST(FastnetUtils, AllFormatBytes_CodecsAgreeAndStayDefined)
{
    const int raws[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, INT_MIN, -1};
    const double values[] = {cNaN, cInf, -cInf, 1e300, -1e300, -0.5, 359.6};
    int known = 0;
    for (int f = 0; f <= 0xFF; ++f) {
        const auto format = static_cast<uint8_t>(f);
        bool decodes = false;
        bool hasText = false;
        for (const int raw : raws) {
            const double value = FastnetUtils::GetFastnetValueFromFormat(raw, format);
            decodes = decodes || !std::isnan(value);
            EXPECT_TRUE(std::isnan(value) || std::isfinite(value)) << Hex(format);
            hasText = hasText || FastnetUtils::FormatStringFromInt(raw, format) != "    ";
        }
        bool encodes = false;
        for (const double value : values) {
            uint32_t raw = 0xDEADBEEF;
            const int result = FastnetUtils::FormatIntFromDouble(value, format, raw);
            if (!std::isfinite(value) || std::fabs(value) > 1e200) {
                EXPECT_EQ(result, 0) << value << " " << Hex(format);
                EXPECT_EQ(raw, 0u) << value << " " << Hex(format);
                continue;
            }
            encodes = encodes || result == 1;
            if (FastnetUtils::GetFormatLength(format) == 2) {
                EXPECT_LE(raw, 0xFFFFu) << value << " " << Hex(format);
            }
        }
        EXPECT_EQ(encodes, decodes) << Hex(format);
        EXPECT_EQ(encodes, hasText) << Hex(format);
        known += encodes ? 1 : 0;
    }
    EXPECT_EQ(known, 40);
}

// ---- Header checksum and labels ------------------------------------------

TEST(FastnetUtils, CalculateHeaderChecksum)
{
    EXPECT_EQ(FastnetUtils::CalculateHeaderChecksum({0xFF, 0x12, 0x00, 0x01}), 0xEE);
    EXPECT_EQ(FastnetUtils::CalculateHeaderChecksum({0xFF, 0x12, 0x04, 0x01}), 0xEA);
    // Only offsets 0-3 count; the checksum byte and the body do not.
    EXPECT_EQ(FastnetUtils::CalculateHeaderChecksum({0xFF, 0x12, 0x04, 0x01, 0x55, 0x66}), 0xEA);
    EXPECT_EQ(FastnetUtils::CalculateHeaderChecksum({0x00, 0x00, 0x00, 0x00, 0x00}), 0x00);
    // A short vector is summed as far as it goes, never past its end.
    EXPECT_EQ(FastnetUtils::CalculateHeaderChecksum({0x01, 0x02}), 0xFD);
    EXPECT_EQ(FastnetUtils::CalculateHeaderChecksum({}), 0x00);
}

TEST(FastnetUtils, CopyFastnetLabel)
{
    struct Case {
        std::string bytes;
        std::string text;
    } const cases[] = {
        {std::string{'1', '2', '%', ' ', ' '}, "12\u00B0"},
        {"%%", "\u00B0\u00B0"},
        {" A B\t\r\n", " A B"},  // leading blanks stay
        {"     ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
        bytes.push_back('#');  // past the length: never read
        EXPECT_EQ(FastnetUtils::CopyFastnetLabel(bytes.data(), static_cast<int>(c.bytes.size())), c.text)
            << '"' << c.bytes << '"';
    }
    char label[] = "ABC";
    EXPECT_EQ(FastnetUtils::CopyFastnetLabel(label, 2), "AB");
    EXPECT_EQ(FastnetUtils::CopyFastnetLabel(nullptr, 5), "");
    EXPECT_EQ(FastnetUtils::CopyFastnetLabel(label, -1), "");
}
}  // namespace
