/*
 * Tests NmeaUtility's length-bounded text helpers: header and checksum validation, the nmea_scanf
 * and ReadFields field readers, nmea_printf with its appended checksum and CRLF, nmea_atof, and
 * the conversion of ddmm.mmm positions to signed decimal degrees. Every call passes an explicit
 * length, and several cases check that nothing past that length, or past a target's capacity, is
 * read or written. The scanf cases check both the count of conversions reached and whether each
 * target was written.
 */
#include "nmea0183/NmeaUtility.h"

#include "support/NmeaSentenceText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// No case stores this value, so if a target still equals it, the target was not written.
constexpr double cUntouched = -777.0;

TEST(NmeaUtilityTest, ValidateHeader_AcceptsTalkerOrProprietaryLettersOnly)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The cases show that uppercase letters are required after the '$' and that fewer than 6
    // characters fail, even "$PABC", whose letters are fine.
    const Case cases[] = {
        {"$GPHDT,123.4,T", true},
        {"$GPhdt,123.4,T", false},  // lower case
        {"$PABC,1", true},          // 'P' and three letters
        {"$PABCD", true},
        {"$PAB1,1", false},
        {"$GP1DT,1", false},
        {"$ GPHD,1", false},
        {"$GPHDT", true},
        {"$GPHD", false},  // below 6 characters
        {"$PABC", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const ExactText text(c.text);
        EXPECT_EQ(NmeaUtility::ValidateHeader(text.data(), text.length()), c.valid) << c.text;
    }
}

TEST(NmeaUtilityTest, ValidateChecksum_NeedsOneOrTwoHexDigitsEqualToTheSentence)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const std::string hdt = "$GPHDT,123.4,T";
    // The checksum is one or two hex digits in either case, with one digit read as 0X. Signs,
    // spaces, an "0x" prefix and a third digit are all refused.
    const Case cases[] = {
        {WithNmeaChecksum(hdt), true},
        {"$GPHDT,090.0,T*3C", true},
        {"$GPHDT,090.0,T*3c", true},  // lower-case digits
        {"$GPHDT,12.5,T*3", true},    // one digit, checksum 03
        {"$GPHDT,12.5,T*03", true},
        {hdt, false},        // no checksum
        {hdt + "*", false},  // nothing after the '*'
        {hdt + "*32", false},
        {"$GPHDT,12.5,T*5Z", false},
        {"$GPHDT,12.5,T*+3", false},
        {"$GPHDT,12.5,T* 3", false},
        {"$GPHDT,12.5,T*0x", false},
        {"$GPHDT,12.5,T*-3", false},
        {"$GPHDT,12.5,T*003", false},  // three digits
        {"*", false},
        {"$", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const ExactText text(c.text);
        EXPECT_EQ(NmeaUtility::ValidateChecksum(text.data(), text.length()), c.valid) << c.text;
    }
}

TEST(NmeaUtilityTest, ValidateChecksum_ReadsNoDigitBeyondTheLength)
{
    // "*3C" cut to "*3": the digit past the length must not complete it.
    const std::string full = "$GPHDT,090.0,T*3C";
    ASSERT_TRUE(NmeaUtility::ValidateChecksum(full.c_str(), static_cast<int>(full.size())));
    // One character shorter, the text ends in "*3", which reads as 03 and no longer equals the
    // sentence's 0x3C.
    EXPECT_FALSE(NmeaUtility::ValidateChecksum(full.c_str(), static_cast<int>(full.size()) - 1));

    // The last '*' within the length states the checksum.
    int crc = -1;
    const std::string twoStars = "$GPTXT,a*b*3C";
    EXPECT_TRUE(NmeaUtility::FindMessageCrc(twoStars.c_str(), static_cast<int>(twoStars.size()), &crc));
    EXPECT_EQ(crc, 0x3C);
    // The first 6 characters, "$GPTXT", contain no '*', so no checksum is found.
    EXPECT_FALSE(NmeaUtility::FindMessageCrc(twoStars.c_str(), 6, &crc));
}

// The template of the heading parsers: a decimal field then a letter.
struct DecimalCase {
    // Placed between "$GPHDT," and ",T" before the checksum is added.
    std::string field;
    int count;       // conversions reached
    double heading;  // cUntouched when the field stores nothing
};

