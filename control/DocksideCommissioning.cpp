/*
 * Runs the dockside commissioning state machine that every drive shares, with the drive-specific
 * steps supplied by subclasses. The constructor binds each state to a handler in a table and loads
 * any stored commissioning, then publishes the commissioned status. Each 10 ms tick in
 * RunDocksideCommissioning copies the state, entry time and generation under m_mutex, applies the
 * boat-speed guard and runs one step without the lock. It keeps the step's next state only if the
 * generation has not moved, and otherwise returns no drive. Finished runs queue their results to
 * the configuration and publish them on the bus, while engage, disengage and Reset restart or end
 * a run through m_run.
 */
#include "control/DocksideCommissioning.h"

#include "control/ControlIds.h"
#include "control/Drive.h"
#include "control/Rudder.h"
#include "core/Autopilot.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {
// Boat speed at or above this (for example 0.6 kn), read no older than cBoatSpeedMaxAgeMs, moves
// the run to Error and raises the boat-speed alarm.
constexpr double cMaximumBoatSpeedKn = 0.5;
constexpr int cBoatSpeedMaxAgeMs = 5000;
// A state that keeps returning itself for longer than this after its entry time is timed out into
// Error; the check runs only on ticks where the state did not change.
constexpr auto cStateTimeout = std::chrono::seconds(20);
constexpr double cCentreToleranceDeg = 5.0;
// Values of the rudder timing progress field: completion and error.
constexpr int cProgressCompleted = 101;
constexpr int cProgressError = 102;

// The remaining progress values: start, direction found, second starboard endstop reached, and
// final centring done.
constexpr int cProgressStarted = 0;
constexpr int cProgressDirection = 5;
constexpr int cDocksideCommissioningProgressSecondRate = 75;
constexpr int cProgressCentred = 100;
constexpr int cRateMaxAgeMs = 5000;
// The direction search raises the drive level by cDirectionSearchIncrement once more than this
// interval has passed since the last change.
constexpr auto cDirectionSearchInterval = std::chrono::milliseconds(1000);
constexpr double cDirectionSearchIncrement = 10.0;
// Below this rate (degrees per second) the rudder counts as stopped.
constexpr double cStoppedRate = 1.0;
// The targets lie inside the drive limits.
constexpr double cTargetFactor = 0.9;
}  // namespace

