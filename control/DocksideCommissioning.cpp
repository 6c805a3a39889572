#include "control/DocksideCommissioning.h"

#include "control/ControlIds.h"
#include "control/Drive.h"
#include "core/Autopilot.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {
constexpr double cMaximumBoatSpeedKn = 0.5;
constexpr int cBoatSpeedMaxAgeMs = 5000;
constexpr auto cStateTimeout = std::chrono::seconds(20);
constexpr double cCentreToleranceDeg = 5.0;
constexpr int cProgressCompleted = 101;
constexpr int cProgressError = 102;
}  // namespace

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
      m_referenceRudder(NAN),
      m_stateEntryTime(Clock::Steady())
{
    using Handler = eCommissioningState (DocksideCommissioning::*)(double, double&, double&);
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
        m_steps.emplace(state, [this, handler = handler](double rudder, double& demand, double& drive) {
            return (this->*handler)(rudder, demand, drive);
        });
    }

    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    if (m_config->GetBoolValue(Section::cCommissioning, Key::cIsCommissioned)) {
        const double low = m_config->GetDoubleValue(Section::cCommissioning, Key::cLowDriveRate, NAN);
        const double high = m_config->GetDoubleValue(Section::cCommissioning, Key::cHighDriveRate, NAN);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lowDriveRate = low;
            m_highDriveRate = high;
            m_state = eCommissioningComplete;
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
    StopObserving();
    m_steps.clear();
}

void DocksideCommissioning::StartObserving()
{
    RegisterPilotStateObserver();
    // Built while engaged in -2 (a drive replaced mid-run) counts as engaged.
    // The flag is read under m_mutex, as the callback reads it, so the later
    // reading always wins.
    const ePilotMode mode = PilotMode();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engaged = PilotEngaged() && mode == ePilotModeRudderTiming;
}

void DocksideCommissioning::StopObserving()
{
    UnregisterPilotStateObserver();
}

// 10 ms path.
double DocksideCommissioning::RunDocksideCommissioning(double rudder, double& demand)
{
    double drive = 0.0;
    eCommissioningState state;
    Clock::SteadyTime entryTime;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_engaged) {
            return 0.0;
        }
        state = m_state;
        entryTime = m_stateEntryTime;
        generation = m_stateGeneration;
    }

    double boatSpeed = NAN;
    if (m_dataStore->RetrieveFloatData(Control::cFieldBoatSpeed, cPilotSenderAddress, boatSpeed,
                                       cBoatSpeedMaxAgeMs) &&
        boatSpeed >= cMaximumBoatSpeedKn) {
        m_errors->Error(eErrorCommissioningBoatSpeed, true);
        const Clock::SteadyTime now = Clock::Steady();
        if (!StoreStateIfUnchanged(generation, eCommissioningError, &now)) {
            return 0.0;
        }
        // The Error step runs in this same tick.
        state = eCommissioningError;
        entryTime = now;
        ++generation;
    }

    const auto step = m_steps.find(state);
    if (step == m_steps.end()) {
        m_errors->Error(eErrorCommissioningUnexpected, true);
        EventLogger::LogEvent("Error: Dockside Commissioning invalid state - Aborting");
        const Clock::SteadyTime now = Clock::Steady();
        StoreStateIfUnchanged(generation, eCommissioningError, &now);
        return 0.0;
    }

    const eCommissioningState next = step->second(rudder, demand, drive);
    const Clock::SteadyTime now = Clock::Steady();
    if (next != state) {
        if (!StoreStateIfUnchanged(generation, next, &now)) {
            // A start, abort or reset came during the step: its drive belongs to a state that is over.
            return 0.0;
        }
        m_referenceRudder = rudder;
        return drive;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stateGeneration != generation) {
            return 0.0;
        }
    }
    if (now - entryTime > cStateTimeout) {
        m_errors->Error(eErrorCommissioningTimedOut, true);
        EventLogger::LogEvent("Error: Dockside Commissioning timed out");
        // The entry time is not renewed.
        StoreStateIfUnchanged(generation, eCommissioningError, nullptr);
    }
    return drive;
}

