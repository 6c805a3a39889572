/*
 * Drives TillerManager through a TillerRig: the tests write input config, build the manager with
 * Make, feed lever and line readings, move the clock with Advance, and then check the demand, the
 * station indicator, the pilot state, the captured log and the recorded packets. The station
 * indicator is 0x1F00 with the pilot in control and 0x2000 | instance with an external tiller. A
 * follow-up lever takes control by leaving its centre zone after being inside it. A line takes
 * control when asserted more than 500 ms after a released reading. Adjustments, set points,
 * engage, disengage and reloads hand control back to the internal tiller.
 */
#include "TillerRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using std::chrono::milliseconds;

constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
// An external tiller shows 0x2000 | its instance instead; for example, instance 7 gives 0x2007.
constexpr uint16_t cPilotInControl = 0x1F00;

// Runs `action` and returns what it wrote to the event log.
template <typename Action>
std::string Logged(Action&& action)
{
    // The event log goes to stdout, so capturing stdout around the action collects just the lines
    // that action logged.
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// Counts lines that contain the text anywhere. For example, two lines holding " Error: " count as
// 2, whatever else they say.
int CountLines(const std::string& log, const std::string& text)
{
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A demand check that treats NaN as a value.
void ExpectDemand(TillerManager& tillers, double expected, const char* where = "")
{
    // NaN never compares equal, so an expected NaN is checked with isnan instead of
    // EXPECT_DOUBLE_EQ.
    const double demand = tillers.GetDemandRudder();
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(demand)) << where << " demand " << demand;
    } else {
        EXPECT_DOUBLE_EQ(demand, expected) << where;
    }
}

// The follow-up lever of the interface board takes control: centre, then out.
void TakeControlByLever(TillerRig& rig, double value)
{
    // The lever has to be seen inside the centre zone before moving out of it takes control, so a
    // single off-centre reading would not do.
    rig.Lever(0.0);
    rig.Lever(value);
}

// The activation line of the interface board: released, then asserted 600 ms later.
void TakeControlByLine(TillerRig& rig)
{
    rig.Line(TillerRig::cReleased);
    // 600 ms is past the 500 ms the line must wait after its released reading.
    rig.Advance(milliseconds(600));
    rig.Line(TillerRig::cAsserted);
}

// Absent, zero or negative counts leave only input 1, and 9 is capped at 4. Each input's instance
// equals its number, so an existing input n shows 0x2000 | n.
TEST(TillerManager, InputCount_OneToFourExternalInputs)
{
    const struct {
        const char* count;  // nullptr: absent
        std::set<int> inputs;
    } cases[] = {
        {nullptr, {1}}, {"0", {1}}, {"-3", {1}}, {"1", {1}}, {"3", {1, 2, 3}}, {"4", {1, 2, 3, 4}}, {"9", {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count ? c.count : "absent");
        TillerRig rig;
        for (int input = 1; input <= 4; ++input) {
            rig.SetInput(input, TillerRig::cInterfaceBoard, 0, "", input);
        }
        if (c.count) {
            rig.config.Set(Section::cSettings, Key::cTillerInputs, c.count);
        } else {
            rig.config.DeleteKey(Section::cSettings, Key::cTillerInputs);
        }
        TillerManager& tillers = rig.Make();
        for (int input = 1; input <= 4; ++input) {
            // Activating without engaging shows only whether the input exists: the indicator
            // moves, or a single missing-input line is logged.
            const std::string log = Logged([&] { tillers.SetControllerActive(input, false); });
            const bool exists = c.inputs.count(input) == 1;
            EXPECT_EQ(tillers.GetActiveTillerIndicator(), exists ? 0x2000 | input : cPilotInControl) << input;
            const std::string missing =
                "Error: Tiller Input " + std::to_string(input) + " activation, but input does not exist";
            EXPECT_EQ(CountLines(log, missing), exists ? 0 : 1) << log;
            // Control goes back to the internal tiller before the next input, so each check starts
            // from the pilot in control.
            tillers.SetControllerActive(TillerManager::cInternalInput, false);
        }
    }
}

// The cases show the board name matched without regard to case, only types 0 and 1 building a
// tiller, and other sources building none. Instance 7 gives 0x2007 when built.
TEST(TillerManager, Sources_OnlyTheTwoBoardsAndTheTwoKindsBuildATiller)
{
    const struct {
        const char* source;
        int type;
        bool built;
    } cases[] = {
        {"Pilot Interface Board", 0, true}, {"Analogue Board:1:2", 1, true}, {"pilot interface board", 1, true},
        {"Fastnet", 0, false},              {"NMEA2000", 0, false},          {"", 0, false},
        {"Pilot Interface Board", 2, false}, {"Pilot Interface Board", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " type " + std::to_string(c.type));
        TillerRig rig;
        rig.SetInput(1, c.source, c.type, "", 7);
        TillerManager& tillers = rig.Make();
        const std::string log = Logged([&] { tillers.SetControllerActive(1, false); });
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), c.built ? 0x2007 : cPilotInControl);
        EXPECT_EQ(log.find("input does not exist") == std::string::npos, c.built) << log;
    }
}