// m_referenceRudder starts as NaN, so Travel gives NaN and the direction test (NaN > 5) stays
// false until the Start step records a real angle.
DocksideCommissioning::DocksideCommissioning(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore,
                                             Drive* drive, ErrorHandler* errors, MessageQueue<DataItem>* bus,
                                             Rudder* rudder)
    : IPilotStateObserver(autopilot, DeferRegistration{}),
      m_config(config),
      m_dataStore(dataStore),
      m_drive(drive),
      m_errors(errors),
      m_bus(bus),
      m_rudder(rudder),
      m_referenceRudder(NAN)
{
    using Handler = eCommissioningState (DocksideCommissioning::*)(double, double&, double&);
    // One row per state except eCommissioningIdle; each row holds a member-function pointer to its
    // handler.
    const std::pair<eCommissioningState, Handler> rows[] = {
        {eCommissioningStart, &DocksideCommissioning::DocksideCommissioningStart},
        {eCommissioningDirection, &DocksideCommissioning::DocksideCommissioningDirection},
        {eCommissioningCentreInitial, &DocksideCommissioning::DocksideCommissioningCentreInitial},
        {eCommissioningMinRateStbd, &DocksideCommissioning::DocksideCommissioningMinRateStbd},
        {eCommissioningCentreSecond, &DocksideCommissioning::DocksideCommissioningCentreSecond},
        {eCommissioningMinRatePort, &DocksideCommissioning::DocksideCommissioningMinRatePort},
        {eCommissioningStbdEndstop, &DocksideCommissioning::DocksideCommissioningStbdEndstop},
        {eCommissioningPortEndstop, &DocksideCommissioning::DocksideCommissioningPortEndstop},
        {eCommissioningStbdPortMinRate, &DocksideCommissioning::DocksideCommissioningStbdPortMinRate},
        {eCommissioningPortRunOn, &DocksideCommissioning::DocksideCommissioningPortRunOn},
        {eCommissioningPortStbdMinRate, &DocksideCommissioning::DocksideCommissioningPortStbdMinRate},
        {eCommissioningStbdRunOn, &DocksideCommissioning::DocksideCommissioningStbdRunOn},
        {eCommissioningStbdPortMaxRate, &DocksideCommissioning::DocksideCommissioningStbdPortMaxRate},
        {eCommissioningPortStbdMaxRate, &DocksideCommissioning::DocksideCommissioningPortStbdMaxRate},
        {eCommissioningStbdEndstopSecond, &DocksideCommissioning::DocksideCommissioningStbdEndstopSecond},
        {eCommissioningCentreFinal, &DocksideCommissioning::DocksideCommissioningCentreFinal},
        {eCommissioningComplete, &DocksideCommissioning::DocksideCommissioningComplete},
        {eCommissioningError, &DocksideCommissioning::DocksideCommissioningError},
    };
    // Virtual handlers dispatch to the subclass once it is built.
    for (const auto& [state, handler] : rows) {
        // The init-capture copies the handler because a structured binding cannot be captured by
        // name in C++17.
        m_steps.emplace(state, [this, handler = handler](double rudder, double& demand, double& drive) {
            return (this->*handler)(rudder, demand, drive);
        });
    }

    // Built before the branch so that both outcomes publish exactly one item carrying the
    // commissioning status.
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    if (m_config->GetBoolValue(Section::cCommissioning, Key::cIsCommissioned)) {
        // The NaN defaults mean a missing key yields NaN rates, which are kept in memory and
        // published as they are.
        const double low = m_config->GetDoubleValue(Section::cCommissioning, Key::cLowDriveRate, NAN);
        const double high = m_config->GetDoubleValue(Section::cCommissioning, Key::cHighDriveRate, NAN);
        {
            // The rates and the state are written under m_mutex because the getters and the
            // callback read them from other threads.
            std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
            m_lowDriveRate = low;
            m_highDriveRate = high;
            m_run.state = eCommissioningComplete;
        }
        item.AddIntegerDataElement(Control::cFieldCommissioningStatus, 1, false);
        item.AddFloatDataElement(Control::cFieldLowDriveRate, low, false);
        item.AddFloatDataElement(Control::cFieldHighDriveRate, high, false);
    } else {
        item.AddIntegerDataElement(Control::cFieldCommissioningStatus, 0, false);
    }
    m_bus->PublishData(std::move(item));
}

DocksideCommissioning::~DocksideCommissioning()
{
    // Unregistering first stops any further engage callback from reaching a half-destroyed object
    // before the step table that captures this is emptied.
    StopObserving();
    m_steps.clear();
}

void DocksideCommissioning::StartObserving()
{
    RegisterPilotStateObserver();
    // Built while engaged in -2 (a drive replaced mid-run) counts as engaged.
    m_run.RecordEngaged(*this);
}

void DocksideCommissioning::StopObserving()
{
    UnregisterPilotStateObserver();
}

