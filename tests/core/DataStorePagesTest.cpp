/*
 * Checks the two HTML pages a DataStoreImplementation renders from its table: the statistics page
 * from GetStatisticsString and the values page from GetHTMLString. Each test stores items through
 * the fixture helpers, which call Update directly, and may feed the damping service a sample; it
 * then compares the whole page text. A fake clock fixes every stamp, so the times in the expected
 * text are exact. A fixed counts reader supplies the pilot's own link figures, and the display
 * fake supplies serials and addresses for display rows.
 */
#include "core/BoardLinkStatistics.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/FakeDeviceManager.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {
using std::chrono::milliseconds;

// The pilot's first-table row shows these counts: 10 under Net Rxd, 2 under Dropped and 1 under
// Corrupted.
BoardLinkStatistics::OneMinuteCounts FixedCounts()
{
    BoardLinkStatistics::OneMinuteCounts counts;
    counts.packetsReceived = 10;
    counts.sequenceErrors = 2;
    counts.checksumErrors = 1;
    return counts;
}

// Header cells of the first statistics table, which holds only the pilot's own row.
const std::string cStatisticsHeader1 = "        <th bgcolor=#bcbfc4>Device</th>\n"
                                       "        <th bgcolor=#bcbfc4>Unit Id</th>\n"
                                       "        <th bgcolor=#bcbfc4>Version</th>\n"
                                       "        <th bgcolor=#bcbfc4>Up Time</th>\n"
                                       "        <th bgcolor=#bcbfc4>Net Rxd (/min)</th>\n"
                                       "        <th bgcolor=#bcbfc4>Net Sent (/min)</th>\n"
                                       "        <th bgcolor=#bcbfc4>Dropped (/min)</th>\n"
                                       "        <th bgcolor=#bcbfc4>Corrupted (/min)</th>\n"
                                       "        <th bgcolor=#bcbfc4>System Time</th>";
// Header cells of the second table, one row per listed board or display; the page includes it even
// when no device row follows.
const std::string cStatisticsHeader2 = "        <th bgcolor=#bcbfc4>Device</th>\n"
                                       "        <th bgcolor=#bcbfc4>Unit Id</th>\n"
                                       "        <th bgcolor=#bcbfc4>Version</th>\n"
                                       "        <th bgcolor=#bcbfc4>Bootloader</th>\n"
                                       "        <th bgcolor=#bcbfc4>Up Time</th>\n"
                                       "        <th bgcolor=#bcbfc4>Net Rxd</th>\n"
                                       "        <th bgcolor=#bcbfc4>Net Sent</th>\n"
                                       "        <th bgcolor=#bcbfc4>I/face 1 Rxd</th>\n"
                                       "        <th bgcolor=#bcbfc4>I/face 1 Sent</th>\n"
                                       "        <th bgcolor=#bcbfc4>I/face 2 Rxd</th> \n"
                                       "        <th bgcolor=#bcbfc4>I/face 2 Sent</th> \n"
                                       "        <th bgcolor=#bcbfc4>System Time</th>";
const std::string cValuesHeader = "\n        <th style=\"background-color:#bcbfc4;\">Field Id</th> "
                                  "\n        <th style=\"background-color:#bcbfc4;\">Description</th> "
                                  "\n        <th style=\"background-color:#bcbfc4;\">Sender</th> "
                                  "\n        <th style=\"background-color:#bcbfc4;\">Instance</th> "
                                  "\n        <th style=\"background-color:#bcbfc4;\">Value</th> "
                                  "\n        <th style=\"background-color:#bcbfc4;\">String</th> "
                                  "\n        <th style=\"background-color:#bcbfc4;\">System Time</th>"
                                  "\n    ";
// Opening tag of a shaded row; on the values page rows alternate starting shaded, and a damping
// row counts in that alternation.
const std::string cGrey = "<tr style=\"background-color:#e6e6e6;\">";

// Members are constructed in declaration order, so the clock, settings, displays and damping must
// stay declared above the members that take them in the constructor list.
class DataStorePages : public ::testing::Test {
protected:
    DataStorePages()
        : m_scopedClock(m_clock), m_damping(&m_settings, nullptr), m_store(nullptr, &m_damping, &m_displays, nullptr)
    {
        // Every stamp made now reads 01:02:03.456 UTC.
        m_clock.Advance(milliseconds(3723456));
        // Every page's pilot row reads FixedCounts; the destructor clears the static reader so it
        // does not outlive this fixture.
        BoardLinkStatistics::SetReader(&FixedCounts);
    }
    ~DataStorePages() override { BoardLinkStatistics::SetReader(nullptr); }

