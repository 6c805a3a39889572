// ctest-labels: concurrency
#include "core/ErrorHandler.h"

#include "PilotStateFakes.h"
#include "core/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/Autopilot.h"
#include "core/IAlarmInterface.h"
#include "core/IContactClosure.h"
#include "support/FakeClock.h"
#include "support/HeldStandardOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records each alarm output call as a string such as "set 18/6/49", under a lock because raises
// and acknowledges can come from several threads.
class RecordingOutput : public IAlarmInterface {
public:
    void SendAlarmClear() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("clear");
    }
    void SendAlarmSet(unsigned char source, unsigned char kind, eErrorType code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("set " + std::to_string(source) + "/" + std::to_string(kind) + "/" +
                          std::to_string(code));
    }
    // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
    // appending.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Records every contact send as the field number and the closed flag, in order.
class RecordingContact : public IContactClosure {
public:
    void SendContactClosure(eFieldId field, bool closed) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sends.emplace_back(static_cast<int>(field), closed);
    }
    std::vector<std::pair<int, bool>> Sends()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sends;
    }
    // An empty record counts as open; each Sends call takes the lock separately, so under
    // concurrent sends the two reads may see different lists.
    bool Closed() { return !Sends().empty() && Sends().back().second; }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, bool>> m_sends;
};

// Reads the engaged flag without taking part in the test.
class StateProbe : public IPilotStateObserver {
public:
    // Registers with the autopilot only so a test can ask PilotEngaged() without adding a
    // behaviour of its own.
    explicit StateProbe(Autopilot* autopilot) : IPilotStateObserver(autopilot) {}
    // The autopilot is declared before the probe in the fixture, so it still exists when the probe
    // unregisters here.
    ~StateProbe() override { UnregisterPilotStateObserver(); }
};

class ErrorHandlerTest : public ::testing::Test {
protected:
    // The clock guard is built right after the fake clock, before the autopilot and handler, so
    // everything that reads time sees the fake one.
    ErrorHandlerTest() : clockGuard(clock), autopilot(&config, &bus), probe(&autopilot) {}

    // Built lazily, so a test can first set configuration such as the disengage setting or a
    // stored history; handler.reset() followed by Handler() rebuilds it with the new values.
    ErrorHandler& Handler()
    {
        if (!handler) {
            handler = std::make_unique<ErrorHandler>(&autopilot, &config, &bus, &contact);
            // The fixture's recording output is added first, so every test sees its calls from the
            // first raise onwards.
            handler->AddAlarmInterface(&output);
        }
        return *handler;
    }
    void SetPilot(bool engaged, ePilotMode mode)
    {
        // The mode is changed before the engage because a mode change disengages the pilot, which
        // would undo an engage made first.
        autopilot.ChangeMode(mode);
        autopilot.Engage(engaged);
    }
    std::vector<FakeConfigManager::Write> HistoryWrites() { return config.Writes(Key::cHistory); }
    // With no history write yet it parses "[]", so Size() gives 0 rather than failing.
    rapidjson::Document LastHistory()
    {
        rapidjson::Document doc;
        const auto writes = HistoryWrites();
        doc.Parse(writes.empty() ? "[]" : writes.back().value.c_str());
        return doc;
    }

    FakeClock clock;
    ScopedFakeClock clockGuard;
    FakeConfigManager config;
    RecordingBus bus;
    Autopilot autopilot;
    StateProbe probe;
    RecordingContact contact;
    RecordingOutput output;
    std::unique_ptr<ErrorHandler> handler;
};

TEST(ErrorTexts, CodesCarryTheirTexts)
{
    // Codes outside the table, such as 7, 54 and 100 below, are expected to map to an empty text.
    EXPECT_EQ(Error::errorStrings.size(), 44u);
    const std::pair<int, const char*> cases[] = {
        {1, "Pilot Controller disconnected"},
        {8, "Missing or invalid AWA"},
        {35, "Rudder feedback at endstop outside of valid range (48 -> 4048)"},
        {51, "Dockside commissioning: Requires BSPD < 0.5kts"},
        {99, "Test Error"},
        {54, ""},
        {7, ""},
        {100, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Error::GetStringForError(static_cast<eErrorType>(c.first)), c.second) << c.first;
    }
}

