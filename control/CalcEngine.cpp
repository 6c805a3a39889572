/*
 * Runs the autopilot's periodic calculations on the scheduler thread. Sensor tasks read their
 * modules and publish the readings on the bus. A 10 ms pilot task turns the stored rudder angle
 * and the mode's demand into a drive percentage. Each task body runs inside RunGuarded, so an
 * exception is logged and only that tick is lost. Alarms are set or cleared through the error
 * handler on every run. The pilot step reads back from the data store the angle the rudder task
 * published, so it depends on that task keeping the angle fresh.
 */
#include "control/CalcEngine.h"

#include "control/ControlIds.h"
#include "control/DocksideCommissioning.h"
#include "control/Drive.h"
#include "control/DriveManager.h"
#include "control/DriveUnit.h"
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/SeaTrial.h"
#include "control/ShipModel.h"
#include "control/TillerManager.h"
#include "core/Autopilot.h"
#include "core/DataStore.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/Round.h"
#include "core/TimeSync.h"
#include "core/TimeUtility.h"
#include "sensors/AnalogueData.h"
#include "sensors/BoatSpeed.h"
#include "sensors/CalculatedWindData.h"
#include "sensors/GNSS.h"
#include "sensors/Heading.h"
#include "sensors/Heartbeat.h"
#include "sensors/HeelAngleImplementation.h"
#include "sensors/LatLongDistributionData.h"
#include "sensors/RateOfTurn.h"
#include "sensors/Variation.h"
#include "sensors/WindData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

namespace {
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
// Knots to metres per second; in SpeedTask, 6 knots gives 3.0867 m/s.
constexpr double cKnotsToMetresPerSecond = 0.51445;
// Drive is a signed percentage, limited to plus or minus this.
constexpr double cMaxDrive = 100.0;

// Pilot step.
constexpr eFieldId cFieldPilotRudderDemand = FieldId(0x1A10);
constexpr eFieldId cFieldPilotRudderDrive = FieldId(0x1A11);
constexpr eFieldId cFieldRawDemandRudder = FieldId(0x1A12);
constexpr eFieldId cFieldDemandHeadingMagnetic = FieldId(0x1A15);
constexpr eFieldId cFieldDemandHeadingTrue = FieldId(0x1A16);
constexpr eFieldId cFieldSetAwa = FieldId(0x1A60);
// Sensor tasks.
constexpr eFieldId cFieldHeelAngle = FieldId(0x710);
constexpr eFieldId cFieldTrimAngle = FieldId(0x722);
constexpr eFieldId cFieldHeelGyroRate = FieldId(0x766);
constexpr eFieldId cFieldPitchGyroRate = FieldId(0x767);
constexpr eFieldId cFieldYawGyroRate = FieldId(0x768);
constexpr eFieldId cFieldGnssSog = FieldId(0x103);
constexpr eFieldId cFieldGnssCogTrue = FieldId(0x104);
constexpr eFieldId cFieldGnssCogMagnetic = FieldId(0x105);
constexpr eFieldId cFieldGnssFixTime = FieldId(0x106);
constexpr eFieldId cFieldCalculatedLatitude = FieldId(0x1100);
constexpr eFieldId cFieldCalculatedLongitude = FieldId(0x1101);
constexpr eFieldId cFieldSystemVariation = FieldId(0x1502);
constexpr eFieldId cFieldHeadingMagnetic = FieldId(0x1501);
constexpr eFieldId cFieldRudderAcceleration = FieldId(0x1A4A);
constexpr eFieldId cFieldBoatSpeedMetres = FieldId(0x1203);
constexpr eFieldId cFieldPilotTillerControl = FieldId(0x1A00);
constexpr eFieldId cFieldSteerToTwa = FieldId(0x1327);
// Time task.
constexpr eFieldId cFieldLocalDate = FieldId(0x1140);
constexpr eFieldId cFieldLocalTime = FieldId(0x1141);
constexpr eFieldId cFieldUtDate = FieldId(0x1142);
constexpr eFieldId cFieldUtTime = FieldId(0x1143);
constexpr eFieldId cFieldSystemDate = FieldId(0x1144);
constexpr eFieldId cFieldSystemTime = FieldId(0x1145);
constexpr eFieldId cFieldLocalTimeOffset = FieldId(0x114A);
constexpr eFieldId cFieldSystemTimeDelta = FieldId(0x1150);

// An angle counts as present only when its degrees are finite.
bool Finite(const Angle& angle)
{
    return std::isfinite(angle.Degrees());
}

bool ModeValid(ePilotMode mode)
{
    // Valid means within the enumerator range from RudderTiming to ApparentWind inclusive, so the
    // test depends on the declaration order of ePilotMode.
    return mode >= ePilotModeRudderTiming && mode <= ePilotModeApparentWind;
}

}  // namespace

