// The route table through HandleWebRequest: the real pilot state, alarm
// handler, configuration store (a test database), sea trial and firmware
// updater; a recording bus, command runner and packet sender, and a stop seam
// that records.
#include "web/WebRequestHandler.h"

#include "control/SeaTrial.h"
#include "core/ConfigNames.h"
#include "core/IAlarmInterface.h"
#include "core/IServiceStop.h"
#include "core/OutsideLog.h"
#include "support/CapturedLog.h"
#include "support/DecodedPacket.h"
#include "support/FakeClock.h"
#include "support/RecordingCommandRunner.h"
#include "support/RecordingSenderFactory.h"
#include "support/TestHome.h"
#include "support/WebRouteRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;
using Commands = std::vector<Strings>;

// Field ids of the published demand commands: adjustdemand uses the first, and demandrudder and
// setdemand both use the second.
constexpr unsigned cAdjustDemand = 0x1A1C;
constexpr unsigned cSetDemand = 0x1A1D;

// Records the order of the calls.
class RecordingServiceStop final : public IServiceStop {
public:
    // Each call appends under the lock and Calls copies under it, so a reader on another thread
    // gets a whole list.
    void RequestStop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("stop");
    }
    void WaitUntilStopped() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("wait");
    }
    Strings Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    Strings m_calls;
};

// Counts what the alarm handler tells its outputs.
class RecordingAlarmOutput final : public IAlarmInterface {
public:
    // Counts clears and keeps each set's error code in order, so a test can check which alarm
    // reached the outputs.
    void SendAlarmClear() override { ++clears; }
    void SendAlarmSet(unsigned char, unsigned char, eErrorType code) override { sets.push_back(code); }
    int clears = 0;
    std::vector<int> sets;
};

std::string ReadFile(const std::string& path)
{
    // The stream is checked after reading. "<missing>" comes only when the file could not be
    // opened, and an empty file reads as "".
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<missing>";
}

std::string ArchiveDirectory()
{
    return TestHome() + "/autopilot/config/archive";
}