TEST(NmeaUtilityTest, Scanf_DecimalFieldMustBeADecimalNumber)
{
    // Only an optional sign, digits and at most one point are accepted, with no exponent, hex,
    // nan, inf or leading space. An empty field counts as read but stores nothing. 255 characters
    // are accepted and 256 are refused.
    const DecimalCase cases[] = {
        {"123.4", 2, 123.4},
        {"", 2, cUntouched},  // empty: counted, stores nothing
        {"-12.5", 2, -12.5},
        {"+.5", 2, 0.5},
        {"5.", 2, 5.0},
        {"007", 2, 7.0},
        {"abc", 1, cUntouched},
        {"12abc", 1, cUntouched},
        {"nan", 1, cUntouched},
        {"inf", 1, cUntouched},
        {"0x1A", 1, cUntouched},
        {"1e5", 1, cUntouched},
        {"1.2.3", 1, cUntouched},
        {"-", 1, cUntouched},
        {".", 1, cUntouched},
        {"+-1", 1, cUntouched},
        {" 12", 1, cUntouched},
        {std::string(254, '0') + "9", 2, 9.0},  // 255 characters
        {std::string(255, '0') + "9", 1, cUntouched},
    };
    for (const auto& c : cases) {
        const ExactText text(WithNmeaChecksum("$GPHDT," + c.field + ",T"));
        double heading = cUntouched;
        char letter = '?';
        EXPECT_EQ(NmeaUtility::nmea_scanf(text.data(), text.length(), "$??HDT,%f,%C*", &heading, &letter), c.count)
            << c.field;
        EXPECT_EQ(heading, c.heading) << c.field;
        // A refused number ends the read, so %C never runs and the letter stays '?'.
        EXPECT_EQ(letter, c.count == 2 ? 'T' : '?') << c.field;
    }
}

TEST(NmeaUtilityTest, Scanf_IntegerFieldMustFitThirtyTwoBits)
{
    struct Case {
        const char* format;
        const char* field;
        int count;
        int value;  // -1 when untouched
    };
    // %d must fit in 32 bits: 2147483648 is refused but still counted as reached, and the target
    // keeps -1. %i reads "08" as decimal 8, %x takes "1f" as 31 but %X refuses an "0x" prefix, and
    // %o refuses the digit 8.
    const Case cases[] = {
        {"%d,", "42", 1, 42},
        {"%d,", "+7", 1, 7},
        {"%d,", "-5", 1, -5},
        {"%d,", "2147483647", 1, 2147483647},
        {"%d,", "-2147483648", 1, std::numeric_limits<int>::min()},
        {"%d,", "2147483648", 1, -1},
        {"%d,", "99999999999", 1, -1},
        {"%d,", "12.5", 1, -1},
        {"%d,", "1a", 1, -1},
        {"%i,", "08", 1, 8},
        {"%x,", "1f", 1, 31},
        {"%X,", "0x1f", 1, -1},
        {"%o,", "17", 1, 15},
        {"%o,", "8", 1, -1},
    };
    for (const auto& c : cases) {
        // The trailing ",9" makes each field end at a delimiter rather than at the end of the
        // text.
        const std::string text = std::string(c.field) + ",9";
        int value = -1;
        EXPECT_EQ(NmeaUtility::nmea_scanf(text.c_str(), static_cast<int>(text.size()), c.format, &value), c.count)
            << c.format << " " << c.field;
        EXPECT_EQ(value, c.value) << c.format << " " << c.field;
    }
}

TEST(NmeaUtilityTest, Scanf_StopsAtTheFirstFieldThatDoesNotFit)
{
    // "99999999999" stops the read: the fields after it are not reached.
    const std::string text = "99999999999,5";
    int first = -1;
    int second = -1;
    // The count of 1 counts the refused first field; the second is never reached.
    EXPECT_EQ(NmeaUtility::nmea_scanf(text.c_str(), static_cast<int>(text.size()), "%d,%d", &first, &second), 1);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);

    const ExactText garbled(WithNmeaChecksum("$GPHDT,abc,T"));
    double heading = cUntouched;
    char letter = '?';
    EXPECT_EQ(NmeaUtility::nmea_scanf(garbled.data(), garbled.length(), "$??HDT,%f,%C*", &heading, &letter), 1);
    EXPECT_EQ(letter, '?');

    // A garbled last field is reached, so it counts; the read says it was garbled.
    int hours = -1;
    int minutes = -1;
    int seconds = -1;
    // The third field "a6" is reached and counted, with malformed set, and seconds is left alone;
    // hours and minutes still get 12 and 34.
    auto read = NmeaUtility::ReadFields("1234a6", 6, "%2d%2d%2d", &hours, &minutes, &seconds);
    EXPECT_EQ(read.count, 3);
    EXPECT_TRUE(read.malformed);
    EXPECT_EQ(seconds, -1);
    read = NmeaUtility::ReadFields("123456", 6, "%2d%2d%2d", &hours, &minutes, &seconds);
    EXPECT_EQ(read.count, 3);
    EXPECT_FALSE(read.malformed);
    EXPECT_EQ(seconds, 56);
}

