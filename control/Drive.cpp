/*
 * The shared part of every drive law. A subclass supplies the raw drive. ProcessRawDrive then
 * zeroes it when it is not finite or a severe alarm is pending, holds it at 0 through the dwell
 * after a stop or reversal, and multiplies it by the learned direction. PreviewDrive runs the same
 * dwell rule on a copy of the state and discards the copy. LoadConfig copies the deadbands, dwell
 * and monitor time-out into members under m_mutex and publishes the direction whenever the drive
 * is commissioned. MonitorDriveRate later checks the measured rudder rate against the output.
 */
#include "control/Drive.h"

#include "control/ControlIds.h"
#include "control/DocksideCommissioning.h"
#include "control/Rudder.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace {
constexpr double cDefaultDeadband = 1.0;
constexpr int cDefaultDwellTimeMs = 200;
constexpr int cDefaultRateMonitorTimeoutMs = 2000;
// Passed to RetrieveFloatData as the largest sample age MonitorDriveRate accepts.
constexpr int cRateReadMaxAgeMs = 5000;
// A rate whose magnitude is below this counts as a rudder that is not moving.
constexpr double cMinimumDriveRate = 0.5;

// A deadband the law can leave: finite and not negative.
double CheckedDeadband(double value, const char* key)
{
    // A NaN fails both tests. For example, -0.5 logs an error and gives 1.0.
    if (std::isfinite(value) && value >= 0.0) {
        return value;
    }
    EventLogger::Error("Invalid %s %f - using %.1f", key, value, cDefaultDeadband);
    return cDefaultDeadband;
}

int Sign(double value)
{
    // Bools subtract to -1, 0 or +1: -3.2 gives 0 - 1 = -1. A NaN makes both comparisons false and
    // gives 0.
    return (value > 0.0) - (value < 0.0);
}
}  // namespace

// m_stopTime starts equal to m_driveStartTime, which is declared and initialised first. ApplyDwell
// therefore outputs 0 for one dwell time after construction. Pilot-state registration waits for
// StartObserving.
Drive::Drive(Autopilot* autopilot, ConfigManager* config, ErrorHandler* errors, MessageQueue<DataItem>* bus,
             Rudder* rudder)
    : IDataItemObserver(bus),
      IPilotStateObserver(autopilot, DeferRegistration{}),
      m_config(config),
      m_errors(errors),
      m_rudder(rudder),
      m_driveStartTime(Clock::Steady()),
      m_stopTime(m_driveStartTime)
{
}

Drive::~Drive()
{
    StopObserving();
    // The commissioning object goes with the members, after the drive has left the bus and the pilot state.
}

void Drive::StartObserving()
{
    // Only config notices are subscribed; Update filters them again by config id.
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
    RegisterPilotStateObserver();
}

void Drive::StopObserving()
{
    Unsubscribe();
    UnregisterPilotStateObserver();
}

bool Drive::TextChanged(std::string& last, const std::string& text, bool initial)
{
    // initial forces a change, so the first load applies the stored values whatever was remembered
    // before.
    const bool changed = initial || text != last;
    last = text;
    return changed;
}

