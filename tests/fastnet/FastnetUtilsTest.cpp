#include "fastnet/FastnetUtils.h"

#include <gtest/gtest.h>

#include <string>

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
}  // namespace