Strings ArchiveFiles()
{
    Strings names;
    // The error_code overload gives an empty list when the archive does not exist, instead of
    // throwing.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(ArchiveDirectory(), ignored)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// HOME unset for one step, as for a service started without one.
class ScopedNoHome {
public:
    // The saved value is TestHome(), not the old variable. The destructor restores the test's home
    // even when a step inside the scope asserts.
    ScopedNoHome() : m_home(TestHome()) { unsetenv("HOME"); }
    ~ScopedNoHome() { setenv("HOME", m_home.c_str(), 1); }

private:
    std::string m_home;
};

class WebRoutes : public ::testing::Test {
protected:
    WebRoutes()
    {
        // Compass, disengaged, whatever an earlier test left in the database.
        autopilot.ChangeMode(ePilotModeCompass);
        autopilot.Engage(false);
        // Alarm-driven disengage starts off in every test; the severe-alarm test turns it on
        // through this same helper.
        SetSetting(Section::cAlarms, Key::cDisengage, "false");
        // Registered so the counts see what the alarm handler sends. It is removed in the
        // destructor, before alarmOutput is destroyed with the fixture.
        errors.AddAlarmInterface(&alarmOutput);
        // Drops the items the setup published, so each test sees only its own.
        bus.Clear();
    }
    ~WebRoutes() override { errors.RemoveAlarmInterface(&alarmOutput); }

    struct Answer {
        bool found;
        std::string reply;
    };
    Answer Request(const std::string& query)
    {
        std::string reply;
        // found is false when no route key matches. The reply is still returned, so tests can
        // check that it stayed empty.
        const bool found = handler.HandleWebRequest(query, reply);
        return {found, reply};
    }

    // Written to the database and the store at once, as a drain pass does.
    void SetSetting(const std::string& section, const std::string& key, const std::string& value)
    {
        // The queue is processed at once and the alarm handler rereads its settings, so the change
        // holds before the next request. The ASSERT here returns only from this helper.
        config.QueueDatabaseUpdate(section, key, value, eConfigNone);
        ASSERT_TRUE(config.ProcessQueue());
        errors.LoadConfig();
    }

    bool Engaged() { return probe.PilotEngaged(); }
    ePilotMode Mode() { return probe.PilotMode(); }

    // These are declared before the rig, so they are built before it and destroyed after it. The
    // network fixture relies on this recorder taking the reboot command.
    RecordingCommandRunner commands;
    RecordingSenderFactory packets;
    RecordingServiceStop service;
    WebRouteRig rig{&service};
    // References into the rig, bound after it is built because they are declared after it.
    RecordingBus& bus = rig.bus;
    ConfigManagerImplementation& config = rig.config;
    Autopilot& autopilot = rig.autopilot;
    ErrorHandler& errors = rig.errors;
    DataStoreImplementation& store = rig.store;
    Rudder& rudder = rig.rudder;
    ShipModel& ship = rig.ship;
    FakeDeviceManager& devices = rig.devices;
    WebRequestHandler& handler = rig.handler;
    RecordingAlarmOutput alarmOutput;
    // Reads engage state and mode from the autopilot for the checks below.
    IPilotStateObserver probe{&autopilot, IPilotStateObserver::DeferRegistration{}};
};

TEST_F(WebRoutes, DispatchRunsTheFirstRouteKeyInByteOrder)
{
    // Route keys match case-sensitively and only as "key=" pairs, and among them the one that
    // sorts first by bytes runs. In "version=1&alarms=bogus", 'a' sorts before 'v', so alarms runs
    // and answers found with an empty reply. The field keys run before any route, wherever they
    // stand.
    const struct {
        const char* query;
        bool found;
        const char* reply;
    } cases[] = {
        {"", false, ""},
        {"nothing=1&other", false, ""},
        {"version", false, ""},  // a key without '=' is no key
        {"Version=1", false, ""},
        {"version=1", true, "Version 1.12.9"},
        {"zzz=1&version=", true, "Version 1.12.9"},
        {"version=1&alarms=bogus", true, ""},
        {"bmicalibration=1&version=1", true, "Calibration request sent"},
        // The field queries take precedence.
        {"fieldid=0x1500&version=1", true, R"({"0x1500":"OFF"})"},
        {"version=1&fieldidjson=1", true, "Error: Unexpected JSON format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Answer answer = Request(c.query);
        EXPECT_EQ(answer.found, c.found);
        EXPECT_EQ(answer.reply, c.reply);
    }
}

// Foreseen before the query runs: the web server never serves such a query a
// shared page.
TEST_F(WebRoutes, QueriesThatChangeSomethingSaySo)
{
    // Acts judges from key and value text alone. pilotengage=abc counts as acting though it will
    // be refused, alarms acts only for ack in any case, and a clear counts only with fieldid=nmea.
    // The same sort order picks the route: in "alarms=request&version=1", alarms sorts first and
    // only reads.
    const struct {
        const char* query;
        bool acts;
    } cases[] = {
        {"pilotengage=0", true},
        {"pilotengage=abc", true},
        {"adjustdemand=10", true},
        {"demandrudder=5", true},
        {"setdemand=90", true},
        {"ruddertiming=1", true},
        {"seatrial=20", true},
        {"ipaddress=dhcp", true},
        {"alarms=ack", true},
        {"alarms=ACK", true},
        {"alarmtest=1", true},
        {"alarmtest=", true},
        {"softwareupdate=1", true},
        {"firmwareupdate=1&sender=0x1e00", true},
        {"databaseupdated=autopilot", true},
        {"dbbackup=1&name=a", true},
        {"dbrestore=1&name=a", true},
        {"dbreset=1", true},
        {"datetime=1800000000", true},
        {"bmicalibration=1", true},
        // The route that sorts first is the one that runs.
        {"version=1&alarms=ack", true},
        {"zzz=1&adjustdemand=5", true},
        {"fieldid=nmea&clear=1", true},
        {"fieldid=NMEA&clear=", true},
        {"version=1", false},
        {"alarms=request", false},
        {"alarms=bogus", false},
        {"version=1&zzz=1", false},
        {"alarms=request&version=1", false},
        {"fieldid=nmea", false},
        {"fieldid=all&clear=1", false},
        {"fieldid=0x1A14", false},
        // The field queries come before every route.
        {"fieldid=0x1500&adjustdemand=10", false},
        {"fieldidjson=%7B%7D&pilotengage=1", false},
        {"fieldidjson=1&fieldid=nmea&clear=1", false},
        {"nothing=1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(handler.Acts(c.query), c.acts);
    }
}

// Told once the query has run: the web server never answers one that acted
// "busy" and drops the pages it shared before it; the size it last measured
// of a page the query shrank refuses nobody. A query its route refused as it
// stands changed nothing, and neither did a clear of an empty traffic log.
TEST_F(WebRoutes, WhatAQueryDidIsToldOnceItHasRun)
{
    // A refused value leaves acted false, even where Acts foresaw acting. A clear of a holding log
    // reports the shared key of the page it shrank; a clear of an empty log reports nothing.
    const struct {
        const char* query;
        // Sentences in the NMEA 0183 traffic log before it.
        bool logHeld;
        bool acted;
        const char* shrunkPage;
    } cases[] = {
        {"pilotengage=0", false, true, ""},
        {"pilotengage=x", false, false, ""},
        {"pilotengage=", false, false, ""},
        {"adjustdemand=10", false, true, ""},
        {"adjustdemand=abc", false, false, ""},
        {"adjustdemand=-2147483648", false, false, ""},
        {"demandrudder=5", false, true, ""},
        {"demandrudder=x", false, false, ""},
        {"demandrudder=nan", false, false, ""},
        {"setdemand=90", false, true, ""},
        {"setdemand=x", false, false, ""},
        {"seatrial=12x", false, false, ""},
        {"ipaddress=bogus", false, false, ""},
        {"ipaddress=static&address=10.1.1.1", false, false, ""},
        {"firmwareupdate=1&sender=zz", false, false, ""},
        {"databaseupdated=", false, false, ""},
        {"databaseupdated=autopilot", false, true, ""},
        {"dbbackup=1&name=../a", false, false, ""},
        {"dbrestore=1&name=nosuchfile", false, false, ""},
        {"datetime=x", false, false, ""},
        {"datetime=", false, false, ""},
        {"datetime=5", false, false, ""},
        {"alarms=ack", false, true, ""},
        {"alarmtest=1", false, true, ""},
        {"fieldid=nmea&clear=1", false, false, ""},
        {"fieldid=nmea&clear=1", true, true, "fieldid=nmea"},
        {"fieldid=NMEA&clear=", true, true, "fieldid=nmea"},
        {"fieldid=nmea", true, false, ""},
        {"fieldid=all", false, false, ""},
        {"version=1", false, false, ""},
        {"alarms=request", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        if (c.logHeld) {
            rig.nmeaLog.StoreSentence(HDT, 12 << 8 | 1, "$IIHDT,1.0,T*00\r\n");
        }
        Request(c.query);
        const WebRequestEffect effect = handler.EffectOf(c.query);
        EXPECT_EQ(effect.acted, c.acted);
        EXPECT_EQ(effect.shrunkPage, c.shrunkPage);
        // Emptied after each case, so the next starts with no sentences.
        rig.nmeaLog.ClearLoggingMessages();
    }
    // Of a query not run last, what Acts foresees.
    Request("version=1");
    // After version=1 ran, EffectOf for another query falls back to the forecast: a refused engage
    // still counts as acting, and no page is named.
    EXPECT_TRUE(handler.EffectOf("pilotengage=x").acted);
    EXPECT_TRUE(handler.EffectOf("fieldid=nmea&clear=1").shrunkPage.empty());
}

TEST_F(WebRoutes, EngageAndDemandRoutes)
{
    struct Published {
        unsigned field;
        double value;
    };
    // Any integer but 0 engages, 2 and -1 included, and 0 disengages. An empty or non-numeric
    // value is refused and leaves the state as it was. adjustdemand takes 0x hex and the int range
    // except -2147483648. demandrudder and setdemand need a finite number text with nothing around
    // it, and 1e40 is refused though a double holds it.
    const struct {
        const char* query;
        bool engagedBefore;
        const char* reply;
        bool engagedAfter;
        std::optional<Published> published;
    } cases[] = {
        {"pilotengage=2", false, "", true, std::nullopt},
        {"pilotengage=-1", false, "", true, std::nullopt},
        {"pilotengage=0", true, "", false, std::nullopt},
        {"pilotengage=", true, "Error: Bad Engage Request", true, std::nullopt},
        {"pilotengage=x1", false, "Error: Bad Engage Request", false, std::nullopt},
        {"adjustdemand=-5", false, "", false, Published{cAdjustDemand, -5}},
        {"adjustdemand=0x10", false, "", false, Published{cAdjustDemand, 16}},
        {"adjustdemand=2147483647", false, "", false, Published{cAdjustDemand, 2147483647}},
        {"adjustdemand=-2147483647", false, "", false, Published{cAdjustDemand, -2147483647}},
        {"adjustdemand=abc", false, "Error: Bad Demand Adjust Request", false, std::nullopt},
        {"adjustdemand=", false, "Error: Bad Demand Adjust Request", false, std::nullopt},
        // Beyond 32 bits (once read as 0) and the controller's "no step" value.
        {"adjustdemand=4294967296", false, "Error: Bad Demand Adjust Request", false, std::nullopt},
        {"adjustdemand=0xFFFFFFFF", false, "Error: Bad Demand Adjust Request", false, std::nullopt},
        {"adjustdemand=-2147483648", false, "Error: Bad Demand Adjust Request", false, std::nullopt},
        {"adjustdemand=-2147483649", false, "Error: Bad Demand Adjust Request", false, std::nullopt},
        {"demandrudder=12.5", false, "", false, Published{cSetDemand, 12.5}},
        {"demandrudder=-3", false, "", false, Published{cSetDemand, -3}},
        {"demandrudder=nan", false, "Error: Bad Rudder Demand Reuquest", false, std::nullopt},
        {"demandrudder=inf", false, "Error: Bad Rudder Demand Reuquest", false, std::nullopt},
        {"demandrudder=-infinity", false, "Error: Bad Rudder Demand Reuquest", false, std::nullopt},
        {"demandrudder=1e40", false, "Error: Bad Rudder Demand Reuquest", false, std::nullopt},
        {"demandrudder=abc", false, "Error: Bad Rudder Demand Reuquest", false, std::nullopt},
        {"setdemand=270", false, "", false, Published{cSetDemand, 270}},
        {"setdemand=12.25", false, "", false, Published{cSetDemand, 12.25}},
        // Once read as 0: in Compass the boat would have turned to 000.
        {"setdemand=abc", false, "Error: Bad Set Demand Request", false, std::nullopt},
        {"setdemand=", false, "Error: Bad Set Demand Request", false, std::nullopt},
        {"setdemand=12x", false, "Error: Bad Set Demand Request", false, std::nullopt},
        {"setdemand= 12", false, "Error: Bad Set Demand Request", false, std::nullopt},
        {"setdemand=nan", false, "Error: Bad Set Demand Request", false, std::nullopt},
        {"setdemand=inf", false, "Error: Bad Set Demand Request", false, std::nullopt},
        {"setdemand=1e40", false, "Error: Bad Set Demand Request", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Each case sets its own starting state and clears the bus, so only this query's items are
        // counted.
        autopilot.Engage(c.engagedBefore);
        bus.Clear();
        const Answer answer = Request(c.query);
        EXPECT_TRUE(answer.found);
        EXPECT_EQ(answer.reply, c.reply);
        EXPECT_EQ(Engaged(), c.engagedAfter);

        std::vector<DataItem> commandsSent;
        for (const DataItem& item : bus.Items()) {
            // Only items from the network-notice sender are the published commands; other items on
            // the bus are ignored.
            if (item.m_senderId == eSenderNetworkNotice) {
                commandsSent.push_back(item);
            }
        }
        if (!c.published) {
            EXPECT_TRUE(commandsSent.empty());
            continue;
        }
        ASSERT_EQ(commandsSent.size(), 1u);
        const DataItem& item = commandsSent[0];
        EXPECT_EQ(item.m_senderInstance, 0);
        EXPECT_EQ(item.m_linkId, eLinkPilot);
        EXPECT_EQ(item.m_configId, 22);
        EXPECT_EQ(item.m_originator, nullptr);
        ASSERT_EQ(item.m_elements.size(), 1u);
        const DataElement& element = *item.m_elements[0];
        EXPECT_EQ(element.m_fieldId, c.published->field);
        EXPECT_TRUE(element.m_ages);
        // adjustdemand is published as an integer and the other two as floating point, so each is
        // read back with its own getter.
        if (c.published->field == cAdjustDemand) {
            EXPECT_EQ(element.GetIntegerData(), static_cast<int>(c.published->value));
        } else {
            EXPECT_DOUBLE_EQ(element.GetFloatData(), c.published->value);
        }
    }
}

TEST_F(WebRoutes, RudderTimingStartsOnceThenReportsTheModeUnchanged)
{
    // The first call engages and switches to rudder timing.
    EXPECT_EQ(Request("ruddertiming=1").reply, "Rudder Timing started successfully");
    EXPECT_TRUE(Engaged());
    EXPECT_EQ(Mode(), ePilotModeRudderTiming);
    // Already in rudder timing, the mode change fails, but the pilot stays engaged.
    EXPECT_EQ(Request("ruddertiming=1").reply, "Rudder timing failed to change pilot mode");
    EXPECT_TRUE(Engaged());
}

TEST_F(WebRoutes, SeaTrialTakesAWholeFiniteLimitAndResetsEvenWhenAlreadyInSeaTrial)
{
    SeaTrial* trial = ship.GetSeaTrial();
    // Trailing text, nan, infinity and too-large values are all refused before anything changes.
    // Mode, engage and trial state stay as they were.
    for (const char* query : {"seatrial=12x", "seatrial=nan", "seatrial=inf", "seatrial=1e40", "seatrial=x"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(Request(query).reply, "Sea trial failed: no rudder limit");
        EXPECT_EQ(Mode(), ePilotModeCompass);
        EXPECT_FALSE(Engaged());
        EXPECT_EQ(trial->GetState(), eSeaTrialIdle);
    }

    // An empty limit is 0.
    EXPECT_EQ(Request("seatrial=").reply, "Sea trial started successfully");
    EXPECT_TRUE(Engaged());
    EXPECT_EQ(Mode(), ePilotModeSeaTrial);
    EXPECT_EQ(trial->GetTurnRudderAngle(), 0.0);

    // Already in Sea Trial: the trial is reset to the new limit, the mode stays.
    EXPECT_EQ(Request("seatrial=5").reply, "Sea trial failed to change pilot mode");
    // The new limit goes through the rudder's own limiting for sea trial, and the trial restarts.
    // The mode change is still reported failed, because that mode was already in place.
    EXPECT_EQ(trial->GetTurnRudderAngle(), rudder.LimitDemandRudder(5.0, ePilotModeSeaTrial));
    EXPECT_NE(trial->GetTurnRudderAngle(), 0.0);
    EXPECT_EQ(trial->GetState(), eSeaTrialStart);
}

TEST_F(WebRoutes, PilotRunsReportAnEngageUndoneByASevereAlarm)
{
    // Graded nothing while disengaged, severe once engaged in either run;
    // alarms/disengage then drops the engage again inside Engage(true).
    SetSetting(Section::cAlarms, Key::cDisengage, "true");
    for (const char* query : {"ruddertiming=1", "seatrial=10"}) {
        SCOPED_TRACE(query);
        // Each run starts from compass and raises the drive-rate alarm, which the JSON lists at
        // severity 0 while disengaged.
        autopilot.ChangeMode(ePilotModeCompass);
        errors.AcknowledgeAlarms(false);
        errors.Error(eErrorDriveRateSlow, true);
        const std::string severe = "{\"enum\":" + std::to_string(eErrorDriveRateSlow) + ",";
        ASSERT_NE(errors.GetErrorJSON().find(severe + R"("error":"Rudder drive failure: drive rate slow","severity":0)"),
                  std::string::npos)
            << errors.GetErrorJSON();

        CapturedLog log;
        // The log is captured around the request alone, so the severity change found below came
        // from this run.
        const std::string reply = Request(query).reply;
        const std::string out = log.Take();
        EXPECT_EQ(reply, std::string(query) == "ruddertiming=1" ? "Rudder timing failed to engage"
                                                                 : "Sea trial failed to engage");
        EXPECT_FALSE(Engaged());
        // Engaged for a moment, graded severe, disengaged again.
        EXPECT_NE(out.find("Alarm " + std::to_string(eErrorDriveRateSlow) + " updated to severity 3"),
                  std::string::npos)
            << out;
    }
}

TEST_F(WebRoutes, AlarmTestRaisesTheTestAlarmAndAlarmsListsAndAcknowledges)
{
    EXPECT_EQ(Request("alarmtest=1").reply, "");
    const std::string listed = Request("alarms=request").reply;
    EXPECT_EQ(listed, errors.GetErrorJSON());
    // The test alarm has enum 99, severity 3 and no acknowledge yet, and the outputs got exactly
    // one set, with code 99.
    const std::string testAlarm = R"({"enum":99,"error":"Test Error","severity":3,"ack":false})";
    EXPECT_NE(listed.find(testAlarm), std::string::npos) << listed;
    EXPECT_EQ(alarmOutput.sets, std::vector<int>{99});
    EXPECT_TRUE(errors.SevereAlarmPending());

    // Other values do nothing.
    EXPECT_EQ(Request("alarms=bogus").reply, "");
    EXPECT_EQ(Request("alarms=").reply, "");
    // Alarm values are case-insensitive, so REQUEST lists the same JSON.
    EXPECT_EQ(Request("alarms=REQUEST").reply, listed);
    EXPECT_EQ(alarmOutput.clears, 0);

    // Acknowledged (case-insensitive) with the outputs told; the test alarm
    // goes with the acknowledge.
    EXPECT_EQ(Request("alarms=ACK").reply, "");
    EXPECT_EQ(alarmOutput.clears, 1);
    EXPECT_EQ(Request("alarms=request").reply.find("\"enum\":99,"), std::string::npos);

    // Any other first character, or none, acknowledges.
    for (const char* query : {"alarmtest=0", "alarmtest=", "alarmtest=21"}) {
        SCOPED_TRACE(query);
        // A fresh test alarm before each query means the clear counted comes from that query.
        // "alarmtest=21" starts with '2', so it acknowledges.
        Request("alarmtest=1");
        const int clearsBefore = alarmOutput.clears;
        EXPECT_EQ(Request(query).reply, "");
        EXPECT_EQ(alarmOutput.clears, clearsBefore + 1);
        EXPECT_EQ(errors.GetErrorJSON().find("\"enum\":99,"), std::string::npos);
    }
}

class WebRoutesNetwork : public WebRoutes {
protected:
    WebRoutesNetwork()
    {
        // A fresh directory holding a known file, so a refused request can be shown to leave the
        // file as it was.
        fs::remove_all(Directory());
        fs::create_directories(Directory());
        std::ofstream(FilePath()) << cOldFile;
    }
    ~WebRoutesNetwork() override
    {
        // A scheduled reboot reaches this recorder, never the real runner.
        if (m_expectReboot) {
            // Waits for the scheduled command to reach the recorder before the fixture goes away.
            commands.WaitForCommands(1);
        }
    }
    static std::string Directory() { return TestRoot() + "/etc/network"; }
    static std::string FilePath() { return Directory() + "/interfaces"; }

    const std::string cOldFile = "old interfaces\n";
    bool m_expectReboot = false;
};

TEST_F(WebRoutesNetwork, DhcpWritesTheFileAndReboots)
{
    m_expectReboot = true;
    // The value is case-insensitive, and any address given is ignored for DHCP.
    EXPECT_EQ(Request("ipaddress=DHCP&address=1.2.3.4").reply, "Network Updated Successfully");
    const std::string written = ReadFile(FilePath());
    EXPECT_NE(written.find("iface eth0 inet dhcp\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("1.2.3.4"), std::string::npos) << written;
    // Started before the reply, as a process of its own that waits a second.
    EXPECT_EQ(commands.Commands(), (Commands{{"sh", "-c", "(sleep 1; sudo reboot -f) &"}}));
}

TEST_F(WebRoutesNetwork, StaticWithBadOrMissingTextsChangesNothing)
{
    for (const char* query : {
             "ipaddress=static&address=10.0.0.2\n\tpost-up /bin/sh&netmask=255.255.255.0",
             "ipaddress=static&address=10.0.0.2&netmask=255.255.255.0&gateway=10.0.0.1\npost-up x",
             "ipaddress=static&address=10.0.0.2",
             "ipaddress=static&netmask=255.255.255.0",
             // Syntax right, but the unit would come back unreachable.
             "ipaddress=static&address=0.0.0.0&netmask=0.0.0.0",
             "ipaddress=static&address=255.255.255.255&netmask=255.255.255.0",
             "ipaddress=static&address=127.0.0.1&netmask=255.0.0.0",
             "ipaddress=static&address=224.0.0.1&netmask=255.255.255.0",
             "ipaddress=static&address=172.16.31.1&netmask=255.255.0.0",
             "ipaddress=static&address=10.0.0.2&netmask=255.255.255.0&gateway=10.0.1.1",
             "ipaddress=static&address=10.0.0.0&netmask=255.255.255.0",
             "ipaddress=bogus&address=10.0.0.2&netmask=255.255.255.0",
             "ipaddress=",
         }) {
        SCOPED_TRACE(query);
        const Answer answer = Request(query);
        EXPECT_TRUE(answer.found);
        EXPECT_EQ(answer.reply, "Network Update Failed");
        EXPECT_EQ(ReadFile(FilePath()), cOldFile);
    }
    EXPECT_TRUE(commands.Commands().empty());
}

TEST_F(WebRoutesNetwork, StaticWithGoodTextsWritesThemWithAnEmptyGatewayWhenMissing)
{
    m_expectReboot = true;
    // "Static" matches in any case, and with no gateway given no gateway line is written.
    EXPECT_EQ(Request("ipaddress=Static&address=10.0.0.2&netmask=255.255.255.0").reply,
              "Network Updated Successfully");
    const std::string written = ReadFile(FilePath());
    EXPECT_NE(written.find("\taddress 10.0.0.2\n\tnetmask 255.255.255.0\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("gateway"), std::string::npos) << written;
}

TEST_F(WebRoutes, FirmwareUpdateStartsOrAbortsForTheSixteenBitSender)
{
    // The sender takes a C base prefix and keeps 16 bits: 7680 is 0x1E00, and 0x11E00 becomes
    // 0x1E00. Without a sender, board 0 starts. mode=start in any case starts an update, and any
    // other mode or none aborts a running one. A sender with trailing text or spaces does neither.
    // Each case gets a new updater and route table, so nothing carries over.
    const struct {
        const char* query;
        bool runningBefore;  // an update of 0x1E00 already under way
        std::vector<unsigned short> started;
        bool aborted;
    } cases[] = {
        {"firmwareupdate=1&sender=0x1e00&mode=START", false, {0x1E00}, false},
        {"firmwareupdate=&sender=7680&mode=start", false, {0x1E00}, false},
        {"firmwareupdate=1&sender=0x11e00&mode=start", false, {0x1E00}, false},
        {"firmwareupdate=1&mode=start", false, {0}, false},
        {"firmwareupdate=1&sender=0x1e00", true, {}, true},
        {"firmwareupdate=1&sender=0x1e00&mode=stop", true, {}, true},
        {"firmwareupdate=1&sender=0x1e00x&mode=start", false, {}, false},
        {"firmwareupdate=1&sender=0x1e00x", true, {}, false},
        {"firmwareupdate=1&sender= 0x1e00 &mode=start", false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        FirmwareUpdateManager updates(&config, &devices, &bus, &autopilot);
        WebRequestHandler routes(&service, &autopilot, &config, &store, &devices, &errors, nullptr, &updates, &bus,
                                 nullptr, nullptr, &ship);
        if (c.runningBefore) {
            ASSERT_TRUE(updates.StartFirmwareUpdate(0x1E00));
        }
        CapturedLog log;
        std::string reply;
        EXPECT_TRUE(routes.HandleWebRequest(c.query, reply));
        const std::string out = log.Take();
        EXPECT_EQ(reply, "");
        EXPECT_EQ(out.find("Firmware Update aborted for") != std::string::npos, c.aborted) << out;
        // A started update holds its entry until the next maintenance pass.
        for (const unsigned short board : {0x0000, 0x1E00}) {
            const bool expected =
                std::find(c.started.begin(), c.started.end(), board) != c.started.end() ||
                (c.runningBefore && board == 0x1E00);
            CapturedLog quiet;
            EXPECT_EQ(updates.StopFirmwareUpdate(board), expected) << board;
        }
    }
}

TEST_F(WebRoutes, DatabaseUpdatedReloadsTheNamedArea)
{
    // Another writer (the web client's settings page) changes the database.
    {
        // A second manager writes to the database, so the handler's config does not see the value
        // until it reloads.
        ConfigManagerImplementation writer(nullptr);
        writer.QueueDatabaseUpdate("alarms", "webreloadprobe", "changed", eConfigNone);
        ASSERT_TRUE(writer.ProcessQueue());
    }
    EXPECT_EQ(config.GetStringValue("alarms", "webreloadprobe"), "");

    // An empty area is no route. An unknown name still reloads and sends a notice for area 0.
    // Names are case-insensitive, with "Alarms" giving 2.
    const struct {
        const char* query;
        bool found;
        std::optional<int> area;
    } cases[] = {
        {"databaseupdated=", false, std::nullopt},
        {"databaseupdated=nosucharea", true, 0},
        {"databaseupdated=Alarms", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        bus.Clear();
        const Answer answer = Request(c.query);
        EXPECT_EQ(answer.found, c.found);
        EXPECT_EQ(answer.reply, "");
        std::vector<int> notices;
        for (const DataItem& item : bus.Items()) {
            if (item.m_senderId == eSenderConfigNotice) {
                notices.push_back(item.m_configId);
            }
        }
        EXPECT_EQ(notices, c.area ? std::vector<int>{*c.area} : std::vector<int>{});
    }
    // The reload made the other writer's value visible.
    EXPECT_EQ(config.GetStringValue("alarms", "webreloadprobe"), "changed");
}

TEST_F(WebRoutes, BackupWritesIntoTheArchiveOrSaysItFailed)
{
    std::error_code ignored;
    // Removed first, so the only file afterwards is this test's backup.
    fs::remove_all(ArchiveDirectory(), ignored);

    EXPECT_EQ(Request("dbbackup=1&name=fromweb").reply, "Configuration Backed-up Successfully");
    const Strings written = ArchiveFiles();
    ASSERT_EQ(written.size(), 1u);
    // The file name starts with the given name and an underscore.
    EXPECT_EQ(written[0].rfind("fromweb_", 0), 0u) << written[0];
    EXPECT_NE(ReadFile(ArchiveDirectory() + "/" + written[0]).find("[alarms]"), std::string::npos);

    // A name that climbs out of the archive is refused, and with HOME unset no backup is written
    // at all. Neither leaves a file behind or stops the service.
    const Answer refused = Request("dbbackup=1&name=../x");
    EXPECT_EQ(refused.reply, "Error: Configuration Backup Failed");
    {
        ScopedNoHome noHome;
        EXPECT_EQ(Request("dbbackup=1&name=nohome").reply, "Error: Configuration Backup Failed");
    }
    EXPECT_EQ(ArchiveFiles(), written);
    EXPECT_FALSE(fs::exists(TestHome() + "/autopilot/config/x_"));
    EXPECT_TRUE(service.Calls().empty());
}

TEST_F(WebRoutes, ARefusedBackupNameIsLoggedCutAndRepeatsAreHeldBack)
{
    // Still: the rate limit does not refill while the test runs.
    FakeClock clock;
    ScopedFakeClock useClock(clock);
    // Reset before and after, so earlier lines do not use up the burst and this test's lines do
    // not hold back later ones.
    OutsideLog::Reset();
    // 6999 'n' plus a space make 7000 bytes, the size quoted in the cut marker.
    const std::string name = std::string(6999, 'n') + " ";
    CapturedLog log;
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(Request("dbbackup=1&name=" + name).reply, "Error: Configuration Backup Failed");
    }
    const std::string out = log.Take();
    OutsideLog::Reset();

    // Only the first 64 bytes of the name survive, followed by the marker.
    EXPECT_EQ(out.find(std::string(65, 'n')), std::string::npos) << "no line holds more of the name than the cut";
    std::istringstream lines(out);
    std::size_t store = 0;
    std::size_t web = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LT(line.size(), 200u) << line;
        store += line.rfind(" Error: Backup refused: ", 0) == 0 ? 1 : 0;
        web += line.rfind(" Error: Configuration backup from the web failed: ", 0) == 0 ? 1 : 0;
    }
    // Of 30 refusals, each of the two sources writes exactly its burst allowance, and the rest are
    // held back.
    EXPECT_EQ(store, OutsideLog::cBurstLines);
    EXPECT_EQ(web, OutsideLog::cBurstLines);
    EXPECT_NE(out.find(std::string(64, 'n') + "...(cut, 7000 bytes)"), std::string::npos) << out.substr(0, 400);
}

TEST_F(WebRoutes, RestoreAndResetStopTheServiceOnlyWhenTheyTook)
{
    std::error_code ignored;
    fs::remove_all(ArchiveDirectory(), ignored);
    // A known value is backed up and then changed, so a restore can be seen bringing it back.
    SetSetting("autopilot", "webrestoreprobe", "kept");
    ASSERT_EQ(Request("dbbackup=1&name=roundtrip").reply, "Configuration Backed-up Successfully");
    const Strings backups = ArchiveFiles();
    ASSERT_EQ(backups.size(), 1u);
    SetSetting("autopilot", "webrestoreprobe", "changed");

    // Refused names and missing files: an error, and the service keeps running.
    for (const char* query : {"dbrestore=1", "dbrestore=1&name=", "dbrestore=1&name=missing.dbbackup",
                              "dbrestore=1&name=../config/config.db"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(Request(query).reply, "Error: Configuration Restore Failed");
    }
    // Without config.default in the archive, the reset fails too.
    EXPECT_EQ(Request("dbreset=1").reply, "Error: Factory Reset Failed");
    EXPECT_TRUE(service.Calls().empty());
    EXPECT_EQ(config.GetStringValue("autopilot", "webrestoreprobe"), "changed");

    // A restore that took stops the service once without waiting, and the restored value reads
    // back at once.
    EXPECT_EQ(Request("dbrestore=1&name=" + backups[0]).reply, "Processor will restart");
    EXPECT_EQ(service.Calls(), Strings{"stop"});
    EXPECT_EQ(config.GetStringValue("autopilot", "webrestoreprobe"), "kept");

    // The factory file uses CRLF line ends and still loads.
    std::ofstream(ArchiveDirectory() + "/config.default") << "[autopilot]\r\nwebrestoreprobe=factory\r\n";
    EXPECT_EQ(Request("dbreset=1").reply, "Reset request received. Processor will restart\n");
    EXPECT_EQ(service.Calls(), (Strings{"stop", "stop"}));
    EXPECT_EQ(config.GetStringValue("autopilot", "webrestoreprobe"), "factory");
}

TEST_F(WebRoutes, DateTimeSetsTheClockThenWaitsForTheStopBeforeOk)
{
    // Only plain decimal digits are taken. Signs, spaces, hex, trailing text, twenty-digit values
    // and small values such as 1 are all refused before any command runs or the service is
    // touched.
    for (const char* query : {"datetime=abc", "datetime=", "datetime=-1", "datetime=1700000000x", "datetime= 1700000000",
                              "datetime=+1700000000", "datetime=0x65", "datetime=99999999999999999999",
                              "datetime=170000000000000000000", "datetime=1"}) {
        SCOPED_TRACE(query);
        const Answer answer = Request(query);
        EXPECT_TRUE(answer.found);
        EXPECT_EQ(answer.reply, "Failed to set system time");
    }
    EXPECT_TRUE(commands.Commands().empty());
    EXPECT_TRUE(service.Calls().empty());

    // The clock refuses: no stop either.
    commands.SetResult(1);
    // The date command runs but fails, so the reply reports the failure and no stop follows.
    EXPECT_EQ(Request("datetime=1700000000").reply, "Failed to set system time");
    EXPECT_TRUE(service.Calls().empty());

    commands.SetResult(0);
    EXPECT_EQ(Request("datetime=1700000000").reply, "Ok");
    const Commands ran = commands.Commands();
    ASSERT_GE(ran.size(), 2u);
    // The date command is the second one recorded; the first is not checked here.
    EXPECT_EQ(ran[1], (Strings{"sudo", "date", "-u", "--set=@1700000000"}));
    // Here the stop is waited for before the reply, unlike restore and software update.
    EXPECT_EQ(service.Calls(), (Strings{"stop", "wait"}));
}

TEST_F(WebRoutes, SoftwareUpdateDisengagesThenStops)
{
    autopilot.Engage(true);
    // The pilot ends disengaged, and the stop is asked for once, without waiting.
    EXPECT_EQ(Request("softwareupdate=1").reply, "Ok");
    EXPECT_FALSE(Engaged());
    EXPECT_EQ(service.Calls(), Strings{"stop"});
}

TEST_F(WebRoutes, BmiCalibrationSendsTheCalibrateCommand)
{
    // An empty value is enough.
    EXPECT_EQ(Request("bmicalibration=").reply, "Calibration request sent");
    const auto sent = packets.Packets();
    ASSERT_EQ(sent.size(), 1u);
    // The packet is decoded back: its check bytes match, its type is 'C' and its payload is the
    // word Calibrate.
    const DecodedPacket packet = DecodedPacket::From(sent[0].bytes);
    EXPECT_TRUE(packet.checkBytesMatch);
    EXPECT_EQ(packet.header.MessageType(), 'C');
    EXPECT_EQ(packet.payload, "Calibrate");
}

}  // namespace