// Each case gives a code, the engage state and a mode as an integer, and the severity expected;
// code 3 grades 3 only when engaged in mode 0, and codes 49, 54 and 99 keep their grade while
// disengaged.
TEST_F(ErrorHandlerTest, Grading_FollowsPilotState)
{
    struct Case {
        int code;
        bool engaged;
        int mode;
        int severity;
    } cases[] = {
        {1, false, 0, 0},  {1, true, 0, 3},    {43, true, 2, 3},  {3, true, 0, 3},   {3, true, 2, 0},
        {3, true, -1, 0},  {3, true, -2, 0},   {3, false, 0, 0},  {4, true, 0, 0},   {19, true, 0, 0},
        {6, true, 0, 0},   {6, true, 3, 3},    {8, true, 3, 3},   {81, true, 1, 0},  {81, true, 3, 3},
        {10, true, 1, 3},  {10, true, 3, 3},   {10, true, 0, 0},  {11, true, -1, 3}, {11, true, -2, 0},
        {11, true, 2, 0},  {11, true, 1, 3},   {27, true, 0, 1},  {27, false, 0, 0}, {32, false, 0, 2},
        {32, true, 0, 3},  {34, true, 0, 2},   {34, false, 0, 0}, {45, true, 1, 2},  {40, true, -2, 3},
        {40, true, -1, 3}, {40, true, 0, 1},   {40, false, -2, 0}, {41, true, -2, 0}, {41, true, -1, 3},
        {41, false, 0, 0}, {49, false, 0, 2},  {54, false, 0, 2}, {72, true, 0, 2},  {99, false, 0, 3},
        {7, true, 3, 0},   {100, true, 0, 0},
    };
    Handler();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " engaged " << c.engaged << " mode " << c.mode);
        // Disengaging before every case makes each engage a new engaged period, so grades that
        // depend on the period, as code 27's warning does, start fresh.
        SetPilot(false, static_cast<ePilotMode>(c.mode));
        SetPilot(c.engaged, static_cast<ePilotMode>(c.mode));
        EXPECT_EQ(Handler().GetErrorSeverity(static_cast<eErrorType>(c.code)), c.severity);
    }
}

TEST_F(ErrorHandlerTest, Construction_OpensContact)
{
    Handler();
    // Construction alone sends exactly one open to the contact and nothing else.
    EXPECT_THAT(contact.Sends(), ElementsAre(std::make_pair(0x0992, false)));
}

TEST_F(ErrorHandlerTest, ShownAlarm_LatchesUntilAcknowledged)
{
    // This alarm grades 2 while disengaged, so it is shown: it goes to the outputs and into the
    // history.
    Handler().Error(eErrorCommissioningRudderNotCentral, true);
    const std::string unacked =
        R"([{"enum":49,"error":"Dockside commissioning: rudder not central","severity":2,"ack":false}])";
    EXPECT_EQ(Handler().GetErrorJSON(), unacked);
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/49"));
    EXPECT_EQ(LastHistory().Size(), 1u);

    ::testing::internal::CaptureStdout();
    // Clearing before the acknowledgement leaves the alarm latched with ack still false, and
    // nothing is logged as cleared.
    Handler().Error(eErrorCommissioningRudderNotCentral, false);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), Not(HasSubstr("Alarm 49 cleared")));
    EXPECT_EQ(Handler().GetErrorJSON(), unacked);

    // With true the outputs receive a clear; the alarm stays listed, now marked acknowledged.
    Handler().AcknowledgeAlarms(true);
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/49", "clear"));
    EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("ack":true)"));

    ::testing::internal::CaptureStdout();
    // Only a clear after the acknowledgement removes the alarm and logs that it was cleared.
    Handler().Error(eErrorCommissioningRudderNotCentral, false);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Alarm 49 cleared"));
    EXPECT_EQ(Handler().GetErrorJSON(), "[]");
}

TEST_F(ErrorHandlerTest, UnshownAlarm_ClearsAtOnce)
{
    // Graded 0 here, so the outputs and the history are left alone.
    Handler().Error(eErrorPositionMissing, true);
    EXPECT_EQ(Handler().GetErrorJSON(),
              R"([{"enum":4,"error":"Missing or invalid position input","severity":0,"ack":false}])");
    EXPECT_TRUE(output.Calls().empty());
    EXPECT_TRUE(HistoryWrites().empty());
    Handler().Error(eErrorPositionMissing, false);
    EXPECT_EQ(Handler().GetErrorJSON(), "[]");
}

