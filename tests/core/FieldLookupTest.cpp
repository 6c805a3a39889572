// ctest-labels: concurrency
#include "core/FieldLookup.h"

#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
// Keeps the first-sight order of the allocator predictable: this test must be
// the first in the program to hand out sentence identifiers.
TEST(FieldLookup, SentenceTypesGetIdentifiersInOrderOfFirstSight)
{
    // The talker pair after "$" is dropped and the next three characters are the key, so "$GPRMC"
    // and "$GNRMC" both give 0x4001, the first identifier handed out.
    EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence("$GPRMC,123519,A"), F(0x4001));
    EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence("$IIHDG,101.1,,,7.1,W"), F(0x4002));
    EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence("$GNRMC,000000,V"), F(0x4001)) << "talker is not part of it";

    // Transducer sentences: one identifier per transducer type.
    const eFieldId temperature = FieldLookup::GetFieldIdForNMEASentence("$IIXDR,C,19.5,C,AIR");
    // An XDR sentence is keyed by its first field as well, so "C" and "P" after "$IIXDR," each
    // take a fresh identifier.
    const eFieldId pressure = FieldLookup::GetFieldIdForNMEASentence("$IIXDR,P,1.02,B,BARO");
    EXPECT_EQ(temperature, F(0x4003));
    EXPECT_EQ(pressure, F(0x4004));
    EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence("$WIXDR,C,4.0,C,SEA"), temperature);

    // Proprietary: coded from the three characters after "P", so "$PGRME"
    // shares its code with a standard sentence of type "GRM".
    const eFieldId proprietary = FieldLookup::GetFieldIdForNMEASentence("$PGRME,15.0,M");
    EXPECT_EQ(proprietary, F(0x4005));
    EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence("$PGRMZ,93,f"), proprietary);
    // Dropping the two talker characters of "$GPGRM" leaves "GRM", the same key the two
    // proprietary sentences reduced to.
    EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence("$GPGRM,1"), proprietary);

    // Too short to hold a type: refused, and no identifier is used up.
    for (const char* shortText : {"", "$", "$GPRM", "$IIXDR", "$IIXDR,"}) {
        // Each of these ends before the three type characters, or for XDR before a transducer
        // type, so the result is eFieldNone.
        EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence(shortText), eFieldNone) << '"' << shortText << '"';
    }
    // VTG getting 0x4006 right after 0x4005 shows the five refused inputs consumed no identifier.
    EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence("$GPVTG,"), F(0x4006));

    // After 0x43FF the count starts again at 0x4001.
    unsigned last = 0x4006;
    // Talker "QQ" plus three letters counted in base 26 from "AAA"; only A or B ever leads, so no
    // earlier type is met, and 1017 new types carry the count from 0x4007 to 0x43FF.
    for (int i = 0; last < 0x43FF; ++i) {
        const std::string text = std::string("$QQ") + static_cast<char>('A' + i / 676) +
                                 static_cast<char>('A' + (i / 26) % 26) + static_cast<char>('A' + i % 26) + ",";
        last = FieldLookup::GetFieldIdForNMEASentence(text);
    }
    EXPECT_EQ(last, 0x43FFu);
    // ZDA is new, so the allocator moves past 0x43FF and wraps to 0x4001 rather than refusing.
    EXPECT_EQ(FieldLookup::GetFieldIdForNMEASentence("$GPZDA,1"), F(0x4001));
}

