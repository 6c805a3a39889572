// The steps of dockside commissioning, run as the pilot task runs them
// against a rudder plant, and each step alone.
#include "ControlRig.h"
#include "control/BangBangDrive.h"
#include "control/DocksideCommissioning.h"
#include "control/Rudder.h"
#include "control/VariableDocksideCommissioning.h"
#include "control/VariableDrive.h"
#include "support/CapturedLog.h"
#include "support/RudderPlant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::milliseconds;

constexpr int cTickMs = 10;
// Endstops of the valid calibration, +-35: drive limits +-29.75, targets 0.9 x those.
constexpr double cStbdTarget = 0.9 * 0.85 * 35.0;
constexpr double cPortTarget = -cStbdTarget;
constexpr double cDeadband = 1.0;
constexpr int cDwellMs = 200;

// What the rudder task stores as the rudder's drive rate.
enum class RateFeed { Computed, Withheld, NotANumber };

// The pilot task and the hardware around one drive's commissioning, without
// threads: each tick advances the clock 10 ms, moves the plant with the last
// output, lets the real rudder compute the rate from the plant's angle and
// stores it as the rudder task does (0x1A42 from 0x1F00), then runs one
// commissioning tick with the plant's angle, as the pilot task does in mode -2.
class CommissioningBench {
public:
    struct Pass {
        eCommissioningState state;  // the state the tick ran
        double output;
        double angle;
        long long ms;
    };

    explicit CommissioningBench(eDriveType type)
    {
        rig.SetValidCalibration();
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
        if (type == eDriveTypeBangBang) {
            drive = std::make_unique<BangBangDrive>(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                                    rudder.get());
        } else {
            variable = new VariableDrive(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                         rudder.get(), type);
            drive.reset(variable);
        }
        // A new drive outputs nothing for one dwell.
        rig.Advance(std::chrono::seconds(1));
    }
    ~CommissioningBench()
    {
        drive.reset();
        rudder.reset();
    }

    DocksideCommissioning& Commissioning() { return *drive->GetDocksideCommissioning(); }
    void Engage() { rig.SetPilot(ePilotModeRudderTiming, true); }
    bool Running() { return Commissioning().PilotEngaged() && Commissioning().PilotMode() == ePilotModeRudderTiming; }

    double Tick()
    {
        rig.Advance(milliseconds(cTickMs));
        plant.Step(lastOutput, cTickMs / 1000.0);
        Angle measured(0.0);
        measured += plant.angle;  // signed, not wrapped
        double rate = NAN;
        double acceleration = NAN;
        const bool known = rudder->CalculateRudderRates(measured, rate, acceleration);
        if (feed == RateFeed::NotANumber) {
            rig.StorePilotFloat(Control::cFieldRudderDriveRate, NAN);
        } else if (known && feed == RateFeed::Computed) {
            rig.StorePilotFloat(Control::cFieldRudderDriveRate, rate);
        }
        const eCommissioningState state = Commissioning().GetState();
        double demand = plant.angle;
        lastOutput = Commissioning().RunDocksideCommissioning(plant.angle, demand);
        passes.push_back({state, lastOutput, plant.angle, NowMs()});
        return lastOutput;
    }
    // Until the run has switched the pilot out of Rudder Timing.
    void RunToEnd(int limitTicks = 40000)
    {
        for (int i = 0; i < limitTicks && Running(); ++i) {
            Tick();
        }
    }
    // Until the next tick would run the state; false if the run ended first.
    bool RunUntil(eCommissioningState state, int limitTicks = 40000)
    {
        for (int i = 0; i < limitTicks && Running(); ++i) {
            if (Commissioning().GetState() == state) {
                return true;
            }
            Tick();
        }
        return false;
    }

    // The states the ticks ran, each run of equal states once.
    std::vector<int> States() const
    {
        std::vector<int> states;
        for (const Pass& p : passes) {
            if (states.empty() || states.back() != p.state) {
                states.push_back(p.state);
            }
        }
        return states;
    }
    std::vector<Pass> In(eCommissioningState state) const
    {
        std::vector<Pass> in;
        std::copy_if(passes.begin(), passes.end(), std::back_inserter(in),
                     [state](const Pass& p) { return p.state == state; });
        return in;
    }
    // The queued results, "key=value", in order.
    std::vector<std::string> Results()
    {
        std::vector<std::string> results;
        for (const auto& write : rig.config.Writes()) {
            if (write.section == Section::cCommissioning) {
                results.push_back(write.key + "=" + write.value);
            }
        }
        return results;
    }
    static long long NowMs()
    {
        return std::chrono::duration_cast<milliseconds>(Clock::Steady().time_since_epoch()).count();
    }