TEST_F(ErrorHandlerTest, Acknowledge_ErasesRunAlarmsAndMarksTheRest)
{
    Handler().Error(eErrorCommissioningBoatSpeed, true);
    Handler().Error(eErrorSeaTrialRudderNotCentral, true);
    // Code 51 is erased while 65 stays in the list marked acknowledged; 65 never reached the
    // outputs because only the first alarm before an acknowledgement is sent.
    Handler().AcknowledgeAlarms(false);
    EXPECT_EQ(Handler().GetErrorJSON(),
              R"([{"enum":65,"error":"Sea trial: rudder not central","severity":2,"ack":true}])");
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/51"));  // no clear without sendClear
}

TEST_F(ErrorHandlerTest, Outputs_ToldOnlyOfFirstAlarmAfterAcknowledge)
{
    RecordingOutput removed;
    // Added and removed again, so the removed output must see nothing from the raises below.
    Handler().AddAlarmInterface(&removed);
    Handler().RemoveAlarmInterface(&removed);

    Handler().Error(eErrorCommissioningRudderNotCentral, true);
    Handler().Error(eErrorCommissioningRudderDirection, true);
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/49"));
    // The output saw only the first raise, but each raise is written to the history.
    EXPECT_EQ(LastHistory().Size(), 2u);  // both reach the history
    // After the acknowledgement the next raise is sent again, after the clear.
    Handler().AcknowledgeAlarms(true);
    Handler().Error(eErrorSeaTrialRudderNotCentral, true);
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/49", "clear", "set 18/6/65"));
    EXPECT_TRUE(removed.Calls().empty());
}

TEST_F(ErrorHandlerTest, SevereAlarm_ClosesContactAndDisengagesWhenSet)
{
    for (bool disengageSetting : {true, false}) {
        SCOPED_TRACE(disengageSetting);
        // The handler reads this setting when built, so it is rebuilt below for each value.
        config.Set(Section::cAlarms, Key::cDisengage, disengageSetting ? "true" : "false");
        handler.reset();
        SetPilot(true, ePilotModeCompass);
        Handler().Error(eErrorPilotControllerDisconnected, true);
        EXPECT_TRUE(contact.Closed());
        EXPECT_EQ(probe.PilotEngaged(), !disengageSetting);
        // The value last put on the bus under 0x1A14 matches the engage state, whichever way the
        // setting went.
        EXPECT_EQ(LastValue(bus, 0x1A14), probe.PilotEngaged() ? 1 : 0);

        // An unacknowledged severe alarm disengages at acknowledge in any case.
        Handler().AcknowledgeAlarms(true);
        EXPECT_FALSE(probe.PilotEngaged());
        EXPECT_FALSE(contact.Closed());
        // Leaves the pilot disengaged for the next pass, which engages again through SetPilot.
        autopilot.Engage(false);
    }
}

TEST_F(ErrorHandlerTest, SevereAlarmPending_FollowsSevereRaisesAndDisengage)
{
    SetPilot(true, ePilotModeCompass);
    EXPECT_FALSE(Handler().SevereAlarmPending());
    // Only a grade of 3 makes an alarm pending; a 2 does not.
    Handler().Error(eErrorRudderOutOfRange, true);  // graded 2 while engaged
    EXPECT_FALSE(Handler().SevereAlarmPending());
    Handler().Error(eErrorRudderMissing, true);  // graded 3 while engaged
    EXPECT_TRUE(Handler().SevereAlarmPending());
    autopilot.Engage(false);
    // Disengaging alone clears the pending state, with no acknowledgement.
    EXPECT_FALSE(Handler().SevereAlarmPending());
}