    // One item from a packed sender; every element carries the item's stamp.
    void Store(unsigned short sender, unsigned field, int value)
    {
        // The item is stamped at the fake clock's current time, so advancing the clock before a
        // Store changes the time and staleness the page shows.
        DataItem item(sender, eLinkGeneral, nullptr, eConfigNone);
        // The trailing true is the flag the other tests' helper calls ages.
        item.AddIntegerDataElement(F(field), value, true);
        m_store.Update(item);
    }
    void StoreFloat(unsigned short sender, unsigned field, double value)
    {
        DataItem item(sender, eLinkGeneral, nullptr, eConfigNone);
        item.AddFloatDataElement(F(field), value, true);
        m_store.Update(item);
    }
    void StoreText(unsigned short sender, unsigned field, const std::string& text)
    {
        DataItem item(sender, eLinkGeneral, nullptr, eConfigNone);
        item.AddMetaDataElement(F(field), text, true);
        m_store.Update(item);
    }

    FakeClock m_clock;
    ScopedFakeClock m_scopedClock;
    FakeConfigManager m_settings;  // empty: the damping service builds only its built-in filters
    FakeDeviceManager m_displays;
    DampingManagerImplementation m_damping;
    DataStoreImplementation m_store;
};

// A pilot up time stored 5001 ms ago leaves the Up Time cell empty. The row's System Time follows
// the clock: 01:02:03.456 plus 5.001 s gives 01:02:08.457. Net Sent reads 0 because the pilot
// never sent 0x5101, and device 0x0100, with only a 0x5100 value, gets no row in the second table.
TEST_F(DataStorePages, Statistics_WithoutUnitFieldsHasOnlyTheOwnRow)
{
    Store(cPilotSenderAddress, 0x5120, 59);
    m_clock.Advance(milliseconds(5001));  // the own up time is shown only up to 5 s old
    Store(0x0100, 0x5100, 12);

    const std::string expected =
        "<HTML><BODY><table width=\"100%\">" + cStatisticsHeader1 +
        "<tr><td>OVPilot</td><td>Internal</td><td align=\"center\">Version : 1.12.9</td>"
        "<td align=\"right\"></td><td align=\"right\">10</td><td align = \"right\">0</td>"
        "<td align=\"right\">2</td><td align=\"right\">1</td><td align=\"right\">01:02:08.457</td></tr>"
        "</table><br><br><table width=\"100%\">" +
        cStatisticsHeader2 + "</table></BODY></HTML>";
    EXPECT_EQ(m_store.GetStatisticsString(), expected);
}