TEST(TillerManager, InternalTiller_AdjustsFromTheDemandElseTheRudderAngleAndTakesControl)
{
    const struct {
        const char* name;
        double lever;   // the follow-up lever's demand, in control first; NaN: none
        double rudder;  // the pilot's rudder angle; NaN: none
        int delta;
        double expected;
    } cases[] = {
        {"from the lever's demand", 10.4, 1.0, 3, 13.0},
        {"from the rudder, half away from zero", cNaN, -2.5, -3, -6.0},
        {"nothing to adjust from", cNaN, cNaN, 3, cNaN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TillerRig rig;
        rig.SetInput(1, TillerRig::cInterfaceBoard, 0, "", 1);
        if (!std::isnan(c.rudder)) {
            rig.StorePilotFloat(Control::cFieldRudderAngle, c.rudder);
        }
        TillerManager& tillers = rig.Make();
        if (!std::isnan(c.lever)) {
            TakeControlByLever(rig, c.lever);
            ASSERT_EQ(tillers.GetActiveTillerIndicator(), 0x2001);
        }
        rig.AdjustDemand(c.delta);
        ExpectDemand(tillers, c.expected);
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), cPilotInControl);
    }
}

// In the default zone 1.9 is inside and 2.0 is out, and negative values work the same way. With a
// range of 5, 4.95 stays inside and -5.0 leaves, so a value equal to the range is outside the
// zone.
TEST(TillerManager, FollowUp_TakesControlOnlyAfterLeavingTheCentreZone)
{
    TillerRig rig;
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, "", 1);
    TillerManager& tillers = rig.Make();

    // Off centre from the start: no control, no demand.
    for (double value : {5.0, -8.0, 1.9}) {
        rig.Lever(value);
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), cPilotInControl) << value;
        ExpectDemand(tillers, cNaN);
    }
    // 1.9 was inside the zone; 2.0 is not.
    rig.Lever(2.0);
    EXPECT_EQ(tillers.GetActiveTillerIndicator(), 0x2001);
    ExpectDemand(tillers, 2.0);
    rig.Lever(-12.0);
    ExpectDemand(tillers, -12.0);
    // Taking control by the lever leaves the pilot state alone.
    EXPECT_FALSE(rig.pilot.PilotEngaged());
    EXPECT_NE(rig.pilot.PilotMode(), ePilotModePowerSteer);

    // A wider zone from "zeroresetrange".
    TillerRig wide;
    wide.SetInput(1, TillerRig::cInterfaceBoard, 0, "", 1);
    wide.config.Set(Tiller::InputSection(1), Key::cZeroResetRange, "5");
    TillerManager& wideTillers = wide.Make();
    wide.Lever(4.9);
    wide.Lever(4.95);
    EXPECT_EQ(wideTillers.GetActiveTillerIndicator(), cPilotInControl);
    wide.Lever(-5.0);
    EXPECT_EQ(wideTillers.GetActiveTillerIndicator(), 0x2001);
}