TEST_F(ErrorHandlerTest, AcknowledgedSevereAlarm_DoesNotDisengageAtALaterAcknowledge)
{
    // The web alarm test while disengaged: nothing to disengage at its acknowledge.
    Handler().Error(eErrorTest, true, eSeveritySevere);
    // The pilot is off, so this acknowledgement has nothing to disengage and consumes the severe
    // alarm.
    Handler().AcknowledgeAlarms(true);
    SetPilot(true, ePilotModeCompass);
    // The same alarm is already acknowledged, so a second acknowledgement leaves the engaged pilot
    // alone.
    Handler().AcknowledgeAlarms(true);
    EXPECT_TRUE(probe.PilotEngaged());

    // A severe alarm raised after that still disengages at acknowledge.
    Handler().Error(eErrorTest, true, eSeveritySevere);
    // Raising it again does not disengage by itself, since the fixture leaves the disengage
    // setting unset.
    EXPECT_TRUE(probe.PilotEngaged());
    Handler().AcknowledgeAlarms(true);
    EXPECT_FALSE(probe.PilotEngaged());
}

// Runs a step from within the first engage (or disengage) it sees, as a
// component that notices a fault while the pilot changes state would.
class StepOnEngageChange : public IPilotStateObserver {
public:
    // onEngage picks whether the step runs on an engage (true) or a disengage (false); the step
    // runs at most once.
    StepOnEngageChange(Autopilot* autopilot, bool onEngage, std::function<void()> step)
        : IPilotStateObserver(autopilot), m_onEngage(onEngage), m_step(std::move(step))
    {
    }
    ~StepOnEngageChange() override { UnregisterPilotStateObserver(); }
    void PilotEngageCallback() override
    {
        // The step is moved out and m_step nulled before it runs, so if the step changes the
        // engage state and this callback comes again, the step is not run twice.
        if (PilotEngaged() == m_onEngage && m_step) {
            auto step = std::move(m_step);
            m_step = nullptr;
            step();
        }
    }

private:
    bool m_onEngage;
    std::function<void()> m_step;
};

TEST_F(ErrorHandlerTest, Acknowledge_AlarmRaisedWhileItDisengagesStaysUnacknowledged)
{
    // With false the first severe alarm leaves the pilot engaged, so it is the acknowledgement
    // that disengages.
    config.Set(Section::cAlarms, Key::cDisengage, "false");
    SetPilot(true, ePilotModeCompass);
    Handler().Error(eErrorPilotControllerDisconnected, true);  // severe, pilot left engaged
    // The raise happens inside the disengage that the acknowledgement itself causes, so the new
    // alarm arrives while that acknowledgement is still in progress.
    StepOnEngageChange raiser(&autopilot, false,
                              [this] { Handler().Error(eErrorRudderBeyondEndstops, true, eSeveritySevere); });

    // The later alarm must keep ack false, keep the contact closed and be sent after the clear, as
    // the expectations below check.
    Handler().AcknowledgeAlarms(true);
    EXPECT_FALSE(probe.PilotEngaged());
    rapidjson::Document active;
    active.Parse(Handler().GetErrorJSON().c_str());
    ASSERT_TRUE(active.IsArray());
    std::map<int, bool> acknowledged;
    for (const auto& alarm : active.GetArray()) {
        acknowledged[alarm["enum"].GetInt()] = alarm["ack"].GetBool();
    }
    EXPECT_EQ(acknowledged, (std::map<int, bool>{{eErrorPilotControllerDisconnected, true},
                                                 {eErrorRudderBeyondEndstops, false}}));
    EXPECT_TRUE(contact.Closed());
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/1", "clear", "set 18/6/32"));
}

// An output that lets a test wait for the acknowledge's clear.
class SignallingOutput : public IAlarmInterface {
public:
    // Only the clear matters; sets are ignored.
    void SendAlarmClear() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cleared = true;
        m_changed.notify_all();
    }
    void SendAlarmSet(unsigned char, unsigned char, eErrorType) override {}
    // Waits without a timeout, so a clear that never comes hangs the test rather than failing it.
    void WaitForClear()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_cleared; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cleared = false;
};