// NaN or a huge value converted to int is undefined; the drive unit takes a
// percentage.
int CalcEngine::DriveOutput(double drive)
{
    // A NaN drive becomes 0 and a drive of 250 becomes 100 before rounding to the int the drive
    // unit takes.
    if (!std::isfinite(drive)) {
        drive = 0.0;
    }
    drive = std::clamp(drive, -cMaxDrive, cMaxDrive);
    return static_cast<int>(ovp::round(static_cast<float>(drive)));
}

CalcEngine::CalcEngine(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore,
                       DriveManager* driveManager, DriveUnit* driveUnit, ErrorHandler* errorHandler,
                       MessageQueue<DataItem>* bus, PilotController* pilotController, Rudder* rudder,
                       ShipModel* shipModel, TillerManager* tillerManager, TimeSync* timeSync)
    : ITaskScheduler("Autopilot/Calc"),
      // Registered at the end, so that no callback reaches a part-built engine.
      IPilotStateObserver(autopilot, IPilotStateObserver::DeferRegistration{}),
      m_config(config),
      m_dataStore(dataStore),
      m_driveManager(driveManager),
      m_driveUnit(driveUnit),
      m_errorHandler(errorHandler),
      m_bus(bus),
      m_pilotController(pilotController),
      m_rudder(rudder),
      m_shipModel(shipModel),
      m_tillerManager(tillerManager),
      m_timeSync(timeSync)
{
    m_boatSpeed = std::make_unique<BoatSpeed>(config, dataStore, bus);
    m_gnss = std::make_unique<GNSS>(config, dataStore, bus);
    m_heading = std::make_unique<Heading>(config, dataStore, errorHandler, bus);
    m_heartbeat = std::make_unique<Heartbeat>(bus);
    // The heartbeat thread starts with the engine, not with StartThread; ControlStep reads its
    // alive flag on every pilot tick.
    m_heartbeat->StartThread();
    m_heelAngle = std::make_unique<HeelAngleImplementation>(config, dataStore, bus);
    m_analogueData = std::make_unique<AnalogueData>(config, bus);
    m_rateOfTurn = std::make_unique<RateOfTurn>(config, dataStore, errorHandler, bus);
    m_variation = std::make_unique<Variation>(config, bus);
    m_windData = std::make_unique<WindData>(config, dataStore, errorHandler, bus);
    RegisterPilotStateObserver();
}

CalcEngine::~CalcEngine()
{
    // No task may run while the modules go; the members then go in reverse
    // declaration order.
    StopThread();
    UnregisterPilotStateObserver();
}

bool CalcEngine::StartThread()
{
    // Once tasks are registered, later calls register nothing and only report whether the
    // scheduler runs; m_tasksRegistered is set even when the start did not succeed.
    if (running.load() || m_tasksRegistered) {
        return running.load();
    }
    // The magnetic model is read on the variation's own thread, never on this one.
    m_variation->StartThread();
    StartSchedulerThread("Unable to start Calculation Thread");
    m_autopilot->Engage(false);

    m_tasksRegistered = true;
    // Periods in ms: rudder, pilot and tiller every 10, sensors every 100, position every 1000 and
    // the system-time delta every 5000.
    Schedule(100, &CalcEngine::AttitudeTask);
    Schedule(100, &CalcEngine::GNSSTask);
    Schedule(1000, &CalcEngine::PositionTask);
    Schedule(100, &CalcEngine::HeadingTask);
    Schedule(10, &CalcEngine::RudderTask);
    Schedule(10, &CalcEngine::PilotTask);
    Schedule(100, &CalcEngine::SpeedTask);
    Schedule(5000, &CalcEngine::SystemTimeTask);
    Schedule(10, &CalcEngine::TillerTask);
    Schedule(100, &CalcEngine::TimeTask);
    Schedule(100, &CalcEngine::WindTask);
    return running.load();
}