// Type 1 splits the range into thirds: 9.9 and below gives the starboard limit, 20.1 and above the
// port limit, and 10 through 20, both ends included, give no demand. Values beyond the range take
// the nearer limit. Swapping minimum and maximum gives the same results.
TEST(TillerManager, NonFollowUp_ThirdsOfTheRange)
{
    const struct {
        const char* minimum;
        const char* maximum;
    } ranges[] = {{"0", "30"}, {"30", "0"}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::string(range.minimum) + ".." + range.maximum);
        TillerRig rig;
        rig.SetInput(1, TillerRig::cInterfaceBoard, 1, "", 1);
        rig.SetRange(TillerRig::cInterfaceBoardChannel, range.minimum, range.maximum);
        TillerManager& tillers = rig.Make();

        // Control comes only from moving out of the middle third after being in it, so the first
        // 9.9 and the move to 15 leave the pilot in control.
        rig.Lever(9.9);  // held over from the start: no control
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), cPilotInControl);
        rig.Lever(15.0);
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), cPilotInControl);
        rig.Lever(9.9);
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), 0x2001);

        const struct {
            double value;
            double demand;
        } readings[] = {
            {9.9, TillerRig::cStbdLimit}, {20.1, TillerRig::cPortLimit}, {15.0, cNaN}, {10.0, cNaN},
            {20.0, cNaN},                 {-50.0, TillerRig::cStbdLimit}, {80.0, TillerRig::cPortLimit},
        };
        for (const auto& reading : readings) {
            rig.Lever(reading.value);
            ExpectDemand(tillers, reading.demand, std::to_string(reading.value).c_str());
        }
    }
}

// Each unusable range (absent, empty, or with a non-finite end) logs one error per input, stops
// the lever from ever taking control, and leaves every reading without a demand, even with the
// tiller in control by its line.
TEST(TillerManager, NonFollowUp_EmptyOrUnusableRangeGivesNoDemandAndAnErrorLine)
{
    const struct {
        const char* minimum;  // nullptr: absent
        const char* maximum;
        bool usable;
    } ranges[] = {
        {nullptr, nullptr, false}, {"5", "5", false}, {"inf", "10", false}, {"0", "nan", false}, {"0", "30", true},
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::string(range.minimum ? range.minimum : "absent") + ".." +
                     (range.maximum ? range.maximum : "absent"));
        TillerRig rig;
        // Input 1 with an activation line, input 2 taking control by its lever.
        rig.SetInput(1, TillerRig::cInterfaceBoard, 1, TillerRig::cInterfaceBoard, 1);
        rig.SetInput(2, "Analogue Board:1:1", 1, "", 2);
        for (const char* section : {TillerRig::cInterfaceBoardChannel, "Analogue Board:1:ch1"}) {
            if (range.minimum) {
                rig.SetRange(section, range.minimum, range.maximum);
            }
        }
        const std::string log = Logged([&] { rig.Make(); });
        TillerManager& tillers = *rig.tillers;
        EXPECT_EQ(CountLines(log, " Error: Tiller Input 1 has no usable range"), range.usable ? 0 : 1) << log;
        EXPECT_EQ(CountLines(log, " Error: Tiller Input 2 has no usable range"), range.usable ? 0 : 1) << log;

        // The lever alone never takes control without a demand.
        for (double value : {15.0, 100.0, 0.0, -100.0}) {
            rig.Deliver(eSenderAnalogueBoard, 1, 0x1801, value);
        }
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), range.usable ? 0x2002 : cPilotInControl);

        // In control by the line, no reading demands anything.
        TakeControlByLine(rig);
        ASSERT_EQ(tillers.GetActiveTillerIndicator(), 0x2001);
        for (double value : {-100.0, 0.0, 100.0}) {
            rig.Lever(value);
            // On the usable range 0..30, below 10 gives starboard and anything else port. For
            // example, -100 and 0 give starboard and 100 gives port.
            ExpectDemand(tillers, range.usable ? (value < 10 ? TillerRig::cStbdLimit : TillerRig::cPortLimit) : cNaN,
                         std::to_string(value).c_str());
        }
    }
}