void Drive::LoadConfig(bool initial)
{
    // Serialises whole reloads. The settings are read before m_mutex is taken, so the 10 ms path
    // never waits on the config store.
    std::lock_guard<PriorityInheritanceMutex> load(m_loadMutex);
    const std::string commissionedText = m_config->GetStringValue(Section::cCommissioning, Key::cIsCommissioned);
    // The text is kept only for change detection; the bool is the value applied.
    const bool storedCommissioned = m_config->GetBoolValue(Section::cCommissioning, Key::cIsCommissioned);
    const double deadband =
        CheckedDeadband(m_config->GetDoubleValue(Section::cRudder, Key::cDeadband, cDefaultDeadband), "deadband");
    const double powerSteerDeadband = CheckedDeadband(
        m_config->GetDoubleValue(Section::cRudder, Key::cPowerSteerDeadband, cDefaultDeadband), "powersteerdeadband");
    int dwellTimeMs = m_config->GetIntValue(Section::cRudderSettings, Key::cDwellTime, cDefaultDwellTimeMs);
    // A dwell of 0 is allowed and turns the dwell off; only negative values fall back to the
    // default.
    if (dwellTimeMs < 0) {
        EventLogger::Error("Invalid dwelltime %d - using %d", dwellTimeMs, cDefaultDwellTimeMs);
        dwellTimeMs = cDefaultDwellTimeMs;
    }
    EventLogger::LogEvent("Found deadband %.2f for Compass and %.2f for Power Steer", deadband, powerSteerDeadband);
    const std::string directionText = m_config->GetStringValue(Section::cCommissioning, Key::cDriveDirection);
    const int storedDirection = m_config->GetIntValue(Section::cCommissioning, Key::cDriveDirection, 0);
    // Both texts are remembered whichever changed.
    const bool commissionedChanged = TextChanged(m_lastCommissionedText, commissionedText, initial);
    const bool directionChanged = TextChanged(m_lastDirectionText, directionText, initial);
    const int rateMonitorTimeoutMs =
        m_config->GetIntValue(Section::cRudderSettings, Key::cRudderMonitorTimeout, cDefaultRateMonitorTimeoutMs);

    bool directionRefused = false;
    bool commissioned;
    int direction;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        m_deadband = deadband;
        m_powerSteerDeadband = powerSteerDeadband;
        m_dwellTimeMs = dwellTimeMs;
        m_rateMonitorTimeoutMs = rateMonitorTimeoutMs;
        // On an unrelated rudder notice both texts are unchanged, so a commissioning state set in
        // memory is kept. For example, stored commissioned with direction 2 clears m_commissioned,
        // keeps the old direction and logs an error. Stored not-commissioned clears the flag and
        // leaves the direction as it was.
        if (commissionedChanged || directionChanged) {
            m_commissioned = storedCommissioned;
            // Every output is multiplied by the direction: anything but +1 or
            // -1 would scale the drive (x5 sends 500 %) or stop it.
            if (storedCommissioned && (storedDirection == 1 || storedDirection == -1)) {
                m_driveDirection = storedDirection;
            } else if (storedCommissioned) {
                m_commissioned = false;
                directionRefused = true;
            }
        }
        // Copied under the lock so that logging and publishing can happen after it is released.
        commissioned = m_commissioned;
        direction = m_driveDirection;
    }
    if (directionRefused) {
        EventLogger::Error("Invalid drivedirection %d - drive not commissioned", storedDirection);
    }
    // Published on every reload while commissioned, even when nothing changed.
    if (commissioned) {
        DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        item.AddIntegerDataElement(Control::cFieldDriveDirection, direction, false);
        m_messageQueue->PublishData(std::move(item));
    }
}

void Drive::Update(const DataItem& item)
{
    if (item.m_senderId != eSenderConfigNotice) {
        return;
    }
    if (item.m_configId == Control::cConfigRudder || item.m_configId == Control::cConfigCommissioning ||
        item.m_configId == eConfigAll) {
        LoadConfig(false);
    }
}

void Drive::PilotEngageCallback()
{
    // The callback fires on engage too; only a disengage resets the dwell.
    if (PilotEngaged()) {
        return;
    }
    // Every output is 0 for one dwell time after a disengage.
    const Clock::SteadyTime now = Clock::Steady();
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_previousOutput = 0.0;
    // With m_stopTime at now, ApplyDwell's first branch returns 0 until one dwell time has passed.
    m_stopTime = now;
}

double Drive::CalculateDrive(double actualRudder, double demandRudder)
{
    return ProcessRawDrive(CalculateDirectDrive(actualRudder, demandRudder));
}

double Drive::InhibitedRawDrive(double rawDrive) const
{
    if (!std::isfinite(rawDrive) || m_errors->SevereAlarmPending()) {
        return 0.0;
    }
    return rawDrive;
}

double Drive::ApplyDwell(DwellState& state, double rawDrive, Clock::SteadyTime now, int64_t dwellTimeMs,
                         bool& reversal)
{
    reversal = false;
    double output = rawDrive;
    // Example: dwell 200 ms and stop at t=1000. At t=1150 the output is 0; from t=1200 the raw
    // drive passes.
    if (now < state.stopTime + std::chrono::milliseconds(dwellTimeMs)) {
        output = 0.0;
    } else if (state.previousOutput * rawDrive < 0.0) {
        reversal = true;
        output = 0.0;
    } else if (rawDrive != 0.0 && state.previousOutput == 0.0) {
        // Marks where a run starts from rest; MonitorDriveRate times its time-out from here.
        state.driveStartTime = now;
    }
    // Only the step from nonzero to 0 moves the stop time, so a long run of zeros does not keep
    // extending the dwell.
    if (output == 0.0 && state.previousOutput != 0.0) {
        state.stopTime = now;
    }
    state.previousOutput = output;
    return output;
}