// Device 0x0200's row is red and stamped 01:01:57.456 although its 0x5132 and 0x5100 values are
// fresh, so its colour and time follow its 0xFF00 entry. Display 0x0801 in the same case gets no
// row at all.
TEST_F(DataStorePages, Statistics_DeviceRows)
{
    // Six seconds before the rest: a stale board and a stale display.
    m_clock.Advance(-std::chrono::seconds(6));
    StoreText(0x0200, 0xFF00, "v2");
    StoreText(0x0801, 0xFF00, "MFD 1.0");
    // Brings the clock back to 01:02:03.456 for every later store.
    m_clock.Advance(std::chrono::seconds(6));

    // The value 100 shows nowhere: the pilot's Net Rxd cell carries the counts reader's 10.
    Store(cPilotSenderAddress, 0x5100, 100);  // never listed as a device
    // Appears as the pilot's Net Sent cell, 77.
    Store(cPilotSenderAddress, 0x5101, 77);
    // 59 seconds is shown as 0d 00:00:59.
    Store(cPilotSenderAddress, 0x5120, 59);

    StoreText(0x0100, 0xFF00, "<script>alert(1)</script>");
    // 0x0105 is shown as Ldr Ver: 1.05, the high byte then the low byte as two digits.
    Store(0x0100, 0x5132, 0x0105);
    // 90000 s is 86400 + 3600, shown as 1d 01:00:00.
    Store(0x0100, 0x5120, 90000);  // one day and one hour
    Store(0x0100, 0x5100, 12);
    Store(0x0100, 0x5101, 34);

    // Text in the bootloader field is shown escaped, as &lt;i&gt;.
    StoreText(0x0200, 0x5132, "<i>");
    Store(0x0200, 0x5100, 5);

    // Display rows take Device and Unit Id from the display fake, not from stored elements; the
    // serial is upper-cased and escaped.
    m_displays.SetSerial(0x0701, "ab<12>");
    m_displays.SetAddress(0x0701, "172.16.0.7");
    StoreText(0x0701, 0xFF00, "OVP2 1.0");
    Store(0x0701, 0x5100, 3);
    // Rounded to one decimal with a leading space: 45.66 becomes " 45.7&deg;C".
    StoreFloat(0x0701, 0x5102, 45.66);
    // Shown as 55%.
    Store(0x0701, 0x5103, 55);

    Store(0x0801, 0x5100, 8);

    m_displays.SetSerial(0x1601, "qxd9");
    m_displays.SetAddress(0x1601, "172.16.0.22");
    StoreText(0x1601, 0xFF00, "Q 2.0");
    Store(0x1601, 0x5100, 4);
    // Rounded to one decimal in the last numeric cell: 12.34 becomes 12.3V.
    StoreFloat(0x1601, 0x5104, 12.34);

    const std::string expected =
        "<HTML><BODY><table width=\"100%\">" + cStatisticsHeader1 +
        "<tr><td>OVPilot</td><td>Internal</td><td align=\"center\">Version : 1.12.9</td>"
        "<td align=\"right\">0d 00:00:59</td><td align=\"right\">10</td><td align = \"right\">77</td>"
        "<td align=\"right\">2</td><td align=\"right\">1</td><td align=\"right\">01:02:03.456</td></tr>"
        "</table><br><br><table width=\"100%\">" +
        cStatisticsHeader2 +
        // Fresh board; its version text from outside is escaped. No device sent 0x5105: no cell.
        "<tr><td>Speed Board</td><td>Internal</td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"
        "<td>Ldr Ver: 1.05</td><td align=\"right\">1d 01:00:00</td>"
        "<td align=\"right\">12</td><td align=\"right\">34</td><td align=\"right\">n/a</td>"
        "<td align=\"right\">n/a</td><td align=\"right\">n/a</td><td align=\"right\">01:02:03.456</td></tr>"
        // Stale board: red.
        "<tr bgcolor=\"red\"><td>Speed Depth Board</td><td>Internal</td><td>v2</td><td>&lt;i&gt;</td>"
        "<td align=\"right\">Not Set</td><td align=\"right\">5</td><td align=\"right\">n/a</td>"
        "<td align=\"right\">n/a</td><td align=\"right\">n/a</td><td align=\"right\">n/a</td>"
        "<td align=\"right\">01:01:57.456</td></tr>"
        // Display: serial in upper case and escaped; temperature and load cells.
        "<tr><td>AB&lt;12&gt;</td><td>172.16.0.7</td><td>OVP2 1.0</td><td>No Ldr Info</td>"
        "<td align=\"right\">Not Set</td><td align=\"right\">3</td><td align=\"right\">n/a</td>"
        "<td align=\"right\"> 45.7&deg;C</td><td align=\"right\">55%</td><td align=\"right\">n/a</td>"
        "<td align=\"right\">01:02:03.456</td></tr>"
        // The stale display 0x0801 is not listed at all.
        "<tr><td>QXD9</td><td>172.16.0.22</td><td>Q 2.0</td><td>No Ldr Info</td>"
        "<td align=\"right\">Not Set</td><td align=\"right\">4</td><td align=\"right\">n/a</td>"
        "<td align=\"right\">n/a</td><td align=\"right\">n/a</td><td align=\"right\">12.3V</td>"
        "<td align=\"right\">01:02:03.456</td></tr>"
        "</table></BODY></HTML>";
    EXPECT_EQ(m_store.GetStatisticsString(), expected);
}