// While the pilot engages, a severe alarm comes in and another thread
// acknowledges it. The acknowledge's disengage waits for the engage to finish;
// until it has run, the drive must stay inhibited.
TEST_F(ErrorHandlerTest, Acknowledge_KeepsDriveInhibitedUntilDisengaged)
{
    config.Set(Section::cAlarms, Key::cDisengage, "false");
    SignallingOutput cleared;
    Handler().AddAlarmInterface(&cleared);
    std::thread acknowledger;
    std::vector<bool> inhibitedWhileEngaged;
    // Runs inside the engage callback, so the acknowledger's disengage cannot take effect until
    // this step returns.
    StepOnEngageChange raiser(&autopilot, true, [&] {
        Handler().Error(eErrorTest, true, eSeveritySevere);
        acknowledger = std::thread([&] { Handler().AcknowledgeAlarms(true); });
        cleared.WaitForClear();
        // At that moment the drive counts as inhibited if the pilot is already off or a severe
        // alarm is still pending.
        inhibitedWhileEngaged.push_back(!probe.PilotEngaged() || Handler().SevereAlarmPending());
    });

    autopilot.Engage(true);
    // Joined only after Engage has returned, because the acknowledger's disengage waits for the
    // engage to finish.
    acknowledger.join();
    // cleared is a local that dies before the fixture's handler, so it is removed here to leave
    // the handler no pointer to it.
    Handler().RemoveAlarmInterface(&cleared);

    EXPECT_THAT(inhibitedWhileEngaged, ElementsAre(true));
    EXPECT_FALSE(probe.PilotEngaged());
    EXPECT_FALSE(Handler().SevereAlarmPending());  // acknowledged: a later acknowledge does not disengage
}

TEST_F(ErrorHandlerTest, Regrade_FollowsModeAndEngagement)
{
    config.Set(Section::cAlarms, Key::cDisengage, "true");
    SetPilot(true, ePilotModeCompass);
    // Table row {6, true, 0, 0}: in compass mode, engaged, this code grades 0, so it is neither
    // shown nor stored.
    Handler().Error(eErrorBoatSpeedMissing, true);
    EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("severity":0)"));
    EXPECT_TRUE(HistoryWrites().empty());
    EXPECT_TRUE(output.Calls().empty());

    // A mode change disengages first, so it stays at 0.
    autopilot.ChangeMode(ePilotModeApparentWind);
    EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("severity":0)"));

    ::testing::internal::CaptureStdout();
    // Engaging in apparent wind mode regrades it to 3: logged, stored once, sent, and the contact
    // closed.
    EXPECT_TRUE(autopilot.Engage(true));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Alarm 6 updated to severity 3"));
    EXPECT_EQ(LastHistory().Size(), 1u);
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/6"));
    EXPECT_TRUE(contact.Closed());
    // Disengaged at once, from inside the engage; the bus shows the real state.
    EXPECT_FALSE(probe.PilotEngaged());
    EXPECT_EQ(LastValue(bus, 0x1A14), 0);
    // The pilot is off again, so the alarm is back at grade 0.
    EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("severity":0)"));
}

// An alarm acknowledged while the pilot was off and regraded severe by the
// engage is a new severe alarm: unacknowledged, latched through its clear,
// and its acknowledgement disengages. A regrade short of severe keeps the
// acknowledgement, and the alarm goes when it clears.
TEST_F(ErrorHandlerTest, Regrade_ToSevereUndoesTheAcknowledgementOfTheMilderAlarm)
{
    struct Case {
        eErrorType code;
        ePilotMode mode;
        eErrorSeverity engaged;  // its grade once engaged
    };
    // Each row gives the grade once engaged; the first three rise from 0 and the endstop alarm
    // from a shown 2.
    const Case cases[] = {
        {eErrorHeadingMissing, ePilotModeCompass, eSeveritySevere},        // from 0
        {eErrorTwaMissing, ePilotModeTrueWind, eSeveritySevere},           // from 0
        {eErrorAwaMissing, ePilotModeApparentWind, eSeveritySevere},       // from 0
        {eErrorRudderBeyondEndstops, ePilotModeCompass, eSeveritySevere},  // from 2, shown
        {eErrorRudderOutOfRange, ePilotModeCompass, eSeverityAlarm},       // from 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetPilot(false, c.mode);
        // Raised and acknowledged while disengaged, so the acknowledgement has nothing to
        // disengage.
        Handler().Error(c.code, true);
        Handler().AcknowledgeAlarms(true);
        ASSERT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("ack":true)"));

        // A regrade to 3 must set ack back to false and make the alarm pending; the 2 in the last
        // row keeps ack true.
        autopilot.Engage(true);
        const bool severe = c.engaged == eSeveritySevere;
        EXPECT_THAT(Handler().GetErrorJSON(),
                    HasSubstr("\"severity\":" + std::to_string(c.engaged) + ",\"ack\":" + (severe ? "false" : "true")));
        EXPECT_EQ(Handler().SevereAlarmPending(), severe);

        // Its input comes back.
        Handler().Error(c.code, false);
        // A severe alarm stays latched through the clear, so the list is empty only for the milder
        // row.
        EXPECT_EQ(Handler().GetErrorJSON() != "[]", severe) << Handler().GetErrorJSON();
        Handler().AcknowledgeAlarms(true);
        // Acknowledging the severe one disengages; the milder one was already gone.
        EXPECT_EQ(probe.PilotEngaged(), !severe);
        // A final clear removes the severe alarm, leaving the list empty for the next row.
        Handler().Error(c.code, false);
        EXPECT_EQ(Handler().GetErrorJSON(), "[]");
    }
}