// 10 ms path.
double Drive::ProcessRawDrive(double rawDrive)
{
    const double raw = InhibitedRawDrive(rawDrive);
    const Clock::SteadyTime now = Clock::Steady();
    bool reversal = false;
    double result;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // The members are copied into a DwellState so that the static ApplyDwell can serve both
        // this path and PreviewDrive.
        DwellState state{m_previousOutput, m_driveStartTime, m_stopTime};
        const double output = ApplyDwell(state, raw, now, m_dwellTimeMs, reversal);
        m_previousOutput = state.previousOutput;
        m_driveStartTime = state.driveStartTime;
        m_stopTime = state.stopTime;
        // While the direction is still 0, every output is 0.
        result = output * m_driveDirection;
    }
    if (reversal) {
        m_rudder->ResetRudderRates();
    }
    return result;
}

double Drive::PreviewDrive(double actualRudder, double demandRudder) const
{
    const double raw = InhibitedRawDrive(PreviewDirectDrive(actualRudder, demandRudder));
    const Clock::SteadyTime now = Clock::Steady();
    bool reversal = false;
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    DwellState state{m_previousOutput, m_driveStartTime, m_stopTime};
    // The state copy and the reversal flag are discarded, so no member changes.
    return ApplyDwell(state, raw, now, m_dwellTimeMs, reversal) * m_driveDirection;
}

// 10 ms path.
void Drive::MonitorDriveRate(DataStore* dataStore, double driveOutput)
{
    const Clock::SteadyTime now = Clock::Steady();
    // While idle, the start time follows now, so the time-out counts only from when driving
    // resumes. Both alarms are cleared on every idle step.
    if (!PilotEngaged() || driveOutput == 0.0) {
        {
            std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
            m_driveStartTime = now;
            m_rateErrorLogged = false;
        }
        m_errors->Error(eErrorDriveRateSlow, false);
        m_errors->Error(eErrorDriveDirectionWrong, false);
        return;
    }
    Clock::SteadyTime driveStartTime;
    int64_t timeoutMs;
    int direction;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        driveStartTime = m_driveStartTime;
        timeoutMs = m_rateMonitorTimeoutMs;
        direction = m_driveDirection;
    }
    // Example: time-out 2000 ms and start at t=0. At t=1500 the check gives 0 >= -500 and returns;
    // at t=2500 it gives 0 >= 500, which is false, so the rate is checked.
    if (driveStartTime >= now - std::chrono::milliseconds(timeoutMs)) {
        return;
    }
    // Starts as NaN, so a rate that is never written still fails the finiteness test.
    double rate = NAN;
    const bool found = dataStore->RetrieveFloatData(Control::cFieldRudderDriveRate, cPilotSenderAddress, rate,
                                                    cRateReadMaxAgeMs);
    if (!found || !std::isfinite(rate) || std::fabs(rate) < cMinimumDriveRate) {
        bool log;
        {
            // Once per raise: the text carries the rate, so the log's repeat
            // suppression would not stop a line every 10 ms.
            std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
            log = !m_rateErrorLogged;
            // Reset only by the idle branch, so one log line is written per driving run.
            m_rateErrorLogged = true;
        }
        if (log) {
            EventLogger::LogEvent("Drive rate error. Expect %4.2f after %lums. Actual %4.2f", cMinimumDriveRate,
                                  static_cast<unsigned long>(timeoutMs), rate);
        }
        m_errors->Error(eErrorDriveRateSlow, true);
    } else if (Sign(direction * driveOutput) != Sign(rate)) {
        m_errors->Error(eErrorDriveDirectionWrong, true);
    }
}

void Drive::Reset()
{
    // The flag is cleared under m_mutex first; the commissioning object, which may be null, is
    // reset afterwards outside the lock.
    SetCommissioned(false);
    if (m_commissioning) {
        m_commissioning->Reset();
    }
}

double Drive::GetPreviousOutput() const
{
    return Guarded(m_previousOutput);
}

bool Drive::IsCommissioned() const
{
    return Guarded(m_commissioned);
}

void Drive::SetCommissioned(bool commissioned)
{
    SetGuarded(m_commissioned, commissioned);
}

int Drive::GetDriveDirection() const
{
    return Guarded(m_driveDirection);
}

void Drive::SetDriveDirection(int direction)
{
    SetGuarded(m_driveDirection, direction);
}

double Drive::GetDeadband() const
{
    return Guarded(m_deadband);
}

double Drive::GetPowerSteerDeadband() const
{
    return Guarded(m_powerSteerDeadband);
}

double Drive::GetDeadbandForMode(ePilotMode mode) const
{
    // Taking the lock once keeps the mode choice and the value read in step.
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return mode == ePilotModePowerSteer ? m_powerSteerDeadband : m_deadband;
}