void CalcEngine::Schedule(int periodMs, void (CalcEngine::*task)())
{
    // The lambda captures this, so no task may outlive the engine; the destructor stops the thread
    // before anything else.
    ScheduleEvery(std::chrono::milliseconds(periodMs), [this, task] { (this->*task)(); }, false, 0);
}

void CalcEngine::PilotEngageCallback()
{
    // Every other call passes the fault condition as the second argument, so false here clears the
    // cannot-steer-AWA alarm whenever the pilot is reported disengaged.
    if (!PilotEngaged()) {
        m_errorHandler->Error(eErrorCannotSteerAwa, false);
    }
}

template <typename Body>
bool CalcEngine::RunGuarded(const char* taskName, Body&& body)
{
    // Catches every exception, so one failing task cannot end the scheduler thread. The task name
    // goes into the log, and false tells PilotTask to send a zero drive.
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        EventLogger::Error("Calculation task %s failed: %s", taskName, e.what());
    } catch (...) {
        EventLogger::Error("Calculation task %s failed", taskName);
    }
    return false;
}

DataItem CalcEngine::NewItem()
{
    // Every item published here carries the pilot's sender address and link.
    return DataItem(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
}

void CalcEngine::PublishIfAny(DataItem& item)
{
    // An item with no elements is dropped, so a tick with nothing valid publishes nothing.
    if (!item.m_elements.empty()) {
        m_bus->PublishData(std::move(item));
    }
}

void CalcEngine::SystemTimeTask()
{
    RunGuarded("SystemTimeTask", [this] { m_timeSync->UpdateSystemTimeDelta(); });
}

void CalcEngine::AttitudeTask()
{
    RunGuarded("AttitudeTask", [this] {
        DataItem item = NewItem();
        Angle heel;
        Angle trim;
        // Heel with trim, and the three gyro rates, are each added only as a group and only when
        // their getter succeeds.
        if (m_heelAngle->GetHeelTrim(heel, trim)) {
            item.AddAngleDataElement(cFieldHeelAngle, heel, true);
            item.AddAngleDataElement(cFieldTrimAngle, trim, true);
        }
        double roll = cNaN;
        double pitch = cNaN;
        double yaw = cNaN;
        if (m_heelAngle->GetRollPitchYawRate(roll, pitch, yaw)) {
            item.AddFloatDataElement(cFieldHeelGyroRate, roll, true);
            item.AddFloatDataElement(cFieldPitchGyroRate, pitch, true);
            item.AddFloatDataElement(cFieldYawGyroRate, yaw, true);
        }
        PublishIfAny(item);
    });
}

void CalcEngine::GNSSTask()
{
    RunGuarded("GNSSTask", [this] {
        DataItem item = NewItem();
        double sog = cNaN;
        Angle cog;
        m_gnss->GetSOGCOG(sog, cog);
        // Speed and course are tested apart, so a fix with speed but no course still publishes the
        // speed.
        if (std::isfinite(sog)) {
            item.AddFloatDataElement(cFieldGnssSog, sog, true);
        }
        if (Finite(cog)) {
            item.AddAngleDataElement(cFieldGnssCogTrue, cog, true);
            // The magnetic course is derived from the true one by the variation module's
            // conversion, not read separately.
            item.AddAngleDataElement(cFieldGnssCogMagnetic, Variation::ConvertTrueToMagnetic(cog), true);
        }
        PublishIfAny(item);
    });
}

void CalcEngine::PositionTask()
{
    RunGuarded("PositionTask", [this] {
        DataItem item = NewItem();
        LatLongDistributionData position;
        if (m_gnss->GetPosition(position)) {
            item.AddFloatDataElement(cFieldCalculatedLatitude, position.latitude, true);
            item.AddFloatDataElement(cFieldCalculatedLongitude, position.longitude, true);
            item.AddIntegerDataElement(cFieldGnssFixTime, position.fixTime, true);
        } else {
            // Without a fix, the variation is still worked out at the default position, so the
            // variation field goes out every second.
            m_gnss->GetDefaultPosition(position.latitude, position.longitude);
        }
        double variation = cNaN;
        m_variation->CalculateVariation(position.latitude, position.longitude, variation);
        // Added with whatever value CalculateVariation leaves in variation, which starts as NaN.
        item.AddFloatDataElement(cFieldSystemVariation, variation, true);
        m_bus->PublishData(std::move(item));
    });
}

void CalcEngine::HeadingTask()
{
    RunGuarded("HeadingTask", [this] {
        DataItem item = NewItem();
        Angle heading;
        m_heading->GetHeading(heading);
        const bool headingFinite = Finite(heading);
        // Raised or cleared on every 100 ms run from the heading module's reading.
        m_errorHandler->Error(eErrorHeadingMissing, !headingFinite);
        if (headingFinite) {
            item.AddAngleDataElement(Control::cFieldHeadingTrue, heading, true);
            item.AddAngleDataElement(cFieldHeadingMagnetic, Variation::ConvertTrueToMagnetic(heading), true);
        }
        // Asked without a heading too: the module may estimate the rate.
        double rate = cNaN;
        const bool haveRate = m_rateOfTurn->GetRateOfTurn(heading, rate);
        // The yaw-rate alarm follows the getter's result, not whether the value is finite.
        m_errorHandler->Error(eErrorYawRateMissing, !haveRate);
        if (haveRate) {
            item.AddFloatDataElement(Control::cFieldRateOfTurn, rate, true);
        }
        PublishIfAny(item);
    });
}

void CalcEngine::RudderTask()
{
    RunGuarded("RudderTask", [this] {
        Angle angle;
        m_rudder->GetRudder(angle);
        const bool angleFinite = Finite(angle);
        // Alarm 2 is the control step's alone, on its one freshness rule for
        // the angle published here: a second rule here, on the feedback's own
        // window, would clear it every 10 ms while the step raises it.
        if (!angleFinite) {
            return;
        }
        DataItem item = NewItem();
        // The store hands the degrees back unwrapped, port negative.
        item.AddAngleDataElement(Control::cFieldRudderAngle, angle, true);
        double rate = cNaN;
        double acceleration = cNaN;
        // Rate and acceleration are published only as a pair, when CalculateRudderRates succeeds;
        // the angle goes out either way.
        if (m_rudder->CalculateRudderRates(angle, rate, acceleration)) {
            item.AddFloatDataElement(Control::cFieldRudderDriveRate, rate, true);
            item.AddFloatDataElement(cFieldRudderAcceleration, acceleration, true);
        }
        m_bus->PublishData(std::move(item));
    });
}

void CalcEngine::SpeedTask()
{
    RunGuarded("SpeedTask", [this] {
        double knots = cNaN;
        const bool haveSpeed = m_boatSpeed->GetBoatSpeed(knots);
        // The speed alarm is raised on every run where the getter fails, and nothing is published
        // then.
        m_errorHandler->Error(eErrorBoatSpeedMissing, !haveSpeed);
        if (haveSpeed) {
            DataItem item = NewItem();
            item.AddFloatDataElement(Control::cFieldBoatSpeed, knots, true);
            item.AddFloatDataElement(cFieldBoatSpeedMetres, knots * cKnotsToMetresPerSecond, true);
            m_bus->PublishData(std::move(item));
        }
    });
}

void CalcEngine::TillerTask()
{
    RunGuarded("TillerTask", [this] {
        const double demand = m_tillerManager->GetDemandRudder();
        // Only a finite tiller demand is published; a NaN one sends nothing on that tick.
        if (std::isfinite(demand)) {
            DataItem item = NewItem();
            item.AddFloatDataElement(cFieldPilotTillerControl, demand, true);
            m_bus->PublishData(std::move(item));
        }
    });
}

void CalcEngine::TimeTask()
{
    RunGuarded("TimeTask", [this] {
        const int64_t offsetMs = m_timeSync->GetSystemTimeOffset();
        // 64 bits: the seconds since 1970 pass the int range in 2038.
        const auto second = static_cast<int64_t>(std::floor(TimeUtility::CurrentUTTimeOfDay(offsetMs)));
        // Publishes at most once per floored UT second, although the task runs every 100 ms. A
        // wrap of the time of day at midnight still differs from the last value, so it publishes.
        if (second == m_lastPublishedSecond) {
            return;
        }
        DataItem item = NewItem();
        const double systemSeconds = TimeUtility::CurrentTimestampDecimalSeconds();
        const double utSeconds = static_cast<double>(m_timeSync->GetUTCTime()) / 1e9;
        const double localSeconds = static_cast<double>(m_timeSync->GetLocalTime()) / 1e9;
        item.AddFloatDataElement(cFieldSystemTime, systemSeconds, true);
        // Each date field carries the same seconds value as its time field.
        item.AddFloatDataElement(cFieldSystemDate, systemSeconds, true);
        item.AddFloatDataElement(cFieldUtTime, utSeconds, true);
        item.AddFloatDataElement(cFieldUtDate, utSeconds, true);
        item.AddFloatDataElement(cFieldLocalTime, localSeconds, true);
        item.AddFloatDataElement(cFieldLocalDate, localSeconds, true);
        item.AddFloatDataElement(cFieldSystemTimeDelta, static_cast<double>(m_timeSync->GetSystemTimeOffset()) / 1000.0,
                                 true);
        item.AddIntegerDataElement(cFieldLocalTimeOffset, m_timeSync->GetTimezoneOffset(), true);
        m_bus->PublishData(std::move(item));
        // Stored only after the publish, so a throw anywhere above leaves the second unmarked and
        // the next run tries again.
        m_lastPublishedSecond = second;
    });
}

void CalcEngine::WindTask()
{
    RunGuarded("WindTask", [this] {
        DataItem item = NewItem();
        CalculatedWindData calculated;
        // Runs first on every tick, ahead of the three getters.
        m_windData->CalculateWindData(calculated);

        Angle apparentAngle;
        const bool haveApparent = m_windData->GetApparentWindAngle(apparentAngle);
        m_errorHandler->Error(eErrorAwaMissing, !haveApparent);
        if (haveApparent) {
            item.AddAngleDataElement(Control::cFieldApparentWindAngle, apparentAngle, true);
        }

        Angle trueAngle;
        const bool haveTrue = m_windData->GetTrueWindAngle(trueAngle);
        m_errorHandler->Error(eErrorTwaMissing, !haveTrue);
        if (haveTrue) {
            item.AddAngleDataElement(Control::cFieldTrueWindAngle, trueAngle, true);
            Angle heading;
            if (m_heading->GetHeading(heading)) {
                // Steer-to-TWA is the true wind angle plus the module's heading: 45 and 90 give
                // 135. A missing heading drops only this field.
                item.AddAngleDataElement(cFieldSteerToTwa, trueAngle + heading, true);
            }
        }

        double trueSpeed = cNaN;
        const bool haveTrueSpeed = m_windData->GetTrueWindSpeed(trueSpeed);
        m_errorHandler->Error(eErrorTwsMissing, !haveTrueSpeed);
        if (haveTrueSpeed) {
            item.AddFloatDataElement(Control::cFieldTrueWindSpeed, trueSpeed, true);
        }
        PublishIfAny(item);
    });
}

// 10 ms path.
void CalcEngine::PilotTask()
{
    // The step fills its item and computes the drive inside WithDrive. The drive field is added
    // afterwards, clamped and rounded by DriveOutput.
    const bool passed = RunGuarded("PilotTask", [this] {
        DataItem item = NewItem();
        // Read before the drive is taken, so the configuration test runs outside WithDrive.
        const bool configured = DriveUnit::DriveUnitConfigured(m_dataStore, m_errorHandler, m_bus);
        // The drive is neither replaced nor destroyed during the step.
        const double drive =
            m_driveManager->WithDrive([&](Drive* active) { return ControlStep(active, configured, item); });
        item.AddIntegerDataElement(cFieldPilotRudderDrive, DriveOutput(drive), true);
        m_bus->PublishData(std::move(item));
    });
    // A throw before the publish leaves the step's item unsent, and this separate item then
    // carries drive 0 on its own.
    if (!passed) {
        // Whatever the step got to, the drive unit must not keep driving.
        RunGuarded("PilotTask", [this] {
            DataItem item = NewItem();
            item.AddIntegerDataElement(cFieldPilotRudderDrive, 0, true);
            m_bus->PublishData(std::move(item));
        });
    }
}

// Under the drive manager's mutex and nothing else: any alarm below may
// disengage the pilot and run the pilot-state callbacks on this thread.
double CalcEngine::ControlStep(Drive* drive, bool configured, DataItem& item)
{
    // A null drive raises this alarm and is stopped at the gate below, before anything calls the
    // drive.
    m_errorHandler->Error(eErrorDriveTypeNotSet, drive == nullptr);
    // Read once: a change from another thread must not reach the dispatch or
    // the limit without having passed the validity test.
    const ePilotMode mode = PilotMode();
    const bool modeValid = ModeValid(mode);
    m_errorHandler->Error(eErrorPilotModeNotRecognised, !modeValid);
    const bool rudderConfigured = m_rudder->IsConfigurationValid();
    m_errorHandler->Error(eErrorRudderNotConfigured, !rudderConfigured);

    double rudder = cNaN;
    // A non-finite angle counts as missing: it must not reach the drive law.
    const bool haveRudder = m_dataStore->RetrieveFloatData(Control::cFieldRudderAngle, cPilotSenderAddress, rudder,
                                                           cRudderMaxAgeMs) &&
                            std::isfinite(rudder);
    // Every alarm in the gate is set or cleared on each tick before any test stops the step, so
    // several faults show together.
    m_errorHandler->Error(eErrorRudderMissing, !haveRudder);
    const bool heartbeatAlive = m_heartbeat->alive.load();
    m_errorHandler->Error(eErrorNoPhdHeartbeat, !heartbeatAlive);
    // Any failed condition gives zero drive and no demand field; PilotTask still adds the drive
    // field.
    if (!(configured && drive != nullptr && modeValid && rudderConfigured && haveRudder && heartbeatAlive)) {
        return 0.0;
    }

    const bool withinEndstops = m_rudder->RudderWithinEndstops(rudder);
    m_errorHandler->Error(eErrorRudderBeyondEndstops, !withinEndstops);
    // Being out of range only raises an alarm; only the endstop test stops the drive.
    m_errorHandler->Error(eErrorRudderOutOfRange, !m_rudder->RudderInRange(rudder));
    if (!withinEndstops) {
        return 0.0;
    }

    // Demand starts as the actual rudder, so holding the rudder where it is is the default.
    double demand = rudder;
    const bool commissioned = drive->IsCommissioned();
    m_errorHandler->Error(eErrorCommissioningNotCompleted, !commissioned);

    // Rudder timing runs the commissioning whether or not the drive is commissioned. The
    // commissioning may rewrite demand, and a drive without a commissioning object gives zero
    // output.
    if (mode == ePilotModeRudderTiming) {
        double output = 0.0;
        if (DocksideCommissioning* commissioning = drive->GetDocksideCommissioning()) {
            output = commissioning->RunDocksideCommissioning(rudder, demand);
        }
        item.AddFloatDataElement(cFieldPilotRudderDemand, demand, true);
        return output;
    }
    if (!commissioned) {
        // In any other mode, an uncommissioned drive publishes the rudder itself as the demand,
        // with drive 0.
        item.AddFloatDataElement(cFieldPilotRudderDemand, demand, true);
        return 0.0;
    }

    demand = ModeDemand(mode, rudder, drive, item);
    double output = 0.0;
    if (std::isfinite(demand)) {
        // The raw demand is published before LimitDemandRudder, so both the mode's demand and the
        // limited value appear.
        item.AddFloatDataElement(cFieldRawDemandRudder, demand, true);
        demand = m_rudder->LimitDemandRudder(demand, mode);
        output = drive->CalculateDrive(rudder, demand);
        // The drive rate is monitored only on ticks where a drive was computed.
        drive->MonitorDriveRate(m_dataStore, output);
    }
    // Published even when the mode's demand is NaN; the output then stays 0.
    item.AddFloatDataElement(cFieldPilotRudderDemand, demand, true);
    return output;
}

double CalcEngine::ModeDemand(ePilotMode mode, double rudder, Drive* drive, DataItem& item)
{
    switch (mode) {
    // Without a sea trial object, the rudder is held.
    case ePilotModeSeaTrial:
        if (SeaTrial* seaTrial = m_shipModel->GetSeaTrial()) {
            return seaTrial->RunSeaTrial(rudder, drive);
        }
        return rudder;
    case ePilotModeCompass:
    case ePilotModeTrueWind:
    case ePilotModeApparentWind:
        return HeadingModeDemand(mode, rudder, item);
    case ePilotModePowerSteer: {
        const double tiller = m_tillerManager->GetDemandRudder();
        // A NaN tiller demand holds the rudder instead of passing NaN on.
        return std::isfinite(tiller) ? tiller : rudder;
    }
    default:
        // Any other valid mode holds the rudder; RudderTiming never gets here, since ControlStep
        // handles it first.
        return rudder;
    }
}

// The controller runs only on a finite heading and a finite heading demand:
// one NaN would stay in its integral until the next engage. Without them the
// rudder is held where it is.
double CalcEngine::HeadingModeDemand(ePilotMode mode, double rudder, DataItem& item)
{
    const Angle demand = m_pilotController->GetDemand();
    const bool demandFinite = Finite(demand);
    if (mode == ePilotModeCompass && !demandFinite) {
        // In compass mode with no demand, this returns before the heading alarm below is updated.
        return rudder;
    }
    if (mode == ePilotModeCompass) {
        AddHeadingDemand(item, demand);
    }

    Angle heading;
    m_dataStore->RetrieveAngleData(Control::cFieldHeadingTrue, cPilotSenderAddress, heading, cHeadingMaxAgeMs);
    const bool headingFinite = Finite(heading);

    double result = rudder;
    if (headingFinite && demandFinite) {
        Angle headingDemand = demand;
        if (mode != ePilotModeCompass) {
            // In both wind modes, the controller's demand is published under the set-AWA field,
            // and the wind module turns it into a heading demand.
            item.AddAngleDataElement(cFieldSetAwa, demand, true);
            headingDemand = m_windData->CalculateHeadingDemand(heading, demand, mode);
            if (Finite(headingDemand)) {
                AddHeadingDemand(item, headingDemand);
            }
        }
        if (Finite(headingDemand)) {
            // A wind mode whose converted demand is NaN skips this, and the result stays the
            // rudder.
            result = m_pilotController->CalculateControllerOutput(heading, headingDemand);
        }
    }
    // Set from the stored heading with its age limit, cHeadingMaxAgeMs, alongside HeadingTask's
    // setting from the module's own reading.
    m_errorHandler->Error(eErrorHeadingMissing, !headingFinite);
    return result;
}

void CalcEngine::AddHeadingDemand(DataItem& item, const Angle& headingDemand)
{
    // Both forms of the demand go out: true as given, and magnetic through the variation
    // conversion.
    item.AddAngleDataElement(cFieldDemandHeadingTrue, headingDemand, false);
    item.AddAngleDataElement(cFieldDemandHeadingMagnetic, Variation::ConvertTrueToMagnetic(headingDemand), false);
}