    ControlRig rig;
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<Drive> drive;
    VariableDrive* variable = nullptr;
    RudderPlant plant;
    RateFeed feed = RateFeed::Computed;
    double lastOutput = 0.0;
    std::vector<Pass> passes;
};

// The drive level of a search over time: (ms since the state began, |output|)
// at each change to a new drive; the zeros of a dwell or of the last tick do
// not count. The state begins on the tick before its first.
std::vector<std::pair<long long, double>> LevelChanges(const std::vector<CommissioningBench::Pass>& in)
{
    std::vector<std::pair<long long, double>> changes;
    if (in.empty()) {
        return changes;
    }
    const long long begin = in.front().ms - cTickMs;
    double level = 0.0;
    for (const auto& p : in) {
        if (p.output != 0.0 && std::fabs(p.output) != level) {
            level = std::fabs(p.output);
            changes.emplace_back(p.ms - begin, level);
        }
    }
    return changes;
}

double MaxAngle(const std::vector<CommissioningBench::Pass>& in)
{
    double most = -INFINITY;
    for (const auto& p : in) {
        most = std::max(most, p.angle);
    }
    return most;
}

// ---------------------------------------------------------------- whole runs

TEST(CommissioningStepsTest, BangBang_RunMeasuresOneRatePerDirectionAndCompletes)
{
    CommissioningBench bench(eDriveTypeBangBang);
    bench.plant.stbd.highRate = 6.0;
    bench.plant.port.highRate = 4.0;
    bench.Engage();
    CapturedLog capture;
    bench.RunToEnd();
    const std::string log = capture.Take();

    EXPECT_THAT(bench.rig.bus.IntegerValues(0x1A46), ElementsAre(0, 5, 30, 50, 75, 100, 101));
    EXPECT_THAT(bench.States(), ElementsAre(1, 2, 3, 7, 12, 9, 8, 15, 16, 17));
    EXPECT_THAT(bench.Results(), ElementsAre("iscommissioned=true", "lowdriverate=5.000000",
                                             "highdriverate=5.000000", "drivedirection=1"));
    EXPECT_THAT(log, HasSubstr("Initialised Dockside Commissioning with rudder at 0.00"));
    EXPECT_THAT(log, HasSubstr("Drive set to 100.00%"));
    EXPECT_THAT(log, HasSubstr("Found drive direction 1"));
    EXPECT_THAT(log, HasSubstr("Stbd -> Port rate stablised at 4.00"));
    EXPECT_THAT(log, HasSubstr("Port -> Stbd rate stablised at 6.00"));
    EXPECT_THAT(log, HasSubstr("Detected run-on of 0.50 deg to Stbd"));
    EXPECT_THAT(log, HasSubstr("Rudder returned to Centre"));
    EXPECT_THAT(log, HasSubstr("Dockside Commissioning Completed Succesfully"));
    EXPECT_THAT(log, Not(HasSubstr(" Error: ")));
    double high = 0.0;
    double low = 0.0;
    bench.Commissioning().GetDriveRates(high, low);
    EXPECT_NEAR(high, 5.0, 1e-9);
    EXPECT_NEAR(low, 5.0, 1e-9);
    EXPECT_TRUE(bench.drive->IsCommissioned());
    EXPECT_EQ(bench.drive->GetDriveDirection(), 1);
    EXPECT_EQ(bench.Commissioning().PilotMode(), ePilotModePowerSteer);
    EXPECT_FALSE(bench.Commissioning().PilotEngaged());
    // The direction search leaves the rudder on the starboard side and the
    // dwell holds the drive at 0 there: that is no arrival at the target.
    EXPECT_GE(MaxAngle(bench.In(eCommissioningStbdEndstop)), cStbdTarget - cDeadband);
    // Full drive only, both ways.
    for (const auto& p : bench.passes) {
        ASSERT_TRUE(p.output == 0.0 || std::fabs(p.output) == 100.0) << p.output << " in " << p.state;
    }
}