// The release at 50 ms arms the line; readings then arrive every 50 ms. The first one at 550 ms,
// more than 500 ms later, engages the pilot, sets power steer and puts instance 1 in control. A
// reading of 1.6 V counts as asserted.
TEST(TillerManager, ControlSignal_ActivatesOnTheFirstAssertedReadingMoreThan500msAfterTheRearm)
{
    TillerRig rig;
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, TillerRig::cInterfaceBoard, 1);
    TillerManager& tillers = rig.Make();
    rig.Advance(milliseconds(50));
    rig.Line(TillerRig::cReleased);  // arms; the re-arm time is now
    rig.Advance(milliseconds(300));
    for (int sinceRearm = 300; sinceRearm <= 700; sinceRearm += 50) {
        rig.Line(1.6);
        const bool active = sinceRearm > 500;
        EXPECT_EQ(rig.pilot.PilotEngaged(), active) << sinceRearm;
        EXPECT_EQ(rig.pilot.PilotMode() == ePilotModePowerSteer, active) << sinceRearm;
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), active ? 0x2001 : cPilotInControl) << sinceRearm;
        rig.Advance(milliseconds(50));
    }
}

// The threshold is 5/3 V: the double nearest 5/3 reads released, the next double below reads
// asserted, NaN reads released and negative volts read asserted. Only cases that read released arm
// the line and so engage.
TEST(TillerManager, ControlSignal_BelowFiveThirdsVoltsIsAsserted)
{
    const struct {
        double volts;
        bool released;
    } cases[] = {
        {1.6666666666666667, true}, {1.6666666666666665, false}, {cNaN, true},
        {0.0, false},               {3.3, true},                 {-0.1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.volts);
        TillerRig rig;
        rig.SetInput(1, TillerRig::cInterfaceBoard, 0, TillerRig::cInterfaceBoard, 1);
        rig.Make();
        rig.Line(c.volts);  // only a released reading arms the line
        rig.Advance(milliseconds(600));
        rig.Line(TillerRig::cAsserted);
        EXPECT_EQ(rig.pilot.PilotEngaged(), c.released);
    }
}

class TillerReloadTest : public ::testing::TestWithParam<int> {};

// Eight 0 V readings 300 ms apart never engage, because the line was never seen released. After a
// release, 500 ms is not enough and 501 ms is.
TEST_P(TillerReloadTest, ControlSignal_AssertedFromTheStartNeverEngagesUntilReleasedAndAssertedAgain)
{
    TillerRig rig;
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, TillerRig::cInterfaceBoard, 1);
    rig.Make();
    // A floating or shorted line reads 0 V from the start.
    for (int i = 0; i < 8; ++i) {
        rig.Line(0.0);
        EXPECT_FALSE(rig.pilot.PilotEngaged()) << i;
        rig.Advance(milliseconds(300));
    }
    rig.Line(TillerRig::cReleased);
    rig.Advance(milliseconds(500));
    rig.Line(0.0);  // 500 ms after the release is not yet more than 500 ms
    EXPECT_FALSE(rig.pilot.PilotEngaged());
    rig.Advance(milliseconds(1));
    rig.Line(0.0);
    EXPECT_TRUE(rig.pilot.PilotEngaged());
    EXPECT_EQ(rig.pilot.PilotMode(), ePilotModePowerSteer);

    // The same after a reload, with the line still asserted.
    rig.autopilot.Engage(false);
    rig.bus.DeliverConfigNotice(GetParam());
    for (int i = 0; i < 8; ++i) {
        rig.Line(0.0);
        EXPECT_FALSE(rig.pilot.PilotEngaged()) << i;
        rig.Advance(milliseconds(300));
    }
    TakeControlByLine(rig);
    EXPECT_TRUE(rig.pilot.PilotEngaged());
}