// A severe alarm latched after its input came back, acknowledged (which
// disengages), and engaged again before its task clears it once more: its
// input is there, so no new alarm is shown and it goes at that clear. Lost
// again before the acknowledgement, it is raised still, and shown again.
TEST_F(ErrorHandlerTest, Regrade_ToSevereKeepsTheAcknowledgementOfAnAlarmAlreadyCleared)
{
    for (const bool lostAgain : {false, true}) {
        SCOPED_TRACE(lostAgain);
        SetPilot(true, ePilotModeCompass);
        // Raised and cleared at once while engaged in compass mode; it stays latched, so the
        // acknowledgement below disengages.
        Handler().Error(eErrorYawRateMissing, true);
        Handler().Error(eErrorYawRateMissing, false);
        if (lostAgain) {
            Handler().Error(eErrorYawRateMissing, true);
        }
        Handler().AcknowledgeAlarms(true);
        ASSERT_FALSE(probe.PilotEngaged());

        // Re-engaging regrades to 3; ack stays true if its input is back, and is false if it was
        // lost again.
        autopilot.Engage(true);
        EXPECT_THAT(Handler().GetErrorJSON(),
                    HasSubstr(std::string(R"("severity":3,"ack":)") + (lostAgain ? "false" : "true")));
        Handler().Error(eErrorYawRateMissing, false);
        // If its input is back, this clear removes it; if it was lost again, it stays until
        // acknowledged.
        EXPECT_EQ(Handler().GetErrorJSON() == "[]", !lostAgain) << Handler().GetErrorJSON();
        EXPECT_EQ(Handler().SevereAlarmPending(), lostAgain);
        Handler().AcknowledgeAlarms(true);
        // Only the alarm that was lost again disengages at the acknowledgement.
        EXPECT_EQ(probe.PilotEngaged(), !lostAgain);
        Handler().Error(eErrorYawRateMissing, false);
    }
}

TEST_F(ErrorHandlerTest, Warning_ShowsOncePerEngagedPeriod)
{
    SetPilot(true, ePilotModeCompass);
    // First raise in this engaged period grades 1 and is sent.
    Handler().Error(eErrorYawRateEstimated, true);
    EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("severity":1)"));
    Handler().AcknowledgeAlarms(true);
    Handler().Error(eErrorYawRateEstimated, false);
    EXPECT_EQ(Handler().GetErrorJSON(), "[]");

    // Raised again in the same period it grades 0 and reaches no output.
    Handler().Error(eErrorYawRateEstimated, true);
    EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("severity":0)"));
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/27", "clear"));

    autopilot.Engage(false);
    autopilot.Engage(true);
    // A new engaged period brings grade 1 back, and it is sent again.
    EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("severity":1)"));
    EXPECT_THAT(output.Calls(), ElementsAre("set 18/6/27", "clear", "set 18/6/27"));
}

TEST_F(ErrorHandlerTest, RepeatedRaise_OnlyExplicitSeverityRegrades)
{
    Handler().Error(eErrorCommissioningRudderNotCentral, true);
    ::testing::internal::CaptureStdout();
    // Without a severity the repeat is silent and adds no history entry.
    Handler().Error(eErrorCommissioningRudderNotCentral, true);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), Not(HasSubstr("raised")));
    EXPECT_EQ(HistoryWrites().size(), 1u);

    ::testing::internal::CaptureStdout();
    // An explicit severity regrades it: logged, stored, and at 3 the contact closes.
    Handler().Error(eErrorCommissioningRudderNotCentral, true, eSeveritySevere);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Alarm 49 raised with severity 3"));
    EXPECT_EQ(HistoryWrites().size(), 2u);
    EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("severity":3)"));
    EXPECT_TRUE(contact.Closed());
}