TEST(NmeaUtilityTest, Scanf_FieldsByDelimiterWidthAndLength)
{
    int hour = -1;
    int minute = -1;
    int second = -1;
    int fraction = -1;
    // Widths cut the fixed-width hhmmss into 12, 34 and 56, and the literal '.' then leads to the
    // fraction 78.
    EXPECT_EQ(NmeaUtility::nmea_scanf("123456.78", 9, "%2d%2d%2d.%d", &hour, &minute, &second, &fraction), 4);
    EXPECT_EQ(hour, 12);
    EXPECT_EQ(minute, 34);
    EXPECT_EQ(second, 56);
    EXPECT_EQ(fraction, 78);
    fraction = -1;
    // Without ".78" the '.' literal has no text to match, so the read stops at 3 and the fraction
    // is untouched.
    EXPECT_EQ(NmeaUtility::nmea_scanf("123456", 6, "%2d%2d%2d.%d", &hour, &minute, &second, &fraction), 3);
    EXPECT_EQ(fraction, -1);
    // A width longer than what is left ends the read.
    EXPECT_EQ(NmeaUtility::nmea_scanf("12345", 5, "%2d%2d%2d", &hour, &minute, &second), 2);

    // A heading without its letter field: the number runs into the checksum.
    const ExactText cut(WithNmeaChecksum("$GPHDT,12.5"));
    double heading = cUntouched;
    char letter = '?';
    EXPECT_EQ(NmeaUtility::nmea_scanf(cut.data(), cut.length(), "$??HDT,%f,%C*", &heading, &letter), 1);

    // The length, not a NUL, ends the text: "$GPHDT,123" of the longer sentence.
    const std::string longer = "$GPHDT,123.4,T*31";
    // The 10 characters end before the ',' literal, so the heading gets 123.0 and the letter is
    // not reached.
    EXPECT_EQ(NmeaUtility::nmea_scanf(longer.c_str(), 10, "$??HDT,%f,%C*", &heading, &letter), 1);
    EXPECT_EQ(heading, 123.0);

    // A literal mismatch before any conversion.
    EXPECT_EQ(NmeaUtility::nmea_scanf(longer.c_str(), static_cast<int>(longer.size()), "$??HDM,%f,%C*", &heading,
                                      &letter),
              0);
}

TEST(NmeaUtilityTest, Scanf_TextIsCutAtItsCapacity)
{
    struct {
        char text[4] = {'x', 'x', 'x', 'x'};
        char guard[4] = {'g', 'g', 'g', 'g'};
    } target;
    double value = cUntouched;
    const std::string input = "ABCDEFG,1.5";
    EXPECT_EQ(NmeaUtility::nmea_scanf(input.c_str(), static_cast<int>(input.size()), "%s,%f", NmeaText(target.text),
                                      &value),
              2);
    // Capacity 4 holds 3 characters and a NUL. The rest of the field, "DEFG", is skipped, so ",%f"
    // still reads 1.5.
    EXPECT_STREQ(target.text, "ABC");
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(std::string(target.guard, 4), "gggg");

    // A short field fits whole.
    EXPECT_EQ(NmeaUtility::nmea_scanf("AB,2", 4, "%s,%f", NmeaText(target.text), &value), 2);
    EXPECT_STREQ(target.text, "AB");
}

