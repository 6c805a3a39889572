// ctest-labels: concurrency
// The NMEA 2000 device page through HandleWebRequest, on the real binding fed
// with the board items of other nodes' frames under a fake clock: whole pages
// for a fixture of four devices, across UT midnight and the 32-bit wrap of
// the stack's millisecond counter, for an empty list, and read while the bus
// thread fills the list.
#include "web/WebRequestHandler.h"

#include "core/IServiceStop.h"
#include "nmea2000/stack/N2kMsg.h"
#include "support/N2kBindingRig.h"
#include "support/WebRouteRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using n2ktest::Bytes;
using n2ktest::ProductInformation;
using std::chrono::milliseconds;

class NoStop final : public IServiceStop {
public:
    void RequestStop() override {}
    void WaitUntilStopped() override {}
};

const std::string cHead =
    "<HTML><HEAD></HEAD><BODY>         <font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
    " <th bgcolor=#bcbfc4>Device</th>         <th bgcolor=#bcbfc4>PGN's</th>         "
    "<th bgcolor=#bcbfc4>Unique ID</th>         <th bgcolor=#bcbfc4>Serial Number</th>         "
    "<th bgcolor=#bcbfc4>Version</th>         <th bgcolor=#bcbfc4>Can Address</th>         "
    "<th bgcolor=#bcbfc4>Last Update Time (UT)</th>";
const std::string cTail =
    "</table></font><br><i>Note: PGN's marked with an * are not processed by the OVPilot</i>             "
    "</BODY></HTML>";

// 2026-12-01 00:00:00 UT.
constexpr long long cDayStartSeconds = 1796083200;

// The low 21 bits of each NAME are its unique number.
constexpr uint64_t cNameA = 0xA0A0000000012345ULL;  // 74565
constexpr uint64_t cNameB = 0xB0B00000000ABCDEULL;  // 703710
constexpr uint64_t cNameC = 0xC0C000000001F000ULL;  // 126976
constexpr uint64_t cNameD = 0xD0D0000000000007ULL;  // 7

const Bytes cHeading = {0, 0x10, 0x27, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD};
const Bytes cAnyEightBytes = {1, 2, 3, 4, 5, 6, 7, 8};

class WebDevicePage : public ::testing::Test {
protected:
    std::string Page()
    {
        std::string reply;
        EXPECT_TRUE(rig.handler.HandleWebRequest("fieldid=candevices", reply));
        return reply;
    }

    // Forward until the stack's 32-bit millisecond counter reads `target`.
    void AdvanceTo(uint32_t target)
    {
        const uint32_t step = target - N2kMillis();
        n2k.clock.Advance(milliseconds(step));
    }

    void SetTimeOfDay(long long dayOffsetMs)
    {
        n2k.clock.SetSystem(Clock::SystemTime(milliseconds(cDayStartSeconds * 1000 + dayOffsetMs)));
    }

    void Device(uint8_t source, uint64_t name, const Bytes& productInformation)
    {
        n2k.Claim(source, name);
        n2k.ReceiveMessage(126996, source, productInformation, 6);
    }

    n2ktest::N2kBindingRig n2k;
    NoStop service;
    WebRouteRig rig{&service, RecordingBus::Keep::Nothing, n2k.binding.get()};
};

TEST_F(WebDevicePage, FourDevicesWholePage)
{
    // Heard last when the counter read 0: never heard, for the page.
    AdvanceTo(0);
    Device(30, cNameC, ProductInformation("Wind", "3.1", "C-30"));
    n2k.ReceiveMessage(127250, 30, cHeading);
    AdvanceTo(1000);
    Device(20, cNameB, ProductInformation("Depth", "4.2", "B-20"));
    n2k.ReceiveMessage(127250, 20, cHeading);
    AdvanceTo(6001);
    Device(10, cNameA, ProductInformation("<b>x</b>", "<i>2.0</i>", "S&1\"'"));
    n2k.ReceiveMessage(127488, 10, cAnyEightBytes);  // not in the PGN table
    n2k.ReceiveMessage(127258, 10, cAnyEightBytes);  // in the table, not processed
    n2k.ReceiveMessage(127250, 10, cHeading);
    // Only its claim: network-management PGNs are not recorded.
    n2k.Claim(40, cNameD);
    SetTimeOfDay(12 * 3600000LL);

    const std::string expected =
        cHead +
        "<tr bgcolor=#e6e6e6><td align=\"left\">&lt;b&gt;x&lt;/b&gt;</td>"
        "<td>PGN127250 (Heading)</br><i>PGN127258 Magnetic Variation *</i></br>"
        "<i>PGN127488 (Unknown PGN) *</i></br></td>"
        "<td>74565</td><td>S&amp;1&quot;&#39;</td><td>&lt;i&gt;2.0&lt;/i&gt;</td><td>10</td>"
        "<td>12:00:00.000</td></tr>"
        // 5001 ms old: every cell but the first red.
        "<tr><td align=\"left\">Depth</td><td bgcolor=\"red\">PGN127250 (Heading)</br></td>"
        "<td bgcolor=\"red\">703710</td><td bgcolor=\"red\">B-20</td><td bgcolor=\"red\">4.2</td>"
        "<td bgcolor=\"red\">20</td><td bgcolor=\"red\">11:59:54.999</td></tr>"
        "<tr bgcolor=#e6e6e6><td align=\"left\">Wind</td><td>PGN127250 (Heading)</br></td>"
        "<td>126976</td><td>C-30</td><td>3.1</td><td>30</td><td>n/a</td></tr>"
        "<tr><td align=\"left\"></td><td></td><td>7</td><td></td><td></td><td>40</td><td>12:00:00.000</td></tr>" +
        cTail;
    EXPECT_EQ(Page(), expected);
}