TEST(CommissioningStepsTest, Variable_RunSearchesTheMinimumDriveAndMeasuresBothRates)
{
    CommissioningBench bench(eDriveTypeVariable2);
    bench.Engage();
    CapturedLog capture;
    bench.RunToEnd();
    const std::string log = capture.Take();

    EXPECT_THAT(bench.rig.bus.IntegerValues(0x1A46), ElementsAre(0, 5, 10, 15, 20, 25, 30, 100, 101));
    EXPECT_THAT(bench.States(), ElementsAre(1, 2, 3, 4, 5, 6, 7, 12, 9, 10, 11, 13, 14, 16, 17));
    const std::vector<std::string> results = bench.Results();
    ASSERT_EQ(results.size(), 6u);
    EXPECT_THAT(results[0], HasSubstr("mindrive="));
    EXPECT_THAT(results[1], HasSubstr("runon="));
    EXPECT_EQ(results[2], "iscommissioned=true");
    EXPECT_THAT(results[3], HasSubstr("lowdriverate="));
    EXPECT_THAT(results[4], HasSubstr("highdriverate="));
    EXPECT_EQ(results[5], "drivedirection=1");
    EXPECT_THAT(log, HasSubstr("Final minimum drive rate set to"));
    EXPECT_THAT(log, HasSubstr("Final maximum drive rate set to"));
    EXPECT_THAT(log, Not(HasSubstr(" Error: ")));
    EXPECT_TRUE(bench.drive->IsCommissioned());
    EXPECT_EQ(bench.Commissioning().PilotMode(), ePilotModePowerSteer);
    EXPECT_FALSE(bench.Commissioning().PilotEngaged());
    double high = 0.0;
    double low = 0.0;
    bench.Commissioning().GetDriveRates(high, low);
    // Between the plant's rates at the minimum drive found and at full drive.
    EXPECT_GT(low, 3.0);
    EXPECT_GE(high, low);
    EXPECT_LE(high, 6.0);

    // The direction search: 0 % for the first second, then 10 % more on the
    // first tick past each further second.
    const auto direction = LevelChanges(bench.In(eCommissioningDirection));
    ASSERT_GE(direction.size(), 2u);
    for (std::size_t k = 0; k < direction.size(); ++k) {
        EXPECT_EQ(direction[k], std::make_pair(1010LL * static_cast<long long>(k + 1), 10.0 * (k + 1))) << k;
    }
    // The minimum-drive searches: from 0 %, 2 % more every 0.4 s, towards
    // starboard and then towards port.
    for (const eCommissioningState search : {eCommissioningMinRateStbd, eCommissioningMinRatePort}) {
        SCOPED_TRACE(search);
        const auto changes = LevelChanges(bench.In(search));
        ASSERT_GE(changes.size(), 2u);
        for (std::size_t k = 0; k < changes.size(); ++k) {
            EXPECT_EQ(changes[k], std::make_pair(410LL * static_cast<long long>(k + 1), 2.0 * (k + 1))) << k;
        }
        const double sign = search == eCommissioningMinRateStbd ? 1.0 : -1.0;
        for (const auto& p : bench.In(search)) {
            ASSERT_GE(sign * p.output, 0.0);
        }
    }
}

TEST(CommissioningStepsTest, Variable_TypeOneStartsItsSearchesAtTwentyPercent)
{
    CommissioningBench bench(eDriveTypeVariable);
    bench.Engage();
    CapturedLog capture;
    bench.RunToEnd();
    const std::string log = capture.Take();
    EXPECT_THAT(log, HasSubstr("Drive set to 20.00%"));
    EXPECT_THAT(bench.rig.bus.IntegerValues(0x1A46), Contains(101));
    for (const eCommissioningState search : {eCommissioningDirection, eCommissioningMinRateStbd}) {
        const auto changes = LevelChanges(bench.In(search));
        ASSERT_FALSE(changes.empty()) << search;
        EXPECT_EQ(changes.front().second, 20.0) << search;
    }
    // At once, with no dwell before it.
    EXPECT_EQ(LevelChanges(bench.In(eCommissioningDirection)).front().first, cTickMs);
}