// 10 ms path.
double DocksideCommissioning::RunDocksideCommissioning(double rudder, double& demand)
{
    // Starts at 0 so every early return, and any step that leaves it alone, sends no drive.
    double drive = 0.0;
    eCommissioningState state;
    Clock::SteadyTime entryTime;
    uint64_t generation;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // Not engaged in -2 as the callback recorded it: no drive, and the demand is left
        // untouched.
        if (!m_run.engaged) {
            return 0.0;
        }
        state = m_run.state;
        entryTime = m_run.entryTime;
        generation = m_run.generation;
    }

    double boatSpeed = NAN;
    // The guard acts only on a successful, fresh read; a stale or missing speed, or NaN (which
    // fails the comparison), never trips it.
    if (m_dataStore->RetrieveFloatData(Control::cFieldBoatSpeed, cPilotSenderAddress, boatSpeed,
                                       cBoatSpeedMaxAgeMs) &&
        boatSpeed >= cMaximumBoatSpeedKn) {
        m_errors->Error(eErrorCommissioningBoatSpeed, true);
        const Clock::SteadyTime now = Clock::Steady();
        // A false return means a start, abort or reset changed the run meanwhile, so this tick
        // gives no drive.
        if (!m_run.StoreIfUnchanged(generation, eCommissioningError, &now)) {
            return 0.0;
        }
        // The Error step runs in this same tick.
        state = eCommissioningError;
        entryTime = now;
        // Advances the local generation by one so the later generation checks match this tick's
        // own store rather than treat it as an outside change.
        ++generation;
    }

    // A state with no row, such as eCommissioningIdle, raises the unexpected-state alarm and ends
    // the run in Error.
    const auto step = m_steps.find(state);
    if (step == m_steps.end()) {
        m_errors->Error(eErrorCommissioningUnexpected, true);
        EventLogger::LogEvent("Error: Dockside Commissioning invalid state - Aborting");
        const Clock::SteadyTime now = Clock::Steady();
        m_run.StoreIfUnchanged(generation, eCommissioningError, &now);
        return 0.0;
    }

    // The step runs without m_mutex, so a mode change it makes can run the engage callback, which
    // takes the mutex, on this thread.
    const eCommissioningState next = step->second(rudder, demand, drive);
    const Clock::SteadyTime now = Clock::Steady();
    if (next != state) {
        if (!m_run.StoreIfUnchanged(generation, next, &now)) {
            // A start, abort or reset came during the step: its drive belongs to a state that is over.
            return 0.0;
        }
        // The angle at every state change becomes the reference from which the next state measures
        // its travel.
        m_referenceRudder = rudder;
        return drive;
    }
    {
        // The state is unchanged, but an abort during the step still voids its drive.
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        if (m_run.generation != generation) {
            return 0.0;
        }
    }
    // For example, a state entered at t and still current at t + 20.01 s is timed out; this tick's
    // drive is still returned.
    if (now - entryTime > cStateTimeout) {
        m_errors->Error(eErrorCommissioningTimedOut, true);
        EventLogger::LogEvent("Error: Dockside Commissioning timed out");
        // The entry time is not renewed.
        m_run.StoreIfUnchanged(generation, eCommissioningError, nullptr);
    }
    return drive;
}

void DocksideCommissioning::PilotEngageCallback()
{
    // Every engagement in -2 starts from the beginning, also for a commissioned drive.
    const auto change = m_run.PilotEngageChanged(*this);
    // A disengage in -2 during a run publishes progress 102 and switches to Power Steer.
    if (change.aborted) {
        EventLogger::LogEvent("Error: Pilot disengaged during Dockside Commissioning");
        ErrorActions();
    }
    // On any disengage the four commissioning alarms are cleared so that none outlives the run
    // that raised it.
    if (!change.engaged) {
        m_errors->Error(eErrorCommissioningRateRead, false);
        m_errors->Error(eErrorCommissioningTimedOut, false);
        m_errors->Error(eErrorCommissioningBoatSpeed, false);
        m_errors->Error(eErrorCommissioningUnexpected, false);
    }
}

void DocksideCommissioning::ErrorActions()
{
    EventLogger::LogEvent("Dockside Commissioning Error");
    PublishProgress(cProgressError);
    m_autopilot->ChangeMode(ePilotModePowerSteer);
}

// Returns itself, so the run stays in Error until an engage in -2 starts it again.
eCommissioningState DocksideCommissioning::DocksideCommissioningError(double, double&, double&)
{
    ErrorActions();
    return eCommissioningError;
}

eCommissioningState DocksideCommissioning::DocksideCommissioningComplete(double, double&, double&)
{
    EventLogger::LogEvent("Dockside Commissioning Completed Succesfully");
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddIntegerDataElement(Control::cFieldRudderTimingProgress, cProgressCompleted, false);

    // The drive is marked commissioned before the rates are read together under the lock and
    // queued as text.
    m_drive->SetCommissioned(true);
    double high;
    double low;
    GetDriveRates(high, low);
    const int direction = m_drive->GetDriveDirection();
    QueueResult(Key::cIsCommissioned, "true");
    QueueResult(Key::cLowDriveRate, FixedText(low));
    QueueResult(Key::cHighDriveRate, FixedText(high));
    QueueResult(Key::cDriveDirection, std::to_string(direction));

    item.AddIntegerDataElement(Control::cFieldCommissioningStatus, 1, false);
    item.AddIntegerDataElement(Control::cFieldDriveDirection, direction, false);
    item.AddFloatDataElement(Control::cFieldLowDriveRate, low, false);
    item.AddFloatDataElement(Control::cFieldHighDriveRate, high, false);
    m_bus->PublishData(std::move(item));

    // Power Steer disengages.
    m_autopilot->ChangeMode(ePilotModePowerSteer);
    // Stays in Complete; the switch to Power Steer normally ends the ticks.
    return eCommissioningComplete;
}

