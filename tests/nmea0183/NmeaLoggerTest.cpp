/*
 * Checks the HTML page the logger builds from stored sentences, under a fake clock fixed so each
 * row's system time is known. The fixture installs the clock before the logger is built. Each page
 * is compared whole against the fixed head, tail and Row strings, so any change to the page markup
 * must be made here too. The tests cover the empty page, keeping only the latest sentence per type
 * and sender, row order and shading, escaping, and both ways of clearing.
 */
#include "nmea0183/NmeaLoggerImplementation.h"

#include "core/UtcTime.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// The sender packs 12 in the high byte and the port number in the low byte: 12 << 8 | 1 is 3073,
// and port 2 is 3074.
constexpr unsigned short cPort1 = 12 << 8 | 1;  // NMEA0183 sender, port 1
constexpr unsigned short cPort2 = 12 << 8 | 2;
// 0x1F01 is 7937, larger than both NMEA port senders, so its rows sort after theirs within a type;
// the page names it Autopilot, External 1.
constexpr unsigned short cPilotPort1 = 0x1F01;

const char* const cHead =
    "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
    "\n        <th style=\"background-color:#bcbfc4;\">Message<br>Type</th> "
    "\n        <th style=\"background-color:#bcbfc4;\">Sender</th> "
    "\n        <th style=\"background-color:#bcbfc4;\">Port</th> "
    "\n        <th style=\"background-color:#bcbfc4;\">Message</th> "
    "\n        <th style=\"background-color:#bcbfc4;\">System Time</th> "
    "\n    ";
const char* const cTail = "</table></font></BODY></HTML>";
const char* const cGrey = "<tr style=\"background-color:#e6e6e6;\">";

// Builds one expected table row: grey picks the shaded row opening, and the time cell is
// right-aligned.
std::string Row(bool grey, const std::string& type, const std::string& sender, const std::string& port,
                const std::string& sentence, const std::string& time)
{
    return std::string(grey ? cGrey : "<tr>") + "<td>" + type + "</td><td>" + sender + "</td><td>" + port +
           "</td><td>" + sentence + "</td><td align=\"right\">" + time + "</td></tr>";
}

class NmeaLoggerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the fake clock is installed before the logger
    // exists and every stored time is read from it.
    FakeClock clock{Utc(2026, 12, 1, 10, 20, 30, 125)};
    ScopedFakeClock installed{clock};
    NmeaLoggerImplementation logger{nullptr};
};

TEST_F(NmeaLoggerTest, EmptyStoreGivesTheFrameOnly)
{
    EXPECT_EQ(logger.GetHTMLString(), std::string(cHead) + cTail);
    EXPECT_EQ(logger.FileNamePrefix(), "NMEALog");
}

TEST_F(NmeaLoggerTest, LatestSentencePerTypeAndSender)
{
    logger.StoreSentence(HDT, cPort1, "$IIHDT,1.0,T*00\r\n");
    // 10:20:30.125 plus 1500 ms gives the 10:20:31.625 shown in the only row, because the second
    // HDT from the same sender replaces the first instead of adding a row.
    clock.Advance(std::chrono::milliseconds(1500));
    logger.StoreSentence(HDT, cPort1, "$IIHDT,2.0,T*00\r\n");

    EXPECT_EQ(logger.GetHTMLString(), std::string(cHead) +
                                          Row(true, "HDT", "NMEA0183", "NMEA Port 1", "$IIHDT,2.0,T*00\r\n",
                                              "10:20:31.625") +
                                          cTail);
}

TEST_F(NmeaLoggerTest, RowsByTypeThenSender_TypeNamedOnceAndGreyCountedAcrossTypes)
{
    // Stored out of order: the page orders by type number, then packed sender.
    logger.StoreSentence(VTG, cPort1, "vtg 1");  // 8
    logger.StoreSentence(HDT, cPort2, "hdt 2");  // 11
    logger.StoreSentence(GGA, cPort1, "gga 1");  // 4
    logger.StoreSentence(HDT, cPilotPort1, "hdt pilot");
    logger.StoreSentence(HDT, cPort1, "hdt 1");

    // The clock is never advanced in this test, so every row carries the start time.
    const std::string time = "10:20:30.125";
    // Shading follows row position across the whole table, not per type: rows one, three and five
    // are grey even though HDT starts on row three. The HDT group names its type only on its first
    // row and orders its senders 3073, 3074, 7937.
    const std::string expected = std::string(cHead) +
                                 Row(true, "GGA", "NMEA0183", "NMEA Port 1", "gga 1", time) +
                                 Row(false, "VTG", "NMEA0183", "NMEA Port 1", "vtg 1", time) +
                                 Row(true, "HDT", "NMEA0183", "NMEA Port 1", "hdt 1", time) +
                                 Row(false, "", "NMEA0183", "NMEA Port 2", "hdt 2", time) +
                                 Row(true, "", "Autopilot", "External 1", "hdt pilot", time) + cTail;
    EXPECT_EQ(logger.GetHTMLString(), expected);
}

TEST_F(NmeaLoggerTest, SentenceCellIsEscaped)
{
    // Angle brackets, single and double quotes and the ampersand in the sentence must all reach
    // the page as entities.
    logger.StoreSentence(NON, cPort1, "$IIXYZ,<script>alert('x')</script>&\"*00");
    const std::string page = logger.GetHTMLString();
    EXPECT_NE(page.find("<td>$IIXYZ,&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;*00</td>"),
              std::string::npos)
        << page;
    // No raw script tag may survive anywhere on the page.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

// The web page's size is forgotten only when a clear emptied something.
TEST_F(NmeaLoggerTest, ClearSaysWhetherTheLogHeldAnySentence)
{
    // Nothing has been stored yet, so the clear reports false. After one store it reports true,
    // and a second clear reports false again.
    EXPECT_FALSE(logger.ClearHeldSentences());
    logger.StoreSentence(HDT, cPort1, "hdt");
    EXPECT_TRUE(logger.ClearHeldSentences());
    EXPECT_EQ(logger.GetHTMLString(), std::string(cHead) + cTail);
    EXPECT_FALSE(logger.ClearHeldSentences());
}

TEST_F(NmeaLoggerTest, ClearEmptiesUntilTheNextStore)
{
    logger.StoreSentence(HDT, cPort1, "hdt");
    logger.StoreSentence(ZDA, cPort2, "zda");
    // This clear removes sentences of every type and sender. A later store starts the page afresh,
    // with a grey first row.
    logger.ClearLoggingMessages();
    EXPECT_EQ(logger.GetHTMLString(), std::string(cHead) + cTail);

    logger.StoreSentence(ZDA, cPort2, "zda again");
    EXPECT_EQ(logger.GetHTMLString(), std::string(cHead) +
                                          Row(true, "ZDA", "NMEA0183", "NMEA Port 2", "zda again", "10:20:30.125") +
                                          cTail);
}

}  // namespace