TEST(CommissioningStepsTest, ReversedMotor_FindsDirectionMinusOneAndWaitsTheDwellBeforeReversing)
{
    for (const eDriveType type : {eDriveTypeBangBang, eDriveTypeVariable2}) {
        SCOPED_TRACE(type);
        CommissioningBench bench(type);
        bench.plant.polarity = -1;
        bench.Engage();
        CapturedLog capture;
        bench.RunToEnd();
        const std::string log = capture.Take();
        EXPECT_THAT(log, HasSubstr("Found drive direction -1"));
        EXPECT_THAT(bench.Results(), Contains("drivedirection=-1"));
        EXPECT_EQ(bench.drive->GetDriveDirection(), -1);
        EXPECT_THAT(bench.rig.bus.IntegerValues(0x1A46), Contains(101));

        // The search turned the motor one way; the next step turns it back.
        const auto& passes = bench.passes;
        std::size_t lastSearch = 0;
        for (std::size_t i = 0; i < passes.size(); ++i) {
            if (passes[i].state == eCommissioningDirection && passes[i].output > 0.0) {
                lastSearch = i;
            }
        }
        std::size_t reversed = lastSearch + 1;
        while (reversed < passes.size() && passes[reversed].output == 0.0) {
            ++reversed;
        }
        ASSERT_LT(reversed, passes.size());
        EXPECT_LT(passes[reversed].output, 0.0);
        const long long stoppedMs = static_cast<long long>(reversed - lastSearch - 1) * cTickMs;
        EXPECT_GE(stoppedMs, cDwellMs);
    }
}

TEST(CommissioningStepsTest, Variable_MinimumDriveAndRunOnFromThePlant)
{
    CommissioningBench bench(eDriveTypeVariable2);
    // The rudder moves from 30 % towards starboard and from 24 % towards
    // port, quickly enough that each search stops on the level that first
    // moved it.
    bench.plant.stbd = {30.0, 30.0, 40.0, 0.0};
    bench.plant.port = {24.0, 30.0, 40.0, 0.0};
    // The run-on steps measure from the tick the drive is still on (at the
    // final minimum drive of 40 %), so the plant runs on the rest of 2.5
    // and 3.0 degrees after that tick's travel.
    const double seconds = cTickMs / 1000.0;
    bench.plant.stbd.runOnDeg = 2.5 - RudderPlant::Speed(bench.plant.stbd, 40.0) * seconds;
    bench.plant.port.runOnDeg = 3.0 - RudderPlant::Speed(bench.plant.port, 40.0) * seconds;
    bench.Engage();
    CapturedLog capture;
    bench.RunToEnd();
    const std::string log = capture.Take();

    EXPECT_THAT(log, HasSubstr("Found minimum drive of 30.00 towards stbd"));
    EXPECT_THAT(log, HasSubstr("Found minimum drive of 24.00 towards port"));
    EXPECT_THAT(log, HasSubstr("Set final minimum drive to 40.00"));
    EXPECT_THAT(log, HasSubstr("Detected run-on of 2.50 deg to Stbd"));
    EXPECT_THAT(log, HasSubstr("Detected run-on of 3.00 deg to Port"));
    ASSERT_NE(bench.variable, nullptr);
    EXPECT_EQ(bench.variable->GetMinimumDrive(), 40.0);
    EXPECT_NEAR(bench.variable->GetRunOn(), 3.0, 1e-9);
    const std::vector<std::string> results = bench.Results();
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[0], "mindrive=40.000000");
    EXPECT_EQ(results[1], "runon=3.000000");
    // The low-rate steps drive at the final minimum drive.
    for (const eCommissioningState step : {eCommissioningStbdPortMinRate, eCommissioningPortStbdMinRate}) {
        for (const auto& p : bench.In(step)) {
            ASSERT_TRUE(p.output == 0.0 || std::fabs(p.output) == 40.0) << p.output;
        }
    }
}

// ---------------------------------------------------------------- failures