// The steps shared by both kinds of drive.

eCommissioningState DocksideCommissioning::DocksideCommissioningStart(double rudder, double&, double& drive)
{
    // Waits without drive until the rudder angle is a number, because everything after is measured
    // from it.
    drive = 0.0;
    if (!std::isfinite(rudder)) {
        return eCommissioningStart;
    }
    m_referenceRudder = rudder;
    // The subclass sets the starting level of the search, and the level time makes the first
    // increase wait a full interval.
    m_driveLevel = InitialDriveRate();
    m_levelTime = Clock::Steady();
    EventLogger::LogEvent("Initialised Dockside Commissioning with rudder at %4.2f", rudder);
    EventLogger::LogEvent("Drive set to %4.2f%%", m_driveLevel);
    PublishProgress(cProgressStarted);
    return eCommissioningDirection;
}

eCommissioningState DocksideCommissioning::DocksideCommissioningDirection(double rudder, double& demand,
                                                                          double& drive)
{
    demand = 0.0;
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningDirection, drive);
    }
    // For example, reference 2.0 and rudder 7.5 give travel 5.5 and direction +1; a rudder at -3.1
    // gives travel 5.1 and direction -1.
    if (Travel(rudder) > cSearchTravelDeg) {
        const int direction = rudder > m_referenceRudder ? 1 : -1;
        m_drive->SetDriveDirection(direction);
        EventLogger::LogEvent("Found drive direction %d", direction);
        // The search drove the motor, which the drive took for a rudder
        // drive; ending its record with this tick's real 0 starts the dwell
        // here, so a motor reversal in the next step waits for it.
        m_drive->ProcessRawDrive(0.0);
        drive = 0.0;
        PublishProgress(cProgressDirection);
        return eCommissioningCentreInitial;
    }
    // Raises the level at most once a second, then passes it through the drive so its dwell and
    // inhibit take effect.
    IncreaseDriveLevel(cDirectionSearchInterval, cDirectionSearchIncrement);
    m_drive->ProcessRawDrive(m_driveLevel);
    // The direction is not known yet (0 on a first run), so the level goes
    // out as the motor drive itself, but only when the severe-alarm inhibit
    // and the dwell let it through.
    drive = m_drive->GetPreviousOutput() != 0.0 ? m_driveLevel : 0.0;
    return eCommissioningDirection;
}

eCommissioningState DocksideCommissioning::DocksideCommissioningStbdRunOn(double rudder, double& demand,
                                                                          double& drive)
{
    // The demand shows the starboard target while the rudder coasts; this step sends no drive.
    demand = StbdTarget();
    return MeasureRunOn(rudder, drive, 1, "StbdRunOn No Velocity", eCommissioningStbdRunOn,
                        eCommissioningStbdPortMinRate);
}

eCommissioningState DocksideCommissioning::DocksideCommissioningPortRunOn(double rudder, double& demand,
                                                                          double& drive)
{
    demand = PortTarget();
    return MeasureRunOn(rudder, drive, -1, "PortRunOn No Velocity", eCommissioningPortRunOn,
                        eCommissioningPortStbdMinRate);
}

eCommissioningState DocksideCommissioning::MeasureRunOn(double rudder, double& drive, int sign,
                                                        const char* failureText, eCommissioningState here,
                                                        eCommissioningState next)
{
    // No drive while measuring, so the travel recorded is coasting alone.
    drive = 0.0;
    if (!std::isfinite(rudder)) {
        return here;
    }
    double rate;
    if (!ReadRudderRate(rate, failureText)) {
        return Fail(drive);
    }
    // Signed: below 1 degree per second in the direction it was moving.
    if (sign * rate < cStoppedRate) {
        const double travel = Travel(rudder);
        // Keeps the larger run-on of the two sides measured so far.
        m_runOn = std::max(m_runOn, travel);
        EventLogger::LogEvent("Detected run-on of %4.2f deg to %s", travel, sign > 0 ? "Stbd" : "Port");
        return next;
    }
    return here;
}