INSTANTIATE_TEST_SUITE_P(TillerAndAllAreas, TillerReloadTest, ::testing::Values(23, 31));

// 1000 ms of silence keeps the demand and 1001 ms drops it to NaN. A non-finite reading gives NaN,
// and an adjustment made while the lever is silent starts from the rudder: 4 + 1 = 5.
TEST(TillerManager, ExternalDemand_NaNOnceTheLeverIsSilentForMoreThan1000ms)
{
    TillerRig rig;
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, "", 1);
    TillerManager& tillers = rig.Make();
    TakeControlByLever(rig, 5.0);
    rig.Advance(milliseconds(1000));
    ExpectDemand(tillers, 5.0, "1000 ms");
    rig.Advance(milliseconds(1));
    ExpectDemand(tillers, cNaN, "1001 ms");
    rig.Lever(6.0);
    ExpectDemand(tillers, 6.0, "heard again");
    rig.Lever(std::numeric_limits<double>::infinity());
    ExpectDemand(tillers, cNaN, "not finite");
    rig.Lever(6.0);

    // Adjusting a silent lever's demand starts from the rudder angle.
    rig.Advance(milliseconds(1500));
    rig.StorePilotFloat(Control::cFieldRudderAngle, 4.0);
    rig.AdjustDemand(1);
    ExpectDemand(tillers, 5.0, "adjusted");

    // The internal tiller's set point does not age.
    rig.SetDemand(7.0);
    rig.Advance(milliseconds(60000));
    ExpectDemand(tillers, 7.0, "set point");
}

// The line is read on element 0x1832 of analogue board 1, and the lever on the interface board.
TEST(TillerManager, ExternalDemand_TakingControlWithoutARecentLeverReadingGivesNoDemand)
{
    TillerRig rig;
    // The line comes from the analogue board, the lever from the interface board.
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, "Analogue Board:1:2", 1);
    rig.StorePilotFloat(Control::cFieldRudderAngle, 4.0, false);
    TillerManager& tillers = rig.Make();
    const auto takeControl = [&] {
        rig.Deliver(eSenderAnalogueBoard, 1, 0x1832, TillerRig::cReleased);
        rig.Advance(milliseconds(600));
        rig.Deliver(eSenderAnalogueBoard, 1, 0x1832, TillerRig::cAsserted);
        ASSERT_EQ(tillers.GetActiveTillerIndicator(), 0x2001);
    };

    takeControl();  // never heard
    ExpectDemand(tillers, cNaN, "never heard");
    rig.Lever(3.0);
    ExpectDemand(tillers, 3.0, "heard");

    rig.SetDemand(1.0);  // back to the internal tiller
    rig.autopilot.Engage(false);
    // Together with the 600 ms inside takeControl, the lever was last heard 2.6 s before control
    // returns to it, which is past the 1000 ms limit.
    rig.Advance(milliseconds(2000));  // the lever falls silent
    takeControl();
    ExpectDemand(tillers, cNaN, "heard 2.6 s ago");
    rig.Lever(-3.0);
    ExpectDemand(tillers, -3.0, "heard again");
}

// A reload hands control back to the internal tiller and keeps the demand readers saw at that
// moment: 5.0 after 1000 ms of silence, NaN after 1001 ms. That value then holds for a further 60
// s.
TEST(TillerManager, Reload_ReturnsControlToTheInternalTillerWithTheDemandReadersSaw)
{
    const struct {
        const char* name;
        int silentMs;
        double demand;
    } cases[] = {{"lever heard", 1000, 5.0}, {"lever silent", 1001, cNaN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TillerRig rig;
        rig.SetInput(1, TillerRig::cInterfaceBoard, 0, "", 1);
        TillerManager& tillers = rig.Make();
        TakeControlByLever(rig, 5.0);
        rig.Advance(milliseconds(c.silentMs));
        rig.bus.DeliverConfigNotice(23);
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), cPilotInControl);
        rig.Advance(milliseconds(60000));
        ExpectDemand(tillers, c.demand);
    }
}