bool DocksideCommissioning::StoreStateIfUnchanged(uint64_t generation, eCommissioningState state,
                                                  const Clock::SteadyTime* entryTime)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stateGeneration != generation) {
        return false;
    }
    m_state = state;
    if (entryTime != nullptr) {
        m_stateEntryTime = *entryTime;
    }
    ++m_stateGeneration;
    return true;
}

void DocksideCommissioning::PilotEngageCallback()
{
    const ePilotMode mode = PilotMode();
    const Clock::SteadyTime now = Clock::Steady();
    bool engaged;
    bool abort = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        engaged = PilotEngaged();
        // Every mode change disengages first, so this holds until the next callback.
        m_engaged = engaged && mode == ePilotModeRudderTiming;
        if (mode == ePilotModeRudderTiming) {
            if (engaged) {
                // Every engagement in -2 starts from the beginning, also for a commissioned drive.
                m_state = eCommissioningStart;
                m_stateEntryTime = now;
                ++m_stateGeneration;
            } else if (m_state != eCommissioningIdle && m_state != eCommissioningComplete) {
                m_state = eCommissioningError;
                ++m_stateGeneration;
                abort = true;
            }
        }
    }
    if (abort) {
        EventLogger::LogEvent("Error: Pilot disengaged during Dockside Commissioning");
        ErrorActions();
    }
    if (!engaged) {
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
    return eCommissioningComplete;
}

eCommissioningState DocksideCommissioning::HoldState(eCommissioningState state, double& drive)
{
    drive = 0.0;
    return state;
}

eCommissioningState DocksideCommissioning::DocksideCommissioningStart(double, double&, double& drive)
{
    return HoldState(eCommissioningStart, drive);
}

eCommissioningState DocksideCommissioning::DocksideCommissioningDirection(double, double&, double& drive)
{
    return HoldState(eCommissioningDirection, drive);
}

eCommissioningState DocksideCommissioning::DocksideCommissioningStbdRunOn(double, double&, double& drive)
{
    return HoldState(eCommissioningStbdRunOn, drive);
}

eCommissioningState DocksideCommissioning::DocksideCommissioningPortRunOn(double, double&, double& drive)
{
    return HoldState(eCommissioningPortRunOn, drive);
}

eCommissioningState DocksideCommissioning::DocksideCommissioningCentreFinal(double, double&, double& drive)
{
    return HoldState(eCommissioningCentreFinal, drive);
}

eCommissioningState DocksideCommissioning::DocksideCommissioningStbdEndstopSecond(double, double&, double& drive)
{
    return HoldState(eCommissioningStbdEndstopSecond, drive);
}

eCommissioningState DocksideCommissioning::DriveCentre(double rudder, double drive, eCommissioningState stay,
                                                       eCommissioningState next)
{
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
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = eCommissioningIdle;
        ++m_stateGeneration;
    }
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
        std::lock_guard<std::mutex> lock(m_mutex);
        rate = degreesPerSecond;
    }
    QueueResult(key, FixedText(degreesPerSecond));
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddFloatDataElement(field, degreesPerSecond, false);
    m_bus->PublishData(std::move(item));
}

double DocksideCommissioning::GetMaximumDriveRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_highDriveRate;
}

double DocksideCommissioning::GetMinimumDriveRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lowDriveRate;
}

void DocksideCommissioning::GetDriveRates(double& high, double& low) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    high = m_highDriveRate;
    low = m_lowDriveRate;
}

eCommissioningState DocksideCommissioning::GetState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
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
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

void DocksideCommissioning::QueueResult(const std::string& key, const std::string& value)
{
    m_config->QueueDatabaseUpdate(Section::cCommissioning, key, value, eConfigNone);
}