eCommissioningState DocksideCommissioning::DocksideCommissioningCentreFinal(double rudder, double& demand,
                                                                            double& drive)
{
    demand = 0.0;
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningCentreFinal, drive);
    }
    // Drives by the law towards 0 degrees, and the processed output goes out as this tick's drive.
    const double lawOutput = m_drive->CalculateDirectDrive(rudder, 0.0);
    drive = m_drive->ProcessRawDrive(lawOutput);
    // The law's own answer: a zero of the dwell or a severe alarm is not the centre.
    const eCommissioningState next =
        DriveCentre(rudder, lawOutput, eCommissioningCentreFinal, eCommissioningComplete);
    if (next != eCommissioningCentreFinal) {
        // Published once, when the final centring succeeds.
        PublishProgress(cProgressCentred);
    }
    return next;
}

// Variable drives never come here; an on/off drive measures its second rate in its own version.
eCommissioningState DocksideCommissioning::DocksideCommissioningStbdEndstopSecond(double rudder, double& demand,
                                                                                  double& drive)
{
    demand = StbdTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningStbdEndstopSecond, drive);
    }
    // Progress 75 marks arrival at the second starboard target before the final centring.
    if (DriveByLawTo(rudder, demand, drive)) {
        PublishProgress(cDocksideCommissioningProgressSecondRate);
        return eCommissioningCentreFinal;
    }
    return eCommissioningStbdEndstopSecond;
}

// Helpers of the steps.

eCommissioningState DocksideCommissioning::WithoutDrive(eCommissioningState state, double& drive)
{
    drive = 0.0;
    return state;
}

eCommissioningState DocksideCommissioning::PassOn(double rudder, eCommissioningState here,
                                                  eCommissioningState next, double& drive)
{
    // Without a finite angle the state is held, so the reference stored at the change is never
    // NaN.
    return WithoutDrive(std::isfinite(rudder) ? next : here, drive);
}

eCommissioningState DocksideCommissioning::StopWithoutRudder(eCommissioningState here, double& drive)
{
    // Tells the drive a 0 was sent so that its own record of the output matches the stopped motor.
    m_drive->ProcessRawDrive(0.0);
    return WithoutDrive(here, drive);
}

eCommissioningState DocksideCommissioning::Fail(double& drive)
{
    return WithoutDrive(eCommissioningError, drive);
}

bool DocksideCommissioning::ReadRudderRate(double& rate, const char* failureText)
{
    // A failed read leaves rate as NaN rather than a stale value.
    rate = NAN;
    if (m_dataStore->RetrieveFloatData(Control::cFieldRudderDriveRate, cPilotSenderAddress, rate,
                                       cRateMaxAgeMs) &&
        std::isfinite(rate)) {
        return true;
    }
    m_errors->Error(eErrorCommissioningRateRead, true);
    EventLogger::Error("%s", failureText);
    return false;
}

void DocksideCommissioning::IncreaseDriveLevel(std::chrono::milliseconds interval, double increment)
{
    const Clock::SteadyTime now = Clock::Steady();
    // The strict test means a 1000 ms interval needs slightly more than a second; raising stops
    // once the level reaches 100 or more.
    if (now > m_levelTime + interval && m_driveLevel < cFullDrive) {
        m_driveLevel += increment;
        m_levelTime = now;
        EventLogger::Debug("Increased drive to %4.2f%%", m_driveLevel);
    }
}

double DocksideCommissioning::Travel(double rudder) const
{
    // Absolute value, so the direction of travel is not recorded.
    return std::fabs(rudder - m_referenceRudder);
}

double DocksideCommissioning::StbdTarget() const
{
    // For example, a starboard limit of 30 gives a target of 27, and a port limit of -30 gives
    // -27.
    return cTargetFactor * m_rudder->GetStbdDriveLimit();
}

double DocksideCommissioning::PortTarget() const
{
    return cTargetFactor * m_rudder->GetPortDriveLimit();
}