TEST(FieldLookup, SentenceAllocatorIsSafeAcrossThreads)
{
    // 14 first letters (M to Z) times 20 (A to T) give 280 types, fewer than the 1023 identifiers
    // from 0x4001 to 0x43FF, so even after the wrap above none of them needs one another holds.
    std::vector<std::string> sentences;
    // Types not used by the test above.
    for (char a = 'M'; a <= 'Z'; ++a) {
        for (char b = 'A'; b <= 'T'; ++b) {
            sentences.push_back(std::string("$TT") + a + b + "Z,1");
        }
    }
    // Each thread appends only to its own vector, so the allocator is the one shared thing the
    // threads race on.
    std::vector<std::vector<eFieldId>> seen(4);
    std::vector<std::thread> threads;
    for (auto& mine : seen) {
        threads.emplace_back([&sentences, &mine] {
            for (const auto& s : sentences) {
                mine.push_back(FieldLookup::GetFieldIdForNMEASentence(s));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Every thread saw the same identifier for each type, and no two types
    // share one.
    for (const auto& other : seen) {
        // Equal vectors mean each type got one identifier no matter which thread met it first.
        EXPECT_EQ(other, seen[0]);
    }
    EXPECT_EQ(std::set<eFieldId>(seen[0].begin(), seen[0].end()).size(), sentences.size());
}

// Fixed counts catch a row dropped from or added to any of the three tables.
TEST(FieldLookup, TablesHoldEveryRow)
{
    EXPECT_EQ(fieldIdMap.size(), 518u);
    EXPECT_EQ(senderIdMap.size(), 25u);
    EXPECT_EQ(reloadMap.size(), 18u);
}

// By these cases a channel is the low byte's hex digits read as decimal: 0x0931 is channel 31,
// 0x091A is Unknown, and local channels count from 0x40, so 0x0971 is 31.
TEST(FieldLookup, FieldTexts)
{
    const struct {
        unsigned field;
        const char* text;
    } cases[] = {
        {0x0000, "Not Configured"},
        {0x0100, "GNSS Latitude"},
        {0x0500, "Heading &deg;T"},
        {0x1500, "Heading &deg;T"},
        {0x0520, "Rate Of Turn &deg;/s"},
        {0x0909, "Remote User Data Ch 9"},
        {0x0910, "Remote User Data Ch 10"},
        {0x0931, "Remote User Data Ch 31"},
        {0x0940, "User Data Ch 0"},
        {0x0971, "User Data Ch 31"},
        {0x091A, "Unknown"},
        {0x0993, "Fastnet Resistance"},
        {0x1420, "Alarm Code 0"},
        {0x1429, "Alarm Code 9"},
        {0x14FF, "Fastnet System Alarm"},
        {0x1A14, "Pilot Engage Status"},
        {0x1B10, "Unknown"},
        {0x2046, "GPS Source 4 Fix Time"},
        {0x2801, "Can Update Id"},
        {0x2FFF, "Unknown"},
        // Not shown above 0x2FFF, rows or not.
        {0x3000, ""},
        {0x4001, ""},
        {0x5100, ""},
        {0x5120, ""},
        {0x7000, ""},
        {0x7FFF, ""},
        {0x9999, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldLookup::GetStringForField(F(c.field)), c.text) << std::hex << c.field;
    }
    // 0x1B10 was looked up above and gave Unknown; a count of zero shows the miss inserted no row,
    // as a map's operator[] would have.
    EXPECT_EQ(fieldIdMap.count(F(0x1B10)), 0u) << "lookups must not add rows";
}

// Ids 4, 19, 20 and 151 have no text; 20 gives Unknown here although "Heading Source" turns into
// 20 below, so the two lookups are not inverses.
TEST(FieldLookup, SenderTexts)
{
    const struct {
        unsigned sender;
        const char* text;
    } cases[] = {
        {0, "No Id"},          {3, "Heading Source"}, {4, "Unknown"},     {13, "CanBus"},
        {19, "Unknown"},       {20, "Unknown"},       {21, "Tarno"},      {31, "Autopilot"},
        {32, "Pilot Head Display"}, {151, "Unknown"}, {153, "Dummy Id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldLookup::GetStringForSenderId(static_cast<eSenderId>(c.sender)), c.text) << c.sender;
    }
}

// The high byte picks the text family, the low byte the instance: under 0x0C, 4 to 7 are Speed
// Board numbered from instance minus 4 with 4 as Internal; under 0x01, 10 to 19 are Remote minus
// 10; 0x0D prints the low byte in decimal.
TEST(FieldLookup, InstanceTexts)
{
    const struct {
        unsigned short packed;
        const char* text;
    } cases[] = {
        {0x0C01, "NMEA Port 1"},
        {0x0C03, "NMEA Port 3"},
        {0x0C04, "Speed Board:Internal"},
        {0x0C06, "Speed Board:2"},
        {0x0C08, "Speed Depth Board:Internal"},
        {0x0C0A, "Speed Depth Board:2"},
        {0x0C0B, "Speed Depth Board:3"},
        {0x0C0C, "Internal"},
        {0x0C14, "Net"},
        {0x0C00, "Internal"},
        {0x0D00, "Address 0"},
        {0x0D23, "Address 35"},
        {0x0DFF, "Address 255"},
        {0x0B05, "Node 5"},
        {0x0103, "External 3"},
        {0x0109, "External 9"},
        {0x010A, "Remote 0"},
        {0x010C, "Remote 2"},
        {0x0113, "Remote 9"},
        {0x0114, "Internal"},
        {0x1F00, "Internal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldLookup::GetInstanceStringForSenderPair(c.packed), c.text) << std::hex << c.packed;
    }
}

// Matching ignores case but needs the whole key, so "windy", "win" and "analogue" give 0 like an
// empty key.
TEST(FieldLookup, ReloadKeys)
{
    const struct {
        const char* key;
        unsigned area;
    } cases[] = {
        {"wind", 30},    {"WIND", 30},     {"wInD", 30},  {"windy", 0}, {"win", 0},
        {"", 0},         {"advanced", 26}, {"Time", 29},  {"analog", 15}, {"analogue", 0},
        {"commission", 27},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldLookup::GetConfigIdFromString(c.key), static_cast<eConfigId>(c.area)) << '"' << c.key << '"';
    }
}

// Several spellings share one id, 13 for "CANBUS", "N2K" and "nmea2000"; "PHD" gives 32 while
// "Pilot Head Display" gives 31, and an empty text gives 0 like "No Id".
TEST(FieldLookup, SenderFromText)
{
    const struct {
        const char* text;
        unsigned sender;
    } cases[] = {
        {"Speed Depth Board", 2},
        {"Speed Board", 1},
        {"CANBUS", 13},
        {"N2K", 13},
        {"nmea2000", 13},
        {"NMEA0183", 12},
        {"OVP2 Q7X0", 7},
        {"OVP2 MFD", 8},
        {"OVP2 ANA", 6},
        {"Heading Source", 20},
        {"Wind Board", 5},
        {"Pilot Head Display", 31},
        {"Pilot Interface Board", 30},
        {"OV Processor", 15},
        {"Drive Unit", 24},
        {"Fastnet", 11},
        {"Main Interface Board", 14},
        {"Tarno", 21},
        {"Damping", 16},
        {"Loader", 19},
        {"TimeStamp", 9},
        {"KRB2 Board", 17},
        {"QXD", 22},
        {"PHD", 32},
        {"No Id", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sender::GetSenderIdFromString(c.text), static_cast<eSenderId>(c.sender)) << '"' << c.text << '"';
    }
}
}  // namespace