struct RateReadCase {
    eDriveType type;
    eCommissioningState step;
    const char* failureText;
};
const RateReadCase cRateReads[] = {
    {eDriveTypeBangBang, eCommissioningStbdRunOn, "StbdRunOn No Velocity"},
    {eDriveTypeBangBang, eCommissioningPortEndstop, "StbdPortRate No Velocity"},
    {eDriveTypeBangBang, eCommissioningStbdEndstopSecond, "PortStbdRate No Velocity"},
    {eDriveTypeVariable2, eCommissioningStbdPortMinRate, "StbdPortMinRate No Velocity"},
    {eDriveTypeVariable2, eCommissioningPortRunOn, "PortRunOn No Velocity"},
    {eDriveTypeVariable2, eCommissioningPortStbdMinRate, "PortStbdMinRate No Velocity"},
    {eDriveTypeVariable2, eCommissioningStbdPortMaxRate, "StbdPortMaxRate No Velocity"},
    {eDriveTypeVariable2, eCommissioningPortStbdMaxRate, "PortStbdMaxRate No Velocity"},
};

TEST(CommissioningStepsTest, RateRead_MissingOrNotANumberEndsTheRunInItsStep)
{
    for (const RateReadCase& c : cRateReads) {
        for (const RateFeed feed : {RateFeed::Withheld, RateFeed::NotANumber}) {
            SCOPED_TRACE(std::string(c.failureText) + (feed == RateFeed::Withheld ? " withheld" : " nan"));
            CommissioningBench bench(c.type);
            bench.Engage();
            CapturedLog capture;
            const bool reached = bench.RunUntil(c.step);
            bench.feed = feed;
            if (feed == RateFeed::Withheld) {
                // Nothing younger than the read's 5000 ms.
                bench.rig.Advance(milliseconds(5001));
            }
            bench.RunToEnd();
            const std::string log = capture.Take();
            ASSERT_TRUE(reached);

            const std::vector<int> states = bench.States();
            ASSERT_GE(states.size(), 2u);
            EXPECT_EQ(states[states.size() - 2], c.step);
            EXPECT_EQ(states.back(), eCommissioningError);
            EXPECT_THAT(RaisedAlarmCodes(log), Contains(54));
            EXPECT_THAT(log, HasSubstr(std::string(" Error: ") + c.failureText));
            EXPECT_THAT(bench.rig.bus.IntegerValues(0x1A46), Contains(102));
            EXPECT_THAT(bench.rig.bus.IntegerValues(0x1A46), Not(Contains(101)));
            EXPECT_EQ(bench.Commissioning().PilotMode(), ePilotModePowerSteer);
            EXPECT_FALSE(bench.Commissioning().PilotEngaged());
            EXPECT_FALSE(bench.drive->IsCommissioned());
            double high = 0.0;
            double low = 0.0;
            bench.Commissioning().GetDriveRates(high, low);
            EXPECT_TRUE(std::isfinite(high) && std::isfinite(low));
            EXPECT_THAT(bench.Results(), Not(Contains("iscommissioned=true")));
            // No drive on the failing tick.
            EXPECT_EQ(bench.In(c.step).back().output, 0.0);
        }
    }
}

TEST(CommissioningStepsTest, DirectionSearch_NoDriveWhileASevereAlarmIsPendingOrTheDwellRuns)
{
    for (const eDriveType type : {eDriveTypeBangBang, eDriveTypeVariable}) {
        SCOPED_TRACE(type);
        CommissioningBench bench(type);
        bench.rig.config.Set(Section::cAlarms, Key::cDisengage, "false");
        bench.rig.errors.LoadConfig();
        bench.Engage();
        bench.Tick();
        ASSERT_GT(bench.Tick(), 0.0);
        ASSERT_EQ(bench.Commissioning().GetState(), eCommissioningDirection);
        CapturedLog capture;
        bench.rig.errors.Error(eErrorTest, true);
        ASSERT_TRUE(bench.rig.errors.SevereAlarmPending());
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(bench.Tick(), 0.0) << i;
        }
        capture.Take();
        EXPECT_EQ(bench.Commissioning().GetState(), eCommissioningDirection);
        EXPECT_TRUE(bench.Commissioning().PilotEngaged());
    }

    // Engaged in Rudder Timing straight from steering: the disengage's dwell holds the search.
    CommissioningBench bench(eDriveTypeBangBang);
    bench.rig.SetPilot(ePilotModeCompass, true);
    CapturedLog capture;
    bench.rig.SetPilot(ePilotModeRudderTiming, true);
    const long long disengagedMs = CommissioningBench::NowMs();
    long long firstDriveMs = -1;
    for (int i = 0; i < 100 && firstDriveMs < 0; ++i) {
        if (bench.Tick() != 0.0) {
            firstDriveMs = CommissioningBench::NowMs();
        }
    }
    capture.Take();
    EXPECT_EQ(firstDriveMs - disengagedMs, cDwellMs);
}