double DocksideCommissioning::Deadband() const
{
    return m_drive->GetDeadbandForMode(PilotMode());
}

bool DocksideCommissioning::DriveByLawTo(double rudder, double target, double& drive)
{
    const double lawOutput = m_drive->CalculateDirectDrive(rudder, target);
    drive = m_drive->ProcessRawDrive(lawOutput);
    // For example, target 27 with the law giving 0 at rudder 26 arrives, while a rudder of 0 makes
    // the product 0 and does not.
    return lawOutput == 0.0 && rudder * target > 0.0;
}

void DocksideCommissioning::SetDriveRates(double high, double low)
{
    // Both are written under one lock so GetDriveRates never sees one old and one new.
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_highDriveRate = high;
    m_lowDriveRate = low;
}

eCommissioningState DocksideCommissioning::DriveCentre(double rudder, double drive, eCommissioningState stay,
                                                       eCommissioningState next)
{
    // The drive passed in must be the law's own output; on success the reference and the search
    // level restart for the next state.
    if (drive == 0.0 && std::fabs(rudder) < cCentreToleranceDeg) {
        EventLogger::LogEvent("Rudder returned to Centre");
        m_referenceRudder = rudder;
        m_driveLevel = InitialDriveRate();
        m_levelTime = Clock::Steady();
        return next;
    }
    return stay;
}

void DocksideCommissioning::Reset()
{
    EventLogger::LogEvent("Dockside commissioning reset");
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // Bumping the generation makes any tick already in progress discard its result and return
        // no drive.
        m_run.state = eCommissioningIdle;
        ++m_run.generation;
    }
    // Only the commissioned flag is queued; the published rates read 0, while the rates in memory
    // are left as they were.
    QueueResult(Key::cIsCommissioned, "false");
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddIntegerDataElement(Control::cFieldCommissioningStatus, 0, false);
    item.AddIntegerDataElement(Control::cFieldDriveDirection, 0, false);
    item.AddFloatDataElement(Control::cFieldLowDriveRate, 0.0, false);
    item.AddFloatDataElement(Control::cFieldHighDriveRate, 0.0, false);
    m_bus->PublishData(std::move(item));
}

void DocksideCommissioning::SetMaximumDriveRate(double degreesPerSecond)
{
    StoreRate(m_highDriveRate, Key::cHighDriveRate, Control::cFieldHighDriveRate, degreesPerSecond);
}

void DocksideCommissioning::SetMinimumDriveRate(double degreesPerSecond)
{
    StoreRate(m_lowDriveRate, Key::cLowDriveRate, Control::cFieldLowDriveRate, degreesPerSecond);
}

void DocksideCommissioning::StoreRate(double& rate, const std::string& key, eFieldId field, double degreesPerSecond)
{
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // rate refers to one of the two guarded members, so only the write itself sits under the
        // lock and the queueing and publishing happen outside it.
        rate = degreesPerSecond;
    }
    QueueResult(key, FixedText(degreesPerSecond));
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddFloatDataElement(field, degreesPerSecond, false);
    m_bus->PublishData(std::move(item));
}

double DocksideCommissioning::GetMaximumDriveRate() const
{
    // The getters lock because the rates are also written from the bus thread.
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_highDriveRate;
}

double DocksideCommissioning::GetMinimumDriveRate() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_lowDriveRate;
}

void DocksideCommissioning::GetDriveRates(double& high, double& low) const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    high = m_highDriveRate;
    low = m_lowDriveRate;
}

eCommissioningState DocksideCommissioning::GetState() const
{
    // The state may change under the tick or the callback, so it is read under the lock.
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_run.state;
}

void DocksideCommissioning::PublishProgress(int progress)
{
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddIntegerDataElement(Control::cFieldRudderTimingProgress, progress, false);
    m_bus->PublishData(std::move(item));
}

std::string DocksideCommissioning::FixedText(double value)
{
    char text[64];
    // "%f" gives six decimals, for example 2.5 becomes "2.500000".
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

void DocksideCommissioning::QueueResult(const std::string& key, const std::string& value)
{
    // Each result is queued for the database under section "commissioning" with area eConfigNone
    // rather than written at once.
    m_config->QueueDatabaseUpdate(Section::cCommissioning, key, value, eConfigNone);
}