TEST_F(ErrorHandlerTest, History_KeepsFiveNewest)
{
    // Five stored entries: adding one must drop the oldest, enum 1.
    config.Set(Section::cAlarms, Key::cHistory,
               R"([{"enum":1,"timestamp":1,"error":"a"},{"enum":2,"timestamp":2,"error":"b"},)"
               R"({"enum":3,"timestamp":3,"error":"c"},{"enum":4,"timestamp":4,"error":"d"},)"
               R"({"enum":5,"timestamp":5,"error":"e"}])");
    Handler().Error(eErrorTest, true);
    const auto writes = HistoryWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].section, Section::cAlarms);
    // Exactly one write, to the alarms section with area eConfigNone.
    EXPECT_EQ(writes[0].area, eConfigNone);
    // The new entry is appended last, its timestamp taken from the fake clock.
    const std::string expected = R"([{"enum":2,"timestamp":2,"error":"b"},{"enum":3,"timestamp":3,"error":"c"},)"
                                 R"({"enum":4,"timestamp":4,"error":"d"},{"enum":5,"timestamp":5,"error":"e"},)"
                                 R"({"enum":99,"timestamp":1796083200000,"error":"Test Error"}])";
    EXPECT_EQ(writes[0].value, expected);
}

TEST_F(ErrorHandlerTest, History_MalformedStoredTextIsReportedAndKept)
{
    // A history nested deeper than its entries, and one far too long to be a
    // history, both as a restored file may hold them.
    const std::string deepButShort = std::string(100, '[') + std::string(100, ']');
    std::string tooLong = "[";
    // 1001 entries: the test expects this to be refused at parse, not at the shape check.
    for (int i = 0; i < 1000; ++i) {
        tooLong += R"({"enum":1,"timestamp":1,"error":"a"},)";
    }
    tooLong += R"({"enum":1,"timestamp":1,"error":"a"}])";
    struct Case {
        std::string stored;
        const char* logLine;
    } cases[] = {
        {"{}", "Unexpected JSON format in Alarm History"},
        {R"("text")", "Unexpected JSON format in Alarm History"},
        {"[{", "Alarm History not in JSON format"},
        {"not json", "Alarm History not in JSON format"},
        // Ended the service (stack overflow in a recursive parse) before.
        {std::string(200000, '['), "Alarm History not in JSON format"},
        {std::string(10000, '[') + std::string(10000, ']'), "Alarm History not in JSON format"},
        {deepButShort, "Unexpected JSON format in Alarm History"},
        {R"([{"enum":1,"timestamp":1,"error":{"nested":[]}}])", "Unexpected JSON format in Alarm History"},
        {tooLong, "Alarm History not in JSON format"},
    };
    // Each case checks the matching log line, that nothing is written, that the stored text stays
    // as it was, and that active alarms still work.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.substr(0, 40));
        config.Set(Section::cAlarms, Key::cHistory, c.stored);
        // Rebuilt so each case starts with the stored text just set.
        handler.reset();
        ::testing::internal::CaptureStdout();
        Handler().Error(eErrorTest, true);
        Handler().Error(eErrorSeaTrialRudderNotCentral, true);
        EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr(c.logLine));
        EXPECT_TRUE(HistoryWrites().empty());
        EXPECT_EQ(config.GetStringValue(Section::cAlarms, Key::cHistory), c.stored);
        // The active alarms do not depend on the history.
        EXPECT_THAT(Handler().GetErrorJSON(), HasSubstr(R"("enum":65)"));
        // Acknowledges without a clear to empty the active list for the next case.
        Handler().AcknowledgeAlarms(false);
    }
}