// Engaging and disengaging both hand control to the internal tiller holding the stored rudder
// angle of -3. Neither change adds a packet to those already sent.
TEST(TillerManager, EngageAndDisengage_HandControlToTheInternalTillerHoldingTheRudder)
{
    TillerRig rig;
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, "", 3);
    rig.StorePilotFloat(Control::cFieldRudderAngle, -3.0, false);
    TillerManager& tillers = rig.Make();
    for (bool engage : {true, false}) {
        TakeControlByLever(rig, 5.0);
        ASSERT_EQ(tillers.GetActiveTillerIndicator(), 0x2003);
        const std::size_t packets = rig.senders.Packets().size();
        rig.autopilot.Engage(engage);
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), cPilotInControl) << engage;
        ExpectDemand(tillers, -3.0);
        // The pilot-state change itself tells the displays nothing.
        EXPECT_EQ(rig.senders.Packets().size(), packets) << engage;
    }
}

TEST(TillerManager, ControlSignalPacket_ByteByByte)
{
    TillerRig rig;
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, TillerRig::cInterfaceBoard, 3);
    rig.Make();
    // One packet goes out when the line takes control with the pilot engaged, and one when the set
    // point takes control back, both to port 2050.
    TakeControlByLine(rig);  // at 600 ms after UT midnight
    ASSERT_TRUE(rig.pilot.PilotEngaged());
    rig.Advance(milliseconds(100));
    rig.SetDemand(2.0);  // the internal tiller takes control back

    const std::vector<RecordingSenderFactory::Packet> packets = rig.senders.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].port, 2050);
    EXPECT_EQ(packets[1].port, 2050);
    // 'A', version 2, time stamp 600 ms, sequence 1, sender 31/0, recipient
    // 32/255, 'S', bit field 50, one field of 7 bytes: 0x1A01, 4 bytes no
    // decimals, value 3; check bytes.
    EXPECT_THAT(packets[0].bytes,
                ElementsAre(0x41, 0x02, 0x58, 0x02, 0x00, 0x00, 0x01, 0x1F, 0x00, 0x20, 0xFF, 0x53, 0x32, 0x01, 0x07,
                            0x00, 0x01, 0x1A, 0x40, 0x03, 0x00, 0x00, 0x00, 0xE7, 0x93));
    // Control given up: value 0, at 700 ms, sequence 2.
    EXPECT_THAT(packets[1].bytes,
                ElementsAre(0x41, 0x02, 0xBC, 0x02, 0x00, 0x00, 0x02, 0x1F, 0x00, 0x20, 0xFF, 0x53, 0x32, 0x01, 0x07,
                            0x00, 0x01, 0x1A, 0x40, 0x00, 0x00, 0x00, 0x00, 0x03, 0x74));
}

// Instance 254 still shows 0x20FE but sends no packets. Control taken by the lever while the pilot
// is disengaged sends none either.
TEST(TillerManager, ControlSignalPacket_OnlyWhileEngagedAndAnInstanceIsAnnounced)
{
    // Instance 254 announces nothing; the indicator still shows it.
    TillerRig silent;
    silent.SetInput(1, TillerRig::cInterfaceBoard, 0, TillerRig::cInterfaceBoard, 254);
    TillerManager& silentTillers = silent.Make();
    TakeControlByLine(silent);
    EXPECT_TRUE(silent.pilot.PilotEngaged());
    EXPECT_EQ(silentTillers.GetActiveTillerIndicator(), 0x20FE);
    silent.SetDemand(1.0);
    EXPECT_EQ(silentTillers.GetActiveTillerIndicator(), cPilotInControl);
    EXPECT_THAT(silent.senders.Packets(), IsEmpty());

    // Control taken by the lever while disengaged: nothing to announce.
    TillerRig disengaged;
    disengaged.SetInput(1, TillerRig::cInterfaceBoard, 0, "", 3);
    TillerManager& tillers = disengaged.Make();
    TakeControlByLever(disengaged, 5.0);
    EXPECT_EQ(tillers.GetActiveTillerIndicator(), 0x2003);
    disengaged.SetDemand(1.0);
    EXPECT_THAT(disengaged.senders.Packets(), IsEmpty());
}

