/*
 * Exercises the NMEA 0183 parser one sentence type at a time: first the sentence-type lookup in
 * both directions, then each field parser. The Parse helper copies each sentence to an exact-size
 * buffer, passes pointer and length to the parser function, and returns the result flag together
 * with everything logged during the call. Most sentences get a computed checksum through
 * WithNmeaChecksum; a few carry a fixed one. Position tests run under a fake clock because GGA
 * takes its date from the clock, not from the sentence.
 */
#include "nmea0183/NmeaParser.h"

#include "core/UtcTime.h"

#include "support/CapturedLog.h"
#include "support/FakeClock.h"
#include "support/NmeaSentenceText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <list>
#include <string>

namespace {

// Runs one parser on an exact-size copy of the sentence; keeps the log lines.
struct ParseResult {
    // Whether the parser function returned true.
    bool parsed;
    // Everything logged while the parser ran.
    std::string log;
};

// Accepts any parser of the shape (text, length, record pointer), so one helper serves every
// record type.
template <typename Record>
ParseResult Parse(bool (*parser)(const char*, int, Record*), const std::string& sentence, Record& record)
{
    const ExactText text(sentence);
    // The capture starts before the call, so messages logged during parsing are kept.
    CapturedLog log;
    const bool parsed = parser(text.data(), text.length(), &record);
    return {parsed, log.Take()};
}

bool Logged(const ParseResult& result, const std::string& line)
{
    // A substring match, so a line can be checked by its opening words alone.
    return result.log.find(line) != std::string::npos;
}

// ---------------------------------------------------------------- types

TEST(NmeaParserTest, SentenceTypes_EveryRowByCodeAndNumber)
{
    const auto& table = NmeaSentenceTypes::All();
    // The full table must hold exactly 40 rows. Each row is parsed from a minimal sentence and
    // also named back from its type.
    ASSERT_EQ(table.size(), 40u);
    for (const auto& row : table) {
        EXPECT_EQ(NmeaParser::ParseSentenceType("$II" + row.name + ",1*00"), row.type) << row.name;
        EXPECT_EQ(NmeaParser::GetSentenceStringFromType(row.type), row.name) << row.name;
    }
    // Both 37 and 41 are expected to name as NON rather than fail.
    EXPECT_EQ(NmeaParser::GetSentenceStringFromType(static_cast<eNMEASentenceType>(37)), "NON");
    EXPECT_EQ(NmeaParser::GetSentenceStringFromType(static_cast<eNMEASentenceType>(41)), "NON");
}

TEST(NmeaParserTest, SentenceTypes_HandledRowsAreRowsOfTheFullTable)
{
    const auto& table = NmeaSentenceTypes::All();
    // Each handled row must appear in the full table with the same type, description and
    // proprietary flag.
    const auto handled = NmeaParser::GetSentenceTypes();
    ASSERT_FALSE(handled.empty());
    for (const auto& row : handled) {
        bool found = false;
        for (const auto& full : table) {
            if (full.name == row.name) {
                found = true;
                EXPECT_EQ(full.type, row.type) << row.name;
                EXPECT_EQ(full.description, row.description) << row.name;
                EXPECT_EQ(full.proprietary, row.proprietary) << row.name;
            }
        }
        EXPECT_TRUE(found) << row.name;
    }
}

TEST(NmeaParserTest, ParseSentenceType_TalkerThenProprietaryHeader)
{
    struct Case {
        const char* sentence;
        eNMEASentenceType type;
    };
    // Both a talker header and a proprietary header without talker letters are recognised. An
    // unknown code, a header cut short and the empty string all give NON.
    const Case cases[] = {
        {"$GPGGA,123519", GGA}, {"$PMXS,1", MXS}, {"$PTCF,1", TCF}, {"$PTSN", TSN},
        {"$GPXYZ,1", NON},      {"$GPGG", NON},   {"$GP", NON},     {"", NON},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        EXPECT_EQ(NmeaParser::ParseSentenceType(c.sentence), c.type) << c.sentence;
        // Checked for each case: none of these inputs may reach the exception path.
        EXPECT_EQ(log.Take().find("Exception"), std::string::npos) << c.sentence;
    }
}

TEST(NmeaParserTest, ParseSentenceType_TooShortIsLoggedAsNone)
{
    CapturedLog log;
    // Unlike "$GP" and the empty string above, this two-character header is expected to hit the
    // exception path and log it, while still giving NON.
    EXPECT_EQ(NmeaParser::ParseSentenceType("$G"), NON);
    EXPECT_NE(log.Take().find("Exception caught in NMEA Parser"), std::string::npos);
}

// ---------------------------------------------------------------- headings

TEST(NmeaParserTest, HDT_EmptyHeadingIsNaNAndAMissingFieldFails)
{
    NmeaHDT hdt{};
    // A heading of 123.4 must read back exactly; the later parses reuse the same record.
    auto result = Parse(&NmeaParser::ParseHDT, WithNmeaChecksum("$GPHDT,123.4,T"), hdt);
    EXPECT_TRUE(result.parsed);
    EXPECT_EQ(hdt.heading, 123.4);
    EXPECT_EQ(hdt.reference, 'T');

    // An empty heading field still parses, and the heading becomes NaN, not zero.
    result = Parse(&NmeaParser::ParseHDT, WithNmeaChecksum("$GPHDT,,T"), hdt);
    EXPECT_TRUE(result.parsed);
    EXPECT_TRUE(std::isnan(hdt.heading));
    EXPECT_EQ(hdt.reference, 'T');

    // A missing reference field and a non-numeric heading both fail with the HDT message.
    for (const std::string& sentence : {WithNmeaChecksum("$GPHDT,123.4"), std::string("$GPHDT,XYZ,T*40")}) {
        result = Parse(&NmeaParser::ParseHDT, sentence, hdt);
        EXPECT_FALSE(result.parsed) << sentence;
        EXPECT_TRUE(Logged(result, "NMEA: HDT parse error!")) << sentence;
    }
}

TEST(NmeaParserTest, HDM_And_HDG)
{
    NmeaHDM hdm{};
    EXPECT_TRUE(Parse(&NmeaParser::ParseHDM, WithNmeaChecksum("$HCHDM,98.5,M"), hdm).parsed);
    EXPECT_EQ(hdm.heading, 98.5);
    EXPECT_EQ(hdm.reference, 'M');
    const auto failed = Parse(&NmeaParser::ParseHDM, WithNmeaChecksum("$HCHDM,98.5"), hdm);
    EXPECT_FALSE(failed.parsed);
    EXPECT_TRUE(Logged(failed, "NMEA: HDM parse error!"));

    NmeaHDG hdg{};
    // Empty variation fields leave the variation at 0.0 and its direction as a space, unlike an
    // empty heading, which becomes NaN.
    EXPECT_TRUE(Parse(&NmeaParser::ParseHDG, WithNmeaChecksum("$HCHDG,101.1,2.0,W,,"), hdg).parsed);
    EXPECT_EQ(hdg.heading, 101.1);
    EXPECT_EQ(hdg.deviation, 2.0);
    EXPECT_EQ(hdg.deviationDirection, 'W');
    EXPECT_EQ(hdg.variation, 0.0);
    EXPECT_EQ(hdg.variationDirection, ' ');
    // This parse reuses the record and overwrites the earlier heading with NaN.
    EXPECT_TRUE(Parse(&NmeaParser::ParseHDG, WithNmeaChecksum("$HCHDG,,,,3.5,E"), hdg).parsed);
    EXPECT_TRUE(std::isnan(hdg.heading));
    EXPECT_EQ(hdg.variation, 3.5);
    EXPECT_EQ(hdg.variationDirection, 'E');
    // Dropping the two variation fields makes the sentence fail.
    EXPECT_TRUE(Logged(Parse(&NmeaParser::ParseHDG, WithNmeaChecksum("$HCHDG,101.1,2.0,W"), hdg),
                       "NMEA: HDG parse error!"));
}

TEST(NmeaParserTest, VHW_ROT_TCF)
{
    NmeaVHW vhw{};
    // An empty true heading is NaN, while the magnetic heading still reads 45.0.
    EXPECT_TRUE(Parse(&NmeaParser::ParseVHW, WithNmeaChecksum("$IIVHW,,T,045.0,M,6.1,N,11.3,K"), vhw).parsed);
    EXPECT_TRUE(std::isnan(vhw.headingTrue));
    EXPECT_EQ(vhw.headingMagnetic, 45.0);
    EXPECT_EQ(vhw.speedKnots, 6.1);
    EXPECT_EQ(vhw.speedKmh, 11.3);
    EXPECT_EQ(vhw.kmhLetter, 'K');
    // Stopping after the magnetic pair fails the whole sentence.
    EXPECT_TRUE(Logged(Parse(&NmeaParser::ParseVHW, WithNmeaChecksum("$IIVHW,,T,045.0,M"), vhw),
                       "NMEA: VHW parse error!"));

    NmeaROT rot{};
    EXPECT_TRUE(Parse(&NmeaParser::ParseROT, WithNmeaChecksum("$IIROT,-12.0,A"), rot).parsed);
    EXPECT_EQ(rot.rateDegreesPerMinute, -12.0);
    EXPECT_EQ(rot.status, 'A');
    EXPECT_TRUE(Parse(&NmeaParser::ParseROT, WithNmeaChecksum("$IIROT,,A"), rot).parsed);
    EXPECT_TRUE(std::isnan(rot.rateDegreesPerMinute));
    // A rate with a trailing letter fails, so a number must fill its whole field.
    EXPECT_TRUE(Logged(Parse(&NmeaParser::ParseROT, WithNmeaChecksum("$IIROT,1x,A"), rot), "NMEA: ROT parse error!"));

    NmeaTCF tcf{};
    // Set before parsing to show that an empty letter field leaves the record's old value in
    // place.
    tcf.letter2 = 'Q';
    // The second field is left empty to test that carry-over.
    EXPECT_TRUE(Parse(&NmeaParser::ParseTCF, WithNmeaChecksum("$PTCF,1.0,,2.5,-1.5,0.1,0.2"), tcf).parsed);
    EXPECT_EQ(tcf.value1, 1.0);
    EXPECT_EQ(tcf.letter2, 'Q');  // not reset
    EXPECT_EQ(tcf.heelAngle, 2.5);
    EXPECT_EQ(tcf.pitchAngle, -1.5);
    EXPECT_EQ(tcf.heelRate, 0.1);
    EXPECT_EQ(tcf.pitchRate, 0.2);
    // Both too few fields and a last field with a second decimal point fail.
    for (const char* body : {"$PTCF,1.0,A,2.5", "$PTCF,1.0,A,2.5,-1.5,0.1,0.2.3"}) {
        EXPECT_TRUE(Logged(Parse(&NmeaParser::ParseTCF, WithNmeaChecksum(body), tcf), "NMEA: TCF parse error!"))
            << body;
    }
}

// ---------------------------------------------------------------- wind

TEST(NmeaParserTest, VWR_ReadsRelativeAndTrueWind_AbsentNumbersAreNaN)
{
    // VWR and VWT share one parser and one record layout.
    for (const char* code : {"VWR", "VWT"}) {
        NmeaVWR wind{};
        const std::string body = std::string("$II") + code + ",045.0,L,10.0,N,5.1,M,18.5,K";
        EXPECT_TRUE(Parse(&NmeaParser::ParseVWR, WithNmeaChecksum(body), wind).parsed) << code;
        EXPECT_EQ(wind.windAngle, 45.0);
        EXPECT_EQ(wind.side, 'L');
        EXPECT_EQ(wind.speedKnots, 10.0);
        EXPECT_EQ(wind.speedMs, 5.1);
        EXPECT_EQ(wind.speedKmh, 18.5);
    }

    NmeaVWR wind{};
    EXPECT_TRUE(Parse(&NmeaParser::ParseVWR, WithNmeaChecksum("$IIVWR,,,,N,,M,,K"), wind).parsed);
    EXPECT_TRUE(std::isnan(wind.windAngle));
    EXPECT_TRUE(std::isnan(wind.speedKnots));
    EXPECT_TRUE(std::isnan(wind.speedMs));
    EXPECT_TRUE(std::isnan(wind.speedKmh));
    // An empty side letter becomes a space, while the empty numbers become NaN.
    EXPECT_EQ(wind.side, ' ');

    EXPECT_TRUE(Logged(Parse(&NmeaParser::ParseVWR, WithNmeaChecksum("$IIVWR,045.0,L,10.0,N"), wind),
                       "NMEA: VWR/VWT parse error!"));
}

// ---------------------------------------------------------------- track

TEST(NmeaParserTest, VTG_LettersMustBeTMNK)
{
    NmeaVTG vtg{};
    // A full sentence with all four unit letters in place; the course and speed fields read as
    // plain numbers.
    EXPECT_TRUE(Parse(&NmeaParser::ParseVTG, WithNmeaChecksum("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"), vtg).parsed);
    EXPECT_EQ(vtg.courseTrue, 54.7);
    EXPECT_EQ(vtg.courseMagnetic, 34.4);
    EXPECT_EQ(vtg.speedKnots, 5.5);
    EXPECT_EQ(vtg.speedKmh, 10.2);

    const auto wrongLetter =
        Parse(&NmeaParser::ParseVTG, WithNmeaChecksum("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,X"), vtg);
    // A wrong unit letter fails the parse but logs no parse error.
    EXPECT_FALSE(wrongLetter.parsed);
    EXPECT_EQ(wrongLetter.log.find("parse error"), std::string::npos);

    // Empty letter fields default to T, M, N and K, and empty numbers to NaN.
    EXPECT_TRUE(Parse(&NmeaParser::ParseVTG, WithNmeaChecksum("$GPVTG,054.7,,,,005.5,,,"), vtg).parsed);
    EXPECT_EQ(vtg.trueLetter, 'T');
    EXPECT_EQ(vtg.magneticLetter, 'M');
    EXPECT_EQ(vtg.knotsLetter, 'N');
    EXPECT_EQ(vtg.kmhLetter, 'K');
    EXPECT_TRUE(std::isnan(vtg.courseMagnetic));
    EXPECT_TRUE(std::isnan(vtg.speedKmh));

    EXPECT_TRUE(Logged(Parse(&NmeaParser::ParseVTG, WithNmeaChecksum("$GPVTG,054.7,T,034.4,M"), vtg),
                       "NMEA: GPVTG parse error!"));
}

// ---------------------------------------------------------------- position

class NmeaPositionTest : public ::testing::Test {
protected:
    // Only the date part of this clock matters, because GGA takes its year, month and day from it.
    FakeClock clock{Utc(2026, 12, 1, 8, 0, 0)};
    ScopedFakeClock installed{clock};
};

TEST_F(NmeaPositionTest, GGA_ReadsAllFourteenFieldsAndTheFixTime)
{
    NmeaGGA gga{};
    // The sentence carries a fixed checksum. Its time 123519 splits into 12:35:19 with zero
    // hundredths.
    const auto result = Parse(&NmeaParser::ParseGGA,
                              "$GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,,*44", gga);
    // On failure the log is printed to show which field stopped the parse.
    ASSERT_TRUE(result.parsed) << result.log;
    EXPECT_EQ(gga.time.hour, 12);
    EXPECT_EQ(gga.time.minute, 35);
    EXPECT_EQ(gga.time.second, 19);
    EXPECT_EQ(gga.time.hundredths, 0);
    // The date comes from the clock.
    EXPECT_EQ(gga.time.year, 2026);
    EXPECT_EQ(gga.time.month, 12);
    EXPECT_EQ(gga.time.day, 1);
    EXPECT_EQ(gga.latitude, 4807.038);
    EXPECT_EQ(gga.latitudeHemisphere, 'N');
    // The raw field value is kept: 01131.000 reads as 1131.0.
    EXPECT_EQ(gga.longitude, 1131.0);
    EXPECT_EQ(gga.longitudeHemisphere, 'E');
    EXPECT_EQ(gga.fixQuality, 2);
    EXPECT_EQ(gga.satellites, 8);
    EXPECT_EQ(gga.horizontalDilution, 0.9);
    EXPECT_EQ(gga.altitude, 545.4);
    EXPECT_EQ(gga.altitudeUnit, 'M');
    EXPECT_EQ(gga.geoidSeparation, 46.9);
    EXPECT_EQ(gga.separationUnit, 'M');
    // The two empty trailing fields give zero, not NaN.
    EXPECT_EQ(gga.differentialAge, 0.0);
    EXPECT_EQ(gga.differentialStation, 0);
}

TEST_F(NmeaPositionTest, GGA_EmptyPositionIsNaNNotZero)
{
    NmeaGGA gga{};
    ASSERT_TRUE(Parse(&NmeaParser::ParseGGA, WithNmeaChecksum("$GPGGA,123519,,,,,1,08,0.9,545.4,M,46.9,M,,"), gga)
                    .parsed);
    EXPECT_EQ(gga.fixQuality, 1);
    // Empty position fields give NaN, while the empty hemisphere letters default to N and E.
    EXPECT_TRUE(std::isnan(gga.latitude));
    EXPECT_TRUE(std::isnan(gga.longitude));
    EXPECT_EQ(gga.latitudeHemisphere, 'N');
    EXPECT_EQ(gga.longitudeHemisphere, 'E');
}

TEST_F(NmeaPositionTest, GGA_Failures)
{
    struct Case {
        std::string time;
        const char* message;
    };
    // Empty, seven-digit and five-digit times and a five-digit fraction all fail with the format
    // message.
    const Case cases[] = {
        {"", "Nmea: Parse time error (format error)!"},
        {"1235190", "Nmea: Parse time error (format error)!"},
        {"12351", "Nmea: Parse time error (format error)!"},
        {"123519.12345", "Nmea: Parse time error (format error)!"},
        // Longer than the time buffer: cut there, then refused by its length.
        {std::string(40, '1'), "Nmea: Parse time error (format error)!"},
    };
    // A fresh record per case, so a field left over from an earlier case cannot hide a failure.
    for (const auto& c : cases) {
        NmeaGGA gga{};
        const std::string body = "$GPGGA," + c.time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
        const auto result = Parse(&NmeaParser::ParseGGA, WithNmeaChecksum(body), gga);
        EXPECT_FALSE(result.parsed) << c.time;
        EXPECT_TRUE(Logged(result, c.message)) << c.time << ": " << result.log;
    }
    // Times that convert but lie out of range fail without the format message.
    for (const char* time : {"243519", "126019", "123561", "1235a9"}) {
        NmeaGGA gga{};
        const auto result = Parse(
            &NmeaParser::ParseGGA,
            WithNmeaChecksum(std::string("$GPGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), gga);
        EXPECT_FALSE(result.parsed) << time;
        EXPECT_FALSE(Logged(result, "format error")) << time;
    }
    // A garbled last field fails too, although the read reached it.
    NmeaGGA gga{};
    // The read reaches the final field, but its trailing letter still fails the sentence.
    const auto lastField = Parse(&NmeaParser::ParseGGA,
                                 WithNmeaChecksum("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,1x"),
                                 gga);
    EXPECT_FALSE(lastField.parsed);
    EXPECT_TRUE(Logged(lastField, "NMEA: GPGGA parse error!"));

    const auto short_ = Parse(&NmeaParser::ParseGGA, WithNmeaChecksum("$GPGGA,123519,4807.038,N"), gga);
    EXPECT_FALSE(short_.parsed);
    // The message reports how many fields were read before the read stopped: three here, where the
    // sentence ends.
    EXPECT_TRUE(Logged(short_, "NMEA: GPGGA parse error! Found 3 fields"));
    const auto garbled = Parse(&NmeaParser::ParseGGA,
                               WithNmeaChecksum("$GPGGA,123519,48O7.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), gga);
    EXPECT_FALSE(garbled.parsed);
    // A letter O inside the latitude stops the read early, and the message then reports 2 fields.
    EXPECT_TRUE(Logged(garbled, "NMEA: GPGGA parse error! Found 2 fields"));
}

TEST_F(NmeaPositionTest, GLL_OldStyleWithTimeAndBadTime)
{
    NmeaGLL gll{};
    // The six-field form carries a time and a status; with no mode field, the mode becomes a
    // space.
    ASSERT_TRUE(Parse(&NmeaParser::ParseGLL, WithNmeaChecksum("$GPGLL,5130.50,N,00007.50,W,123456,A"), gll).parsed);
    EXPECT_EQ(gll.status, 'A');
    EXPECT_EQ(gll.mode, ' ');
    EXPECT_EQ(gll.time.hour, 12);
    EXPECT_EQ(gll.time.minute, 34);
    EXPECT_EQ(gll.time.second, 56);

    // The old style has no time: the one before does not carry over.
    ASSERT_TRUE(Parse(&NmeaParser::ParseGLL, WithNmeaChecksum("$GPGLL,5130.50,N,00007.50,W"), gll).parsed);
    EXPECT_EQ(gll.status, 'A');
    // In the four-field form, both status and mode default to A.
    EXPECT_EQ(gll.mode, 'A');
    EXPECT_EQ(gll.latitude, 5130.5);
    EXPECT_EQ(gll.longitudeHemisphere, 'W');
    EXPECT_EQ(gll.time.hour, 0);
    EXPECT_EQ(gll.time.minute, 0);
    EXPECT_EQ(gll.time.second, 0);

    ASSERT_TRUE(Parse(&NmeaParser::ParseGLL, WithNmeaChecksum("$GPGLL,,,,,123456.5,V,N"), gll).parsed);
    EXPECT_TRUE(std::isnan(gll.latitude));
    EXPECT_TRUE(std::isnan(gll.longitude));
    // The fraction digits are kept as written: .5 gives 5 hundredths, just as .71 gives 71 in the
    // ZDA test.
    EXPECT_EQ(gll.time.hundredths, 5);
    EXPECT_EQ(gll.status, 'V');
    EXPECT_EQ(gll.mode, 'N');

    // A seven-digit time logs both the general time message and the GLL message.
    const auto badTime = Parse(&NmeaParser::ParseGLL, WithNmeaChecksum("$GPGLL,5130.50,N,00007.50,W,1234567,A"), gll);
    EXPECT_FALSE(badTime.parsed);
    EXPECT_TRUE(Logged(badTime, "Nmea: Parse time error (format error)!"));
    EXPECT_TRUE(Logged(badTime, "NMEA: GLL time parse error!"));

    // A time without its status field (five fields) fails.
    const auto five = Parse(&NmeaParser::ParseGLL, WithNmeaChecksum("$GPGLL,5130.50,N,00007.50,W,123456"), gll);
    EXPECT_FALSE(five.parsed);
    EXPECT_TRUE(Logged(five, "NMEA: GPGLL parse error!"));
}

// ---------------------------------------------------------------- time

TEST(NmeaParserTest, ZDA_DateAndTime)
{
    NmeaZDA zda{};
    // The sentence carries a fixed checksum; the fraction .71 gives 71 hundredths and the zone is
    // -1 hours.
    ASSERT_TRUE(Parse(&NmeaParser::ParseZDA, "$GPZDA,160012.71,11,03,2004,-1,00*7D", zda).parsed);
    EXPECT_EQ(zda.time.year, 2004);
    EXPECT_EQ(zda.time.month, 3);
    EXPECT_EQ(zda.time.day, 11);
    EXPECT_EQ(zda.time.hour, 16);
    EXPECT_EQ(zda.time.minute, 0);
    EXPECT_EQ(zda.time.second, 12);
    EXPECT_EQ(zda.time.hundredths, 71);
    EXPECT_EQ(zda.zoneHours, -1);
    EXPECT_EQ(zda.zoneMinutes, 0);
    // 1079020812 is 12488 whole days times 86400 seconds plus 57612 seconds for 16:00:12, so the
    // hundredths and the -1 zone do not enter the result.
    EXPECT_EQ(NmeaTime::GetTimeFromNMEA(zda.time), 1079020812.0);
}

TEST(NmeaParserTest, ZDA_Failures)
{
    struct Case {
        std::string body;
        const char* message;  // nullptr: fails without a line
    };
    // Month 13, day 32, year 1969 and hour 24 are out of range, while a missing date fails without
    // any error line.
    const Case cases[] = {
        {"$GPZDA,160012.71,,,,00,00", nullptr},  // no date
        {"$GPZDA,160012.71,11,13,2004,-1,00", "NMEA: ZDA time parse error!"},
        {"$GPZDA,160012.71,32,03,2004,-1,00", "NMEA: ZDA time parse error!"},
        {"$GPZDA,160012.71,11,03,1969,-1,00", "NMEA: ZDA time parse error!"},
        {"$GPZDA,240012.71,11,03,2004,-1,00", "NMEA: ZDA time parse error!"},
        {"$GPZDA,,11,03,2004,-1,00", "Nmea: Parse time error (format error)!"},
        {"$GPZDA,160012.71,11,03,2004", "NMEA: ZDA Sentence parse error! Found 4 fields"},
        {"$GPZDA,160012.71,11,03,2004,-1,0x", "NMEA: ZDA Sentence parse error! Found 6 fields"},
        {"$GPZDA,16001a.71,11,03,2004,-1,00", "NMEA: ZDA time parse error!"},
        {"$GPZDA,160012.7a,11,03,2004,-1,00", "NMEA: ZDA time parse error!"},
        // A sum that would wrap in 32 bits.
        {"$GPZDA,160012.71,2147483647,2147483647,2147483647,0,0", "NMEA: ZDA time parse error!"},
        {"$GPZDA,160012.71,-2147483648,-2147483648,2004,0,0", nullptr},
    };
    for (const auto& c : cases) {
        NmeaZDA zda{};
        const auto result = Parse(&NmeaParser::ParseZDA, WithNmeaChecksum(c.body), zda);
        // Every case must fail, whether or not it logs a line.
        EXPECT_FALSE(result.parsed) << c.body;
        if (c.message) {
            EXPECT_TRUE(Logged(result, c.message)) << c.body << ": " << result.log;
        } else {
            // For the silent cases, no line containing "Error" may appear.
            EXPECT_EQ(result.log.find("Error"), std::string::npos) << c.body << ": " << result.log;
        }
    }
}

// ---------------------------------------------------------------- XDR

struct XdrExpected {
    char type;
    double value;
    char units;
    std::string name;
};

// Runs ParseXDR on an exact-size copy and returns the list it filled; parsed receives the
// function's result.
std::list<NmeaXDR> ParseXdr(const std::string& sentence, bool& parsed)
{
    const ExactText text(sentence);
    std::list<NmeaXDR> measurements;
    // ParseXDR fills a list passed by reference instead of a record pointer, so the Parse helper
    // above does not fit it.
    parsed = NmeaParser::ParseXDR(text.data(), text.length(), measurements);
    return measurements;
}

TEST(NmeaParserTest, XDR_MeasurementsInGroupsOfFour)
{
    struct Case {
        std::string sentence;
        std::vector<XdrExpected> expected;
    };
    // Each measurement is a group of type, value, units and name. A sentence whose code is not
    // XDR, here MTW, gives no measurement.
    const Case cases[] = {
        {WithNmeaChecksum("$IIXDR,A,-2.5,D,ROLL,A,1.2,D,PTCH"), {{'A', -2.5, 'D', "ROLL"}, {'A', 1.2, 'D', "PTCH"}}},
        {WithNmeaChecksum("$IIXDR,C,15.0,C,AIR"), {{'C', 15.0, 'C', "AIR"}}},
        {WithNmeaChecksum("$IIMTW,C,15.0,C,AIR"), {}},
        // Ends right after a value: no units or name to read.
        {"$IIXDR,A,-2.5*0B", {}},
        {"$IIXDR,A,-2.5", {}},
        {"$IIXDR,A,-2.5,D", {}},
        {"$IIXDR,A,-2.5,D,", {{'A', -2.5, 'D', ""}}},
        {"$IIXDR,A", {}},
        {"$IIXDR", {}},
        {"$IIXD", {}},
        // A value that is not a number skips its group only.
        {WithNmeaChecksum("$IIXDR,A,abc,D,ROLL,A,1.2,D,PTCH"), {{'A', 1.2, 'D', "PTCH"}}},
        {WithNmeaChecksum("$IIXDR,A,,D,ROLL,C,9,C,AIR"), {{'C', 9.0, 'C', "AIR"}}},
        // Over-long fields end the reading; the groups before stay.
        {WithNmeaChecksum("$IIXDR,A,1.0,D,ROLL,A,123456789,D,PTCH"), {{'A', 1.0, 'D', "ROLL"}}},
        {WithNmeaChecksum("$IIXDR,A,1.0,D,ROLL,A,2.0,D," + std::string(33, 'N') + ",C,9,C,AIR"),
         {{'A', 1.0, 'D', "ROLL"}}},
        {WithNmeaChecksum("$IIXDR,A,2.0,D," + std::string(32, 'N')), {{'A', 2.0, 'D', std::string(32, 'N')}}},
        {WithNmeaChecksum("$IIXDR,A,12345678,D,X"), {{'A', 12345678.0, 'D', "X"}}},
    };
    for (const auto& c : cases) {
        bool parsed = false;
        const auto measurements = ParseXdr(c.sentence, parsed);
        // Success is expected just when at least one measurement was read.
        EXPECT_EQ(parsed, !c.expected.empty()) << c.sentence;
        // ASSERT ends the case on a size mismatch, because the loop below walks both lists in
        // step.
        ASSERT_EQ(measurements.size(), c.expected.size()) << c.sentence;
        auto expected = c.expected.begin();
        for (const auto& measurement : measurements) {
            // Measurements must come back in sentence order.
            EXPECT_EQ(measurement.transducerType, expected->type) << c.sentence;
            EXPECT_EQ(measurement.value, expected->value) << c.sentence;
            EXPECT_EQ(measurement.units, expected->units) << c.sentence;
            EXPECT_EQ(measurement.name, expected->name) << c.sentence;
            ++expected;
        }
    }
}

}  // namespace
