/*
 * Tests how OutsideLog shows text that came from outside the program. Cut turns control bytes into
 * '?' and keeps at most 64 bytes, adding a mark with the full length. Quote escapes a name, wraps
 * it in quotes and then cuts it the same way. Error and LogEvent are rate limited per format
 * string: a burst first, then further lines as time passes, and a count line for what was held
 * back. The rate tests run on a FakeClock installed for the fixture's lifetime, and
 * OutsideLog::Reset on both ends keeps budgets from leaking between tests.
 */
#include "core/OutsideLog.h"

#include "support/CapturedLog.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One input with the text expected from it. The name only labels a failure, and both the Cut and
// Quote tests use this struct.
struct CutCase {
    const char* name;
    std::string outside;
    std::string shown;
};

TEST(OutsideLogTest, CutShowsAtMost64CharactersAndMarksTheRest)
{
    // 6999 'n' plus a space makes 7000 bytes, so the mark reports 7000 while only the first 64 'n'
    // are shown.
    const std::string name7000 = std::string(6999, 'n') + " ";
    // The mark counts bytes of the input, not of the shown text. In the last case, 64 x, the line
    // break and the 8 bytes of "[forged]" give 73, and the tail goes with its line break, so the
    // result stays one line.
    const CutCase cases[] = {
        {"short text unchanged", "backup", "backup"},
        {"empty", "", ""},
        {"control bytes shown as ?", "a\r\nb\tc\x7f", "a??b?c?"},
        {"exactly 64 kept whole", std::string(64, 'x'), std::string(64, 'x')},
        {"65 cut", std::string(65, 'x'), std::string(64, 'x') + "...(cut, 65 bytes)"},
        {"refused backup name", name7000, std::string(64, 'n') + "...(cut, 7000 bytes)"},
        {"a line break beyond the cut is gone", std::string(64, 'x') + "\n[forged]", std::string(64, 'x') + "...(cut, 73 bytes)"},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(OutsideLog::Cut(c.outside), c.shown) << c.name;
    }
}

// Names in a list: quoted, and escaped so that no two show alike and none can
// close its quotes; cut as Cut cuts, the mark after the closing quote.
TEST(OutsideLogTest, QuoteShowsOneNameThatCannotReadAsTwo)
{
    using namespace std::string_literals;
    // Builds expected text for inputs whose escapes take more than one character each. For
    // example, "\\n" repeated 64 times gives 128 characters for 64 input bytes.
    const auto repeated = [](const std::string& text, int times) {
        std::string all;
        for (int i = 0; i < times; ++i) {
            all += text;
        }
        return all;
    };
    // The 64-byte limit applies to input bytes, not escaped output: 64 line breaks stay whole as
    // 128 characters, while 65 NUL bytes are cut after 64. In the last case, 63 x and a quote are
    // exactly 64 input bytes, so the escaped quote is kept whole, and the mark reports 63 + 1 + 4
    // = 68 bytes.
    const CutCase cases[] = {
        {"plain", "settings", R"("settings")"},
        {"empty", "", R"("")"},
        {"CR and LF differ", "sec\rx\n", R"("sec\rx\n")"},
        {"a backslash before r is not CR", "sec\\rx", R"("sec\\rx")"},
        {"a quote cannot end the name", "a\", \"b", R"("a\", \"b")"},
        {"tab, NUL, escape and delete", "\t\0\x1b\x7f"s, R"("\t\x00\x1B\x7F")"},
        {"separators stay inside", "p, q (why); r / s", R"("p, q (why); r / s")"},
        {"bytes above ASCII as they are", "\xc3\xb6", "\"\xc3\xb6\""},
        {"exactly 64 kept whole", std::string(64, 'x'), "\"" + std::string(64, 'x') + "\""},
        {"65 cut after the quote", std::string(65, 'x'), "\"" + std::string(64, 'x') + "\"...(cut, 65 bytes)"},
        {"64 line breaks shown whole", std::string(64, '\n'), "\"" + repeated("\\n", 64) + "\""},
        {"65 NUL bytes cut after 64", std::string(65, '\0'), "\"" + repeated("\\x00", 64) + "\"...(cut, 65 bytes)"},
        {"an escape is never split by the cut", std::string(63, 'x') + "\"tail",
         "\"" + std::string(63, 'x') + "\\\"\"...(cut, 68 bytes)"},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(OutsideLog::Quote(c.outside), c.shown) << c.name;
    }
}

class OutsideLogRateTest : public ::testing::Test {
protected:
    OutsideLogRateTest() : m_installed(m_clock) { OutsideLog::Reset(); }
    ~OutsideLogRateTest() override { OutsideLog::Reset(); }


    // Declared before m_installed because members are built in declaration order, and m_installed
    // is built from m_clock.
    FakeClock m_clock;
    ScopedFakeClock m_installed;
};

TEST_F(OutsideLogRateTest, EachKindGetsABurstThenOneLineASecondAndTheHeldBackAreCounted)
{
    // burst + 15 calls share one format, so the first burst lines show and 15 are held back. The
    // LogEvent at i == burst + 5 still shows because it has its own budget. After two intervals,
    // the first allowed line is preceded by the count line, then 100 and 101 pass and 102 is held.
    const unsigned burst = OutsideLog::cBurstLines;
    CapturedLog log;
    for (unsigned i = 0; i < burst + 15; ++i) {
        // With errno at 0 no error text follows the message, leaving only the trailing space seen
        // in the expected lines.
        errno = 0;
        OutsideLog::Error("Refused request %u", i);
        // Another kind has a budget of its own.
        if (i == burst + 5) {
            OutsideLog::LogEvent("Other kind");
        }
    }
    m_clock.Advance(OutsideLog::cLineInterval * 2);
    errno = 0;
    OutsideLog::Error("Refused request %u", 100u);
    OutsideLog::Error("Refused request %u", 101u);
    OutsideLog::Error("Refused request %u", 102u);
    const std::vector<std::string> lines = LogLines(log.Take());

    std::vector<std::string> expected;
    for (unsigned i = 0; i < burst; ++i) {
        expected.push_back(" Error: Refused request " + std::to_string(i) + " ");
    }
    expected.push_back(" Other kind");
    expected.push_back(" 15 lines like \"Refused request %u\" held back");
    expected.push_back(" Error: Refused request 100 ");
    expected.push_back(" Error: Refused request 101 ");
    EXPECT_EQ(lines, expected);
}

TEST_F(OutsideLogRateTest, ErrorKeepsTheCallersErrno)
{
    CapturedLog log;
    errno = ENOENT;
    // Error appends strerror of the errno set before the call, so evaluating Cut in the argument
    // must not disturb it.
    OutsideLog::Error("Unable to open %s", OutsideLog::Cut("name").c_str());
    EXPECT_EQ(log.Take(), std::string(" Error: Unable to open name ") + std::strerror(ENOENT) + "\n");
}

}  // namespace