TEST(CommissioningStepsTest, Search_ThatNeverMovesTheRudderStaysAtFullDriveUntilTheTimeOut)
{
    // The direction search of a rudder that does not move at all.
    {
        CommissioningBench bench(eDriveTypeVariable2);
        bench.plant.stbd.stallPercent = 101.0;
        bench.plant.port.stallPercent = 101.0;
        bench.Engage();
        CapturedLog capture;
        bench.RunToEnd();
        const std::string log = capture.Take();
        const auto in = bench.In(eCommissioningDirection);
        const auto changes = LevelChanges(in);
        ASSERT_EQ(changes.size(), 10u);
        EXPECT_EQ(changes.back(), std::make_pair(10100LL, 100.0));
        EXPECT_EQ(in.back().output, 100.0);
        // From the state's start to the tick past 20 s.
        EXPECT_EQ(in.back().ms - (in.front().ms - cTickMs), 20010);
        EXPECT_THAT(RaisedAlarmCodes(log), Contains(52));
        EXPECT_THAT(log, HasSubstr("Error: Dockside Commissioning timed out"));
        EXPECT_THAT(bench.States(), ElementsAre(1, 2, 18));
        EXPECT_EQ(bench.Commissioning().PilotMode(), ePilotModePowerSteer);
    }
    // A starboard minimum-drive search once the rudder jams to starboard.
    {
        CommissioningBench bench(eDriveTypeVariable);
        bench.Engage();
        CapturedLog capture;
        ASSERT_TRUE(bench.RunUntil(eCommissioningMinRateStbd));
        bench.plant.stbd.stallPercent = 101.0;
        bench.RunToEnd();
        const std::string log = capture.Take();
        const auto in = bench.In(eCommissioningMinRateStbd);
        const auto changes = LevelChanges(in);
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().second, 100.0);
        EXPECT_EQ(in.back().output, 100.0);
        EXPECT_EQ(in.back().ms - (in.front().ms - cTickMs), 20010);
        EXPECT_THAT(RaisedAlarmCodes(log), Contains(52));
        EXPECT_EQ(bench.States().back(), eCommissioningError);
    }
}

// ---------------------------------------------------------------- single steps

using Handler = eCommissioningState (DocksideCommissioning::*)(double, double&, double&);
struct StepCase {
    eCommissioningState state;
    Handler handler;
};
const StepCase cSharedSteps[] = {
    {eCommissioningStart, &DocksideCommissioning::DocksideCommissioningStart},
    {eCommissioningDirection, &DocksideCommissioning::DocksideCommissioningDirection},
    {eCommissioningStbdRunOn, &DocksideCommissioning::DocksideCommissioningStbdRunOn},
    {eCommissioningPortRunOn, &DocksideCommissioning::DocksideCommissioningPortRunOn},
    {eCommissioningCentreFinal, &DocksideCommissioning::DocksideCommissioningCentreFinal},
};
const StepCase cBangBangSteps[] = {
    {eCommissioningStbdEndstop, &DocksideCommissioning::DocksideCommissioningStbdEndstop},
    {eCommissioningPortEndstop, &DocksideCommissioning::DocksideCommissioningPortEndstop},
    {eCommissioningStbdEndstopSecond, &DocksideCommissioning::DocksideCommissioningStbdEndstopSecond},
};
const StepCase cVariableSteps[] = {
    {eCommissioningCentreInitial, &DocksideCommissioning::DocksideCommissioningCentreInitial},
    {eCommissioningMinRateStbd, &DocksideCommissioning::DocksideCommissioningMinRateStbd},
    {eCommissioningCentreSecond, &DocksideCommissioning::DocksideCommissioningCentreSecond},
    {eCommissioningMinRatePort, &DocksideCommissioning::DocksideCommissioningMinRatePort},
    {eCommissioningStbdEndstop, &DocksideCommissioning::DocksideCommissioningStbdEndstop},
    {eCommissioningStbdPortMinRate, &DocksideCommissioning::DocksideCommissioningStbdPortMinRate},
    {eCommissioningPortStbdMinRate, &DocksideCommissioning::DocksideCommissioningPortStbdMinRate},
    {eCommissioningStbdPortMaxRate, &DocksideCommissioning::DocksideCommissioningStbdPortMaxRate},
    {eCommissioningPortStbdMaxRate, &DocksideCommissioning::DocksideCommissioningPortStbdMaxRate},
    // The base version, which a variable drive keeps.
    {eCommissioningStbdEndstopSecond, &DocksideCommissioning::DocksideCommissioningStbdEndstopSecond},
};