// Rows appear in ascending field order, each with its raw value and a formatted string, followed
// by a damping row when the sender's filter holds samples.
TEST_F(DataStorePages, Values_RowsDampingAndEscaping)
{
    // A text element has no number, so its Value cell reads nan; the quote in it is escaped as
    // &#39;.
    StoreText(0x0C01, 0x0128, "<script>alert('x')</script>");
    StoreFloat(cPilotSenderAddress, 0x0711, 2.0);
    StoreFloat(cPilotSenderAddress, 0x1500, 5.3);  // its built-in filter has no samples: no damping row
    // The engage status 1 is formatted as AUTO.
    Store(cPilotSenderAddress, 0x1A14, 1);
    Store(cPilotSenderAddress, 0x5100, 9);  // above 0x2800: never on this page
    // Field 0x7041 is above 0x2800 too, so it also has no row.
    Store(0x0B01, 0x7041, 7);
    // The sample is stamped at the fake clock's current time, like the stored items.
    FloatDataElement sample(F(0x0711), 2.0, Clock::Steady(), true);
    // With a sample in the pilot's 0x0711 filter, a Damping row follows the 0x0711 row, with
    // Autopilot in the Instance column and a value of 2.
    m_damping.DampData(cPilotSenderAddress, &sample);

    // The clock never moves in this test, so every row shares this one time cell.
    const std::string time = "<td align=\"right\">01:02:03.456</td>";
    const std::string expected =
        "<HTML><BODY><table width=\"100%\">" + cValuesHeader + cGrey +
        "<td>0x0128</td><td>Waypoint From</td><td>NMEA0183</td><td>NMEA Port 1</td><td align=\"right\">nan</td>"
        "<td align=\"right\">&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td>" +
        time + "</tr>" +
        "<tr><td>0x0711</td><td>Rudder Angle &deg;</td><td>Autopilot</td><td>Internal</td>"
        "<td align=\"right\">2</td><td align=\"right\">2.0&deg;</td>" +
        time + "</tr>" + cGrey +
        "<td></td><td></td><td>Damping</td><td>Autopilot</td><td align=\"right\">2</td>"
        "<td align=\"right\">2.0&deg;</td>" +
        time + "</tr>" +
        "<tr><td>0x1500</td><td>Heading &deg;T</td><td>Autopilot</td><td>Internal</td>"
        "<td align=\"right\">5.3</td><td align=\"right\">005.30&deg;T</td>" +
        time + "</tr>" + cGrey +
        "<td>0x1A14</td><td>Pilot Engage Status</td><td>Autopilot</td><td>Internal</td>"
        "<td align=\"right\">1</td><td align=\"right\">AUTO</td>" +
        time + "</tr>" + "</table></BODY></HTML>";
    EXPECT_EQ(m_store.GetHTMLString(eSenderNone), expected);
}

// The same field comes from two senders; both get value rows, and a sender filter keeps only one
// sender's rows.
TEST_F(DataStorePages, Values_SecondSenderOfAFieldAndSenderFilter)
{
    // The pilot's 2.0 is also the value fed to its damping filter below.
    StoreFloat(cPilotSenderAddress, 0x0711, 2.0);
    StoreFloat(0x1800, 0x0711, -1.5);
    FloatDataElement sample(F(0x0711), 2.0, Clock::Steady(), true);
    m_damping.DampData(cPilotSenderAddress, &sample);

    // eSenderNone lists every sender's rows.
    const std::string all = m_store.GetHTMLString(eSenderNone);
    // Two value rows; only the first carries the field number and name.
    EXPECT_EQ(all.find("0x0711"), all.rfind("0x0711"));
    // The test fixes neither row order. pilotFirst means the drive unit's row is the
    // blank-numbered second one; driveUnitFirst means the pilot's is. Exactly one must hold.
    const bool pilotFirst = all.find("<td></td><td></td><td>Drive Unit</td>") != std::string::npos;
    const bool driveUnitFirst = all.find("<td></td><td></td><td>Autopilot</td><td>Internal</td>") != std::string::npos;
    EXPECT_NE(pilotFirst, driveUnitFirst) << all;
    // The pilot's damping row shows on the unfiltered page.
    EXPECT_NE(all.find("<td>Damping</td>"), std::string::npos);

    // Only the drive unit's entries; the pilot's filter does not belong to it.
    const std::string driveUnit = m_store.GetHTMLString(eSenderDriveUnit);
    // With the drive unit filter, one shaded row is left, with no damping row, since the filter
    // was fed only for the pilot.
    EXPECT_EQ(driveUnit, "<HTML><BODY><table width=\"100%\">" + cValuesHeader + cGrey +
                             "<td>0x0711</td><td>Rudder Angle &deg;</td><td>Drive Unit</td><td>Internal</td>"
                             "<td align=\"right\">-1.5</td><td align=\"right\">-1.5&deg;</td>"
                             "<td align=\"right\">01:02:03.456</td></tr></table></BODY></HTML>");
}
}  // namespace