// Whether the socket set-up fails or the send fails, one error line is logged, and the pilot, the
// indicator and the lever demand all behave as usual.
TEST(TillerManager, ControlSignalPacket_ASenderFailureIsLoggedOnceAndTheTillerCarriesOn)
{
    for (bool failOpen : {true, false}) {
        SCOPED_TRACE(failOpen ? "socket set-up fails" : "send throws");
        TillerRig rig;
        rig.SetInput(1, TillerRig::cInterfaceBoard, 0, TillerRig::cInterfaceBoard, 3);
        TillerManager& tillers = rig.Make();
        if (failOpen) {
            rig.senders.Fail(EIO, "socket()");
        } else {
            rig.senders.FailSends(EIO);
        }
        const std::string log = Logged([&] { TakeControlByLine(rig); });
        EXPECT_EQ(CountLines(log, " Error: "), 1) << log;
        EXPECT_TRUE(rig.pilot.PilotEngaged());
        EXPECT_EQ(tillers.GetActiveTillerIndicator(), 0x2003);
        rig.Lever(4.0);
        ExpectDemand(tillers, 4.0);
        EXPECT_THAT(rig.senders.Packets(), IsEmpty());

        // Once the failures are cleared, giving up control sends one packet, and its byte 19 is 0
        // where the first packet above carried 3.
        rig.senders.Fail(0);
        rig.senders.FailSends(0);
        rig.SetDemand(1.0);
        const std::vector<RecordingSenderFactory::Packet> packets = rig.senders.Packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].bytes.at(19), 0x00);  // control given up
    }
}

// For valid texts, the instance and channel whose readings the tiller should use; for invalid
// texts these fields are not used.
struct SourceCase {
    const char* text;
    int instance;
    int channel;
    bool valid;
};
// Per these cases, an instance of 0 to 255 and a channel of 1 to 5 are accepted, except instance 0
// with channel 5. A missing part, trailing or hex text, or a value out of range makes the text
// invalid.
const SourceCase cSourceCases[] = {
    {"Analogue Board:1:3", 1, 3, true},     {"analogue board:0:4", 0, 4, true},
    {"Analogue Board:255:5", 255, 5, true}, {"Analogue Board:1:5", 1, 5, true},
    {"Analogue Board:0:5", 0, 5, false},    {"Analogue Board:1:6", 1, 6, false},
    {"Analogue Board:1:0", 1, 0, false},    {"Analogue Board:256:1", 0, 1, false},
    {"Analogue Board:-1:1", 255, 1, false}, {"Analogue Board:x:1", 0, 1, false},
    {"Analogue Board:1:2x", 1, 2, false},   {"Analogue Board:0x1:2", 1, 2, false},
    {"Analogue Board:1", 1, 1, false},      {"Analogue Board", 0, 1, false},
};

// Every analogue-board reading a wrong parse could have subscribed to.
template <typename Deliver>
void DeliverEverywhere(Deliver&& deliver)
{
    // Instances 0, 1, 2 and 255 with channels 0 to 7 cover every place a wrong parse of the
    // invalid texts above could land.
    for (int instance : {0, 1, 2, 255}) {
        for (int channel = 0; channel <= 7; ++channel) {
            deliver(instance, channel);
        }
    }
}