TEST_F(WebDevicePage, RedOnlyWhenHeardMoreThanFiveSecondsAgo)
{
    Device(10, cNameA, ProductInformation("Compass", "1", "2"));
    n2k.ReceiveMessage(127250, 10, cHeading);
    const auto redCells = [this] {
        const std::string page = Page();
        int count = 0;
        for (auto at = page.find("<td bgcolor=\"red\">"); at != std::string::npos;
             at = page.find("<td bgcolor=\"red\">", at + 1)) {
            ++count;
        }
        return count;
    };
    const struct {
        long long advanceMs;
        int red;
    } steps[] = {{0, 0}, {5000, 0}, {1, 6}, {100000, 6}};
    for (const auto& step : steps) {
        n2k.clock.Advance(milliseconds(step.advanceMs));
        SCOPED_TRACE(step.advanceMs);
        EXPECT_EQ(redCells(), step.red);
    }
}

TEST_F(WebDevicePage, TimeOfDayAcrossMidnightAndTheCounterWrap)
{
    constexpr uint32_t cOneSecondBeforeWrap = 0xFFFFFFFFu - 999u;
    constexpr long long cDayAndHourMs = 25 * 3600000LL;
    // Silent for 25 hours when the page is read.
    AdvanceTo(cOneSecondBeforeWrap - static_cast<uint32_t>(cDayAndHourMs - 1250));
    Device(60, cNameB, ProductInformation("Log", "1", "2"));
    n2k.ReceiveMessage(127250, 60, cHeading);
    // 1 s before midnight and before the counter wraps.
    AdvanceTo(cOneSecondBeforeWrap);
    SetTimeOfDay(-1000);
    Device(50, cNameA, ProductInformation("Compass", "1", "2"));
    n2k.ReceiveMessage(127250, 50, cHeading);
    // Read just after both.
    n2k.clock.Advance(milliseconds(1250));
    ASSERT_EQ(N2kMillis(), 250u);

    const std::string expected =
        cHead +
        "<tr bgcolor=#e6e6e6><td align=\"left\">Compass</td><td>PGN127250 (Heading)</br></td>"
        "<td>74565</td><td>2</td><td>1</td><td>50</td><td>23:59:59.000</td></tr>"
        "<tr><td align=\"left\">Log</td><td bgcolor=\"red\">PGN127250 (Heading)</br></td>"
        "<td bgcolor=\"red\">703710</td><td bgcolor=\"red\">2</td><td bgcolor=\"red\">1</td>"
        "<td bgcolor=\"red\">60</td><td bgcolor=\"red\">23:00:00.250</td></tr>" +
        cTail;
    EXPECT_EQ(Page(), expected);
}

TEST_F(WebDevicePage, EmptyListGivesHeaderAndNoteOnly)
{
    EXPECT_EQ(Page(), cHead + cTail);
}

TEST_F(WebDevicePage, ReadWhileTheBusThreadFillsTheList)
{
    std::atomic<bool> filled{false};
    std::thread web([&] {
        while (!filled) {
            const std::string page = Page();
            ASSERT_EQ(page.compare(0, cHead.size(), cHead), 0);
            ASSERT_GE(page.size(), cHead.size() + cTail.size());
            ASSERT_EQ(page.compare(page.size() - cTail.size(), cTail.size(), cTail), 0);
        }
    });
    // Every address from 20 up: clear of the pilot's own 15.
    constexpr int cDevices = 60;
    for (int i = 0; i < cDevices; ++i) {
        const auto source = static_cast<uint8_t>(20 + i);
        Device(source, cNameA + static_cast<uint64_t>(i), ProductInformation("Unit", "1", "2"));
        n2k.ReceiveMessage(127250, source, cHeading);
    }
    filled = true;
    web.join();

    const std::string page = Page();
    int rows = 0;
    for (auto at = page.find("<tr"); at != std::string::npos; at = page.find("<tr", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, cDevices);
}

}  // namespace