TEST(CommissioningStepsTest, Steps_WithoutARudderAngleDriveNothingAndStay)
{
    for (const eDriveType type : {eDriveTypeBangBang, eDriveTypeVariable}) {
        SCOPED_TRACE(type);
        CommissioningBench bench(type);
        bench.rig.StorePilotFloat(Control::cFieldRudderDriveRate, 0.0);
        VariableDocksideCommissioning* variableCommissioning =
            dynamic_cast<VariableDocksideCommissioning*>(&bench.Commissioning());
        if (variableCommissioning != nullptr) {
            variableCommissioning->SetMinimumCommissioningDrive(40.0);
        }
        std::vector<StepCase> steps(std::begin(cSharedSteps), std::end(cSharedSteps));
        if (type == eDriveTypeBangBang) {
            steps.insert(steps.end(), std::begin(cBangBangSteps), std::end(cBangBangSteps));
        } else {
            steps.insert(steps.end(), std::begin(cVariableSteps), std::end(cVariableSteps));
        }
        // The search and the reference from a start with the rudder at 0.
        double demand = 0.0;
        double out = 0.0;
        ASSERT_EQ(bench.Commissioning().DocksideCommissioningStart(0.0, demand, out), eCommissioningDirection);
        bench.rig.bus.Clear();
        bench.rig.config.TakeWrites();
        CapturedLog capture;
        for (const StepCase& c : steps) {
            for (const double angle : {NAN, INFINITY, -INFINITY}) {
                bench.rig.Advance(std::chrono::seconds(2));
                // The drive was driving.
                bench.drive->ProcessRawDrive(50.0);
                out = 33.0;
                EXPECT_EQ((bench.Commissioning().*c.handler)(angle, demand, out), c.state) << c.state << " " << angle;
                EXPECT_EQ(out, 0.0) << c.state << " " << angle;
            }
        }
        const std::string log = capture.Take();
        EXPECT_THAT(bench.rig.bus.IntegerValues(0x1A46), ::testing::IsEmpty());
        EXPECT_THAT(bench.rig.config.Writes(), ::testing::IsEmpty());
        EXPECT_THAT(RaisedAlarmCodes(log), ::testing::IsEmpty());
        EXPECT_EQ(bench.drive->GetDriveDirection(), 0);
    }
}

TEST(CommissioningStepsTest, Steps_AskingTheVariableLawLeavesItsRampDownHoldAlone)
{
    // With 50 % driving, 1.2 degrees from the demand is inside the law's
    // run-on estimate: a step of the law would begin a ramp-down and hold it.
    const struct {
        eCommissioningState state;
        Handler handler;
        double rudder;
    } cases[] = {
        {eCommissioningCentreInitial, &DocksideCommissioning::DocksideCommissioningCentreInitial, 1.2},
        {eCommissioningStbdEndstop, &DocksideCommissioning::DocksideCommissioningStbdEndstop, cStbdTarget - 1.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        CommissioningBench bench(eDriveTypeVariable2);
        auto& commissioning = static_cast<VariableDocksideCommissioning&>(bench.Commissioning());
        commissioning.SetMinimumCommissioningDrive(50.0);
        ASSERT_EQ(bench.drive->ProcessRawDrive(50.0), 0.0);  // direction not known yet
        ASSERT_EQ(bench.drive->GetPreviousOutput(), 50.0);
        bench.rig.Advance(milliseconds(cTickMs));
        double demand = 0.0;
        double out = 0.0;
        CapturedLog capture;
        EXPECT_EQ((commissioning.*c.handler)(c.rudder, demand, out), c.state);
        capture.Take();
        // The law ramps up again from the present output, as before the step.
        const double present = bench.drive->GetPreviousOutput();
        EXPECT_NEAR(bench.drive->PreviewDirectDrive(0.0, 20.0), present + 1.0, 1e-9);
    }
}

}  // namespace