// Lever readings use element 0x1800 + channel. A valid text takes control with centre-then-5 on
// its own channel. An invalid text logs one error and stays silent however widely that sequence is
// sent.
TEST(TillerManager, SourceTexts_AnalogueBoardInstanceAndChannelOfTheLever)
{
    for (const SourceCase& c : cSourceCases) {
        SCOPED_TRACE(c.text);
        TillerRig rig;
        rig.SetInput(1, c.text, 0, "", 1);
        const std::string log = Logged([&] { rig.Make(); });
        EXPECT_EQ(CountLines(log, std::string(" Error: Invalid Tiller Input ") + c.text), c.valid ? 0 : 1) << log;
        EXPECT_EQ(CountLines(log, " Error: "), c.valid ? 0 : 1) << log;

        const auto lever = [&](int instance, int channel, double value) {
            rig.Deliver(eSenderAnalogueBoard, instance, 0x1800 + channel, value);
        };
        if (c.valid) {
            lever(c.instance, c.channel, 0.0);
            lever(c.instance, c.channel, 5.0);
        } else {
            DeliverEverywhere([&](int instance, int channel) { lever(instance, channel, 0.0); });
            DeliverEverywhere([&](int instance, int channel) { lever(instance, channel, 5.0); });
        }
        EXPECT_EQ(rig.tillers->GetActiveTillerIndicator(), c.valid ? 0x2001 : cPilotInControl);
    }
}

// Line readings use element 0x1830 + channel. Release, 600 ms, then assert engages the pilot only
// for a valid text.
TEST(TillerManager, SourceTexts_AnalogueBoardInstanceAndChannelOfTheLine)
{
    for (const SourceCase& c : cSourceCases) {
        SCOPED_TRACE(c.text);
        TillerRig rig;
        rig.SetInput(1, TillerRig::cInterfaceBoard, 0, c.text, 1);
        const std::string log = Logged([&] { rig.Make(); });
        EXPECT_EQ(CountLines(log, std::string(" Error: Invalid Tiller Control Signal ") + c.text), c.valid ? 0 : 1)
            << log;

        const auto line = [&](int instance, int channel, double volts) {
            rig.Deliver(eSenderAnalogueBoard, instance, 0x1830 + channel, volts);
        };
        if (c.valid) {
            line(c.instance, c.channel, TillerRig::cReleased);
            rig.Advance(milliseconds(600));
            line(c.instance, c.channel, TillerRig::cAsserted);
        } else {
            DeliverEverywhere([&](int instance, int channel) { line(instance, channel, TillerRig::cReleased); });
            rig.Advance(milliseconds(600));
            DeliverEverywhere([&](int instance, int channel) { line(instance, channel, TillerRig::cAsserted); });
        }
        EXPECT_EQ(rig.pilot.PilotEngaged(), c.valid);
    }
}

// One log line reports the lever and line sources as the same and the tiller as disabled.
TEST(TillerManager, SameSourceForLeverAndLine_DisablesTheTiller)
{
    TillerRig rig;
    rig.SetInput(1, "Analogue Board:1", 0, "Analogue Board:2", 1);
    const std::string log = Logged([&] { rig.Make(); });
    EXPECT_EQ(CountLines(log, "Error: Tiller Input and Control Signal cannot be the same, disabled tiller"), 1) << log;
}

// Input 3 is not configured, so activating it with engage logs the missing-input error, engages
// nothing, leaves the pilot in control and logs no Active line.
TEST(TillerManager, ActivatingAnInputWithoutATiller_LogsAndChangesNothing)
{
    TillerRig rig;
    rig.SetInput(1, TillerRig::cInterfaceBoard, 0, TillerRig::cInterfaceBoard, 1);
    TillerManager& tillers = rig.Make();
    const std::string log = Logged([&] { tillers.SetControllerActive(3, true); });
    EXPECT_EQ(CountLines(log, "Error: Tiller Input 3 activation, but input does not exist"), 1) << log;
    EXPECT_FALSE(rig.pilot.PilotEngaged());
    EXPECT_EQ(tillers.GetActiveTillerIndicator(), cPilotInControl);
    EXPECT_THAT(log, Not(HasSubstr("Tiller Input 3 Active")));
}

}  // namespace