TEST_F(ErrorHandlerTest, ConfigNotice_ReloadsAlarmSettings)
{
    struct Case {
        int area;
        bool reloads;
    } cases[] = {{2, true}, {31, true}, {22, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        config.Set(Section::cAlarms, Key::cDisengage, "false");
        handler.reset();
        Handler();
        config.Set(Section::cAlarms, Key::cDisengage, "true");
        // The setting is changed after construction, so only a reload can make the severe raise
        // below disengage.
        bus.DeliverConfigNotice(c.area);
        SetPilot(true, ePilotModeCompass);
        // A severe grade while engaged, so it disengages only if the true value was reloaded.
        Handler().Error(eErrorRudderMissing, true);
        EXPECT_EQ(probe.PilotEngaged(), !c.reloads);
        Handler().AcknowledgeAlarms(false);
        // Acknowledged and cleared so the next case starts with no alarm.
        Handler().Error(eErrorRudderMissing, false);
    }
}

TEST_F(ErrorHandlerTest, Concurrent_RaiseClearAcknowledgeAndPilotChanges)
{
    config.Set(Section::cAlarms, Key::cDisengage, "true");
    Handler();
    const eErrorType codes[] = {eErrorPilotControllerDisconnected, eErrorHeadingMissing, eErrorBoatSpeedMissing,
                                eErrorYawRateEstimated,           eErrorDriveRateSlow,  eErrorSeaTrialTimedOut,
                                eErrorCommissioningRudderNotCentral};
    std::atomic<bool> stop{false};
    std::vector<std::thread> raisers;
    for (int t = 0; t < 3; ++t) {
        raisers.emplace_back([&, t] {
            // Seeded with the thread index, so each raiser's sequence is the same from run to run.
            std::mt19937 random(t);
            for (int i = 0; i < 3000; ++i) {
                const eErrorType code = codes[random() % (sizeof(codes) / sizeof(codes[0]))];
                Handler().Error(code, random() % 2 == 0);
                if (i % 100 == 0) {
                    Handler().GetErrorJSON();
                }
            }
        });
    }
    std::thread pilot([&] {
        std::mt19937 random(42);
        while (!stop) {
            // random() % 6 gives 0 to 5, so the mode runs from -2 to 3; the mode changes and the
            // engage repeat without a pause.
            autopilot.ChangeMode(static_cast<ePilotMode>(static_cast<int>(random() % 6) - 2));
            autopilot.Engage(true);
        }
    });
    std::thread acknowledger([&] {
        while (!stop) {
            Handler().AcknowledgeAlarms(true);
            std::this_thread::yield();
        }
    });
    for (auto& thread : raisers) {
        thread.join();
    }
    stop = true;
    pilot.join();
    acknowledger.join();

    // Nothing lost or stuck: after one acknowledge every alarm clears.
    Handler().AcknowledgeAlarms(true);
    EXPECT_FALSE(contact.Closed());
    for (eErrorType code : codes) {
        Handler().Error(code, false);
    }
    EXPECT_EQ(Handler().GetErrorJSON(), "[]");
    rapidjson::Document history = LastHistory();
    ASSERT_TRUE(history.IsArray());
    // However many raises ran, the history never holds more than five entries.
    EXPECT_LE(history.Size(), 5u);
}

// A thread whose alarm line stalls on the output (a slow disk, say) must not
// keep others from the alarm lock: steering threads raise and clear there.
TEST_F(ErrorHandlerTest, EventLogLineIsWrittenWithTheAlarmLockFree)
{
    Handler();
    // A full budget: the tests before may have used it up, and the line would be held back.
    EventLogger::GetInstance()->SetLimits(EventLogger::cDefaultLimits);
    testing::internal::CaptureStdout();
    bool answered = false;
    std::string json;
    {
        // No writer runs: the line is written at once and waits on the pipe.
        HeldStandardOutput held;
        ASSERT_TRUE(held.Held());
        // This raise blocks writing its log line until the output is released.
        std::thread stalled([&] { Handler().Error(eErrorTest, true); });
        // Time for the raise to reach its line; only gives a fault the chance to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto other = std::async(std::launch::async, [&] { return Handler().GetErrorJSON(); });
        // Five seconds for another thread to read the alarms; a lock held over the write would
        // stall it.
        answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // Released before joining, so the stalled raise can finish and its line appears in the
        // output.
        held.Release();
        stalled.join();
        json = other.get();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered) << "the alarm lock was held while the event log was written";
    EXPECT_THAT(json, HasSubstr("\"enum\":99"));
    EXPECT_THAT(out, HasSubstr("Alarm 99 raised with severity 3"));
}

}  // namespace