TEST(NmeaUtilityTest, Scanf_ConversionWithoutItsTargetEndsTheRead)
{
    int wrongKind = -1;
    // A %f given an int target stores nothing, and the count stops at 1.
    EXPECT_EQ(NmeaUtility::nmea_scanf("1.5,2", 5, "%f,%d", &wrongKind), 1);
    EXPECT_EQ(wrongKind, -1);

    double only = cUntouched;
    // The second %f has no target: it is counted, and the read ends there.
    EXPECT_EQ(NmeaUtility::nmea_scanf("1.5,2", 5, "%f,%f", &only), 2);
    EXPECT_EQ(only, 1.5);

    EXPECT_EQ(NmeaUtility::nmea_scanf("1.5", 3, "%q", &only), 0);
}

TEST(NmeaUtilityTest, Printf_AppendsChecksumWhenThereIsRoom)
{
    char buffer[64];
    // 14 characters plus "*26" plus "\r\n" make 19, and a NUL follows at index 19.
    const int length = NmeaUtility::nmea_printf(buffer, sizeof buffer, "$IIHDT,%.1f,T", 123.4);
    EXPECT_EQ(length, 19);
    EXPECT_EQ(std::string(buffer, 19), "$IIHDT,123.4,T*26\r\n");
    EXPECT_EQ(buffer[19], '\0');

    // With nothing after the '$', the checksum is 00.
    EXPECT_EQ(NmeaUtility::nmea_printf(buffer, sizeof buffer, "$"), 6);
    EXPECT_STREQ(buffer, "$*00\r\n");
}

TEST(NmeaUtilityTest, Printf_BufferTooSmall)
{
    // "$IIHDT,123.4,T" is 14 characters; the checksum needs a size above 22.
    struct Case {
        int size;
        int length;
        std::string text;
    };
    const Case cases[] = {
        {23, 19, "$IIHDT,123.4,T*26\r\n"},
        {22, 14, "$IIHDT,123.4,T"},
        {15, 14, "$IIHDT,123.4,T"},
        {14, 14, std::string(14, ' ')},  // the last character would be lost
        {10, 10, std::string(10, ' ')},
        {1, 1, " "},
    };
    for (const auto& c : cases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(NmeaUtility::nmea_printf(buffer, c.size, "$IIHDT,%.1f,T", 123.4), c.length) << c.size;
        EXPECT_EQ(std::string(buffer, c.length), c.text) << c.size;
        EXPECT_EQ(buffer[c.size], '#') << c.size;  // nothing written past the size
    }
    char untouched = '#';
    EXPECT_EQ(NmeaUtility::nmea_printf(&untouched, 0, "$IIHDT"), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(NmeaUtilityTest, Atof_DecimalOrNaN)
{
    // The same decimal rule as nmea_scanf applies; the length of 4 drops the 'X' in the next case.
    EXPECT_EQ(NmeaUtility::nmea_atof("-2.5", 4), -2.5);
    EXPECT_EQ(NmeaUtility::nmea_atof("12.5X", 4), 12.5);  // bounded by the length
    const std::string malformed[] = {"", "abc", "12abc", "nan", "1e3", std::string(256, '1')};
    for (const auto& text : malformed) {
        EXPECT_TRUE(std::isnan(NmeaUtility::nmea_atof(text.data(), static_cast<int>(text.size())))) << text;
    }
}

TEST(NmeaUtilityTest, ConvertNMEAPosToDecimal_SignedDegrees)
{
    struct Case {
        double value;
        char hemisphere;
        double degrees;
    };
    // ddmm.mmm is split into degrees plus minutes/60: 5130.5 gives 51 + 30.5/60 = 51.50833, and
    // 13.5 gives 13.5/60 = 0.225. S and W negate the result, in either letter case.
    const Case cases[] = {
        {5130.5, 'N', 51.5083333333}, {5130.5, 'S', -51.5083333333}, {5130.5, 's', -51.5083333333},
        {5130.5, 'n', 51.5083333333}, {13.5, 'w', -0.225},           {13.5, 'W', -0.225},
        {13.5, 'E', 0.225},           {0.0, 'W', 0.0},               {17959.999, 'E', 179.9999833333},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(NmeaUtility::ConvertNMEAPosToDecimal(c.value, c.hemisphere), c.degrees, 1e-9)
            << c.value << c.hemisphere;
    }
    // 179 + 59.999/60 = 179.9999833 stays below 180.
    EXPECT_LT(NmeaUtility::ConvertNMEAPosToDecimal(17959.999, 'E'), 180.0);
}

}  // namespace
