/*
 * Runs the sea trial as a state machine that RunSeaTrial ticks on the pilot task. After a settle
 * delay it demands the turn rudder, waits for the rate of turn to settle and holds for 15 s, then
 * centres the rudder, settles and holds again, and finally fits the ship model from the samples
 * recorded over the turn hold. The constructor maps each state to a member handler. RunSeaTrial
 * copies the run under m_mutex, calls the handler without the lock, and commits any state change
 * through StoreIfUnchanged, so an engage, disengage or Reset that moved the generation on wins.
 * Progress and yaw acceleration are published on the bus.
 */
#include "control/SeaTrial.h"

#include "control/ControlIds.h"
#include "control/Drive.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

namespace {
// At 100 samples per second, each boxcar averages the last second.
constexpr std::size_t cFilterLength = 100;
// A state unchanged for longer than this fails the trial, counted from the run's entry time.
constexpr auto cSeaTrialStateTimeout = std::chrono::seconds(60);
constexpr auto cSettleTime = std::chrono::seconds(5);
constexpr unsigned cHoldSeconds = 15;
constexpr auto cHoldTime = std::chrono::seconds(cHoldSeconds);
// A rate of turn older than this, or none at all, fails the trial.
constexpr int cRateOfTurnMaxAgeMs = 150;
// Turns the per-sample slope of the rate of turn into degrees per second squared.
constexpr double cSamplesPerSecond = 100.0;

// Holding adds the whole seconds elapsed to its first value, capped at its last: 35 to 50 for the
// turn hold, 85 to 100 for the centre hold. The values 101 and 102 mark completion and error.
constexpr int cProgressReset = 0;
constexpr int cProgressTurn = 10;
constexpr int cProgressStabilise = 25;
constexpr int cProgressHold = 35;
constexpr int cProgressHoldEnd = 50;
constexpr int cProgressCentreStabilise = 60;
constexpr int cProgressCentreHoldStart = 70;
constexpr int cProgressCentreHold = 85;
constexpr int cProgressCentreHoldEnd = 100;
constexpr int cSeaTrialProgressCompleted = 101;
constexpr int cSeaTrialProgressError = 102;

bool Running(eSeaTrialState state)
{
    // Samples are recorded only while the state lies in this range.
    return state >= eSeaTrialStart && state <= eSeaTrialCentreHold;
}

// Mean of samples [start, end); the caller has checked the bounds.
double WindowMean(const std::vector<double>& samples, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i) {
        sum += samples[static_cast<std::size_t>(i)];
    }
    // Example: samples 2, 4 and 6 over [0, 3) give 12 / 3 = 4.
    return sum / static_cast<double>(end - start);
}

bool WindowValid(int start, int end, std::size_t size)
{
    // MarkLastSamples gives -1 when no samples exist, which the first test rejects; end > start
    // needs at least one sample in the window.
    return start >= 0 && end > start && static_cast<std::size_t>(end) <= size;
}
}  // namespace

SeaTrial::SeaTrial(Autopilot* autopilot, DataStore* dataStore, ErrorHandler* errors, MessageQueue<DataItem>* bus,
                   Rudder* rudder, ShipModel* shipModel)
    : IPilotStateObserver(autopilot, DeferRegistration{}),
      m_dataStore(dataStore),
      m_errors(errors),
      m_bus(bus),
      m_rudder(rudder),
      m_shipModel(shipModel),
      m_rateOfTurnFilter(std::make_unique<BoxCarFilter<double>>(cFilterLength)),
      m_accelerationFilter(std::make_unique<BoxCarFilter<double>>(cFilterLength))
{
    // A trial appends on the tick; room for the longest keeps the 10 ms path free of reallocation.
    m_rateOfTurnSamples.reserve(cMaximumSamples);
    m_rudderSamples.reserve(cMaximumSamples);

    using Member = eSeaTrialState (SeaTrial::*)(double, double&, Drive*);
    // Each state maps to the handler that runs while the trial is in it.
    const std::pair<eSeaTrialState, Member> rows[] = {
        {eSeaTrialStart, &SeaTrial::SeaTrialStart},
        {eSeaTrialTurn, &SeaTrial::SeaTrialTurn},
        {eSeaTrialStabilise, &SeaTrial::SeaTrialStabilise},
        {eSeaTrialHold, &SeaTrial::SeaTrialHold},
        {eSeaTrialCentreTurn, &SeaTrial::SeaTrialCentreTurn},
        {eSeaTrialCentreStabilise, &SeaTrial::SeaTrialCentreStabilise},
        {eSeaTrialCentreHold, &SeaTrial::SeaTrialCentreHold},
        {eSeaTrialComplete, &SeaTrial::SeaTrialComplete},
        {eSeaTrialError, &SeaTrial::SeaTrialError},
    };
    for (const auto& [state, member] : rows) {
        // Capturing with member = member is needed because a structured binding cannot be captured
        // directly before C++20.
        m_handlers.emplace(state, [this, member = member](double rudderAngle, double& demand, Drive* drive) {
            return (this->*member)(rudderAngle, demand, drive);
        });
    }

    // Registers only once the handlers exist; RecordEngaged then lets a trial built while the
    // pilot is already engaged in the trial mode run.
    RegisterPilotStateObserver();
    m_run.RecordEngaged(*this);
}

SeaTrial::~SeaTrial()
{
    UnregisterPilotStateObserver();
}

// 10 ms path. Appending a sample allocates only beyond cMaximumSamples (a
// trial engaged again without Reset appends to the last one).
double SeaTrial::RunSeaTrial(double rudderAngle, Drive* drive)
{
    if (drive == nullptr) {
        // Without a drive, and below while not engaged in the trial mode, the rudder angle passes
        // through as the demand.
        return rudderAngle;
    }
    eSeaTrialState state;
    Clock::SteadyTime startTime;
    uint64_t generation;
    double turnRudderAngle;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        if (!m_run.engaged) {
            return rudderAngle;
        }
        state = m_run.state;
        startTime = m_run.entryTime;
        generation = m_run.generation;
        turnRudderAngle = m_turnRudderAngle;
    }

    if (!std::isfinite(turnRudderAngle)) {
        // Raised on every tick while Reset has not set a finite turn rudder.
        m_errors->Error(eErrorSeaTrialNoRudderLimit, true);
        return rudderAngle;
    }

    const auto handler = m_handlers.find(state);
    if (handler == m_handlers.end()) {
        // The error is stored only if nothing else wrote the state since the copy, so the alarm is
        // raised once.
        if (m_run.StoreIfUnchanged(generation, eSeaTrialError, nullptr)) {
            m_errors->Error(eErrorSeaTrialUnexpected, true);
        }
        return rudderAngle;
    }

    // Without the lock: a handler may change the pilot mode, which calls back into PilotEngageCallback.
    double demand = rudderAngle;
    const eSeaTrialState next = handler->second(rudderAngle, demand, drive);
    const Clock::SteadyTime now = Clock::Steady();
    if (next == state) {
        // Example: a turn that never comes on the same side as the demand fails 60 s after the
        // turn state was entered.
        if (now - startTime > cSeaTrialStateTimeout) {
            if (m_run.StoreIfUnchanged(generation, eSeaTrialError, nullptr)) {
                m_errors->Error(eErrorSeaTrialTimedOut, true);
            }
            return demand;
        }
    } else {
        // Taken before the change, so the next state's first TurnSettled compares against the mean
        // at entry.
        m_previousMeanRateOfTurn = m_rateOfTurnFilter->Mean();
        if (!m_run.StoreIfUnchanged(generation, next, &now)) {
            // Another writer (engage, disengage or Reset) came first; its state stands, and no
            // sample is recorded.
            return demand;
        }
        // Follows the increment made by the successful store, so the sample check below still
        // matches.
        ++generation;
        state = next;
    }
    // No samples are recorded once the trial enters a state outside the running range.
    if (!Running(state)) {
        return demand;
    }

    double rateOfTurn = NAN;
    const bool found =
        m_dataStore->RetrieveFloatData(Control::cFieldRateOfTurn, cPilotSenderAddress, rateOfTurn, cRateOfTurnMaxAgeMs);
    // A rate that is not a number would poison the samples and the filter for good.
    if (!found || !std::isfinite(rateOfTurn)) {
        if (m_run.StoreIfUnchanged(generation, eSeaTrialError, nullptr)) {
            m_errors->Error(eErrorSeaTrialNoRateOfTurn, true);
        }
        // On this failure the handler's demand is dropped and the rudder angle is returned.
        return rudderAngle;
    }
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // A Reset or engagement since the copy cleared the samples; this tick's sample belongs to
        // the old run and is dropped.
        if (m_run.generation != generation) {
            return demand;
        }
        m_rateOfTurnSamples.push_back(rateOfTurn);
        m_rudderSamples.push_back(rudderAngle);
    }
    m_rateOfTurnFilter->Push(rateOfTurn);
    const double yawAcceleration = CalculateYawAcceleration(rateOfTurn);
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddFloatDataElement(Control::cFieldYawAcceleration, yawAcceleration, true);
    m_bus->PublishData(std::move(item));
    return demand;
}

void SeaTrial::Reset(double turnRudder)
{
    // The pilot limit applies here; a NaN limit leaves the value unchanged, and a NaN turn rudder
    // keeps the trial from steering.
    const double limited = m_rudder->LimitDemandRudder(turnRudder, ePilotModeSeaTrial);
    const Clock::SteadyTime now = Clock::Steady();
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        m_run.state = eSeaTrialStart;
        // A tick before the engage must not time the new trial from an old start.
        m_run.entryTime = now;
        // Moving the generation on makes any tick already in flight drop its store and its sample.
        ++m_run.generation;
        m_turnRudderAngle = limited;
        m_rateOfTurnSamples.clear();
        m_rudderSamples.clear();
    }
    EventLogger::LogEvent("Initialised Sea Trial %4.2f degrees", limited);
    PublishProgress(cProgressReset);
}

void SeaTrial::PilotEngageCallback()
{
    // Called without m_mutex, which PilotEngageChanged takes itself.
    const auto change = m_run.PilotEngageChanged(*this);
    if (change.aborted) {
        EventLogger::LogEvent("Error: Pilot disengaged during Sea Trial");
        // ErrorActions changes the mode, which can call this callback again, so it runs only after
        // m_run has returned.
        ErrorActions();
    }
    // Any disengage, in any mode, clears the four trial alarms; an engagement leaves them as they
    // are.
    if (!change.engaged) {
        m_errors->Error(eErrorSeaTrialNoRateOfTurn, false);
        m_errors->Error(eErrorSeaTrialUnexpected, false);
        m_errors->Error(eErrorSeaTrialTimedOut, false);
        m_errors->Error(eErrorSeaTrialNoRudderLimit, false);
    }
}

bool SeaTrial::IsRunning() const
{
    return Running(GetState());
}

eSeaTrialState SeaTrial::GetState() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_run.state;
}

double SeaTrial::GetTurnRudderAngle() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_turnRudderAngle;
}

std::size_t SeaTrial::GetSampleCount() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_rateOfTurnSamples.size();
}

// 10 ms path: a fixed window of 101 values.
double SeaTrial::CalculateYawAcceleration(double rateOfTurn)
{
    m_rateWindow.Push(rateOfTurn);
    const std::size_t n = m_rateWindow.Size();
    double sumX = 0.0;
    double sumY = 0.0;
    double sumXY = 0.0;
    double sumXX = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i + 1);
        const double y = m_rateWindow.At(i);
        sumX += x;
        sumY += y;
        sumXY += x * y;
        sumXX += x * x;
    }
    const double count = static_cast<double>(n);
    const double meanX = sumX / count;
    const double meanY = sumY / count;
    const double meanXY = sumXY / count;
    const double meanXX = sumXX / count;
    // One value gives 0 / 0: the first acceleration of the object's life is NaN.
    const double slope = (meanX * meanY - meanXY) / (meanX * meanX - meanXX);
    m_accelerationFilter->Push(slope * cSamplesPerSecond);
    return m_accelerationFilter->Mean();
}

Clock::SteadyTime::duration SeaTrial::Elapsed() const
{
    const Clock::SteadyTime now = Clock::Steady();
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return now - m_run.entryTime;
}

bool SeaTrial::TurnSettled()
{
    const double mean = m_rateOfTurnFilter->Mean();
    // Settled once more than 5 s have passed in the state and the filtered rate has fallen below
    // its previous magnitude. Example: a previous 3.0 and a mean of 2.98 after 6 s settles; a mean
    // of 3.1 does not and becomes the new previous.
    if (Elapsed() <= cSettleTime || std::fabs(m_previousMeanRateOfTurn) <= std::fabs(mean)) {
        m_previousMeanRateOfTurn = mean;
        return false;
    }
    return true;
}

bool SeaTrial::Holding(int firstProgress, int lastProgress)
{
    const auto elapsed = Elapsed();
    if (elapsed > cHoldTime) {
        return false;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // Example: 7 s into the turn hold, 35 + 7 publishes 42.
    PublishProgress(static_cast<int>(std::min<long long>(firstProgress + seconds, lastProgress)));
    return true;
}

void SeaTrial::MarkLastSamples(int& rudderIndex, int& rateIndex)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // The index of the last sample, or -1 when there are none.
    rudderIndex = static_cast<int>(m_rudderSamples.size()) - 1;
    rateIndex = static_cast<int>(m_rateOfTurnSamples.size()) - 1;
}

eSeaTrialState SeaTrial::SeaTrialStart(double, double&, Drive*)
{
    // For the first 5 s the demand stays at the rudder angle, so the rudder is held where it is.
    if (Elapsed() <= cSettleTime) {
        return eSeaTrialStart;
    }
    EventLogger::LogEvent("Sea Trial: Begin turn");
    PublishProgress(cProgressTurn);
    return eSeaTrialTurn;
}

eSeaTrialState SeaTrial::SeaTrialTurn(double rudderAngle, double& demand, Drive* drive)
{
    const double turn = GetTurnRudderAngle();
    demand = turn;
    // The side-effect-free query: the pilot task steps the drive itself in this same tick.
    if (drive == nullptr || drive->PreviewDrive(rudderAngle, turn) != 0.0 || rudderAngle * turn <= 0.0) {
        return eSeaTrialTurn;
    }
    EventLogger::LogEvent("Sea Trial: Wait for turn to stabilise");
    PublishProgress(cProgressStabilise);
    return eSeaTrialStabilise;
}

eSeaTrialState SeaTrial::SeaTrialStabilise(double, double& demand, Drive*)
{
    demand = GetTurnRudderAngle();
    if (!TurnSettled()) {
        return eSeaTrialStabilise;
    }
    EventLogger::LogEvent("Sea Trial: Turn stabilised at %4.2f deg/s", m_rateOfTurnFilter->Mean());
    EventLogger::LogEvent("Holding turn for %u seconds", cHoldSeconds);
    // The sample of this tick is appended after the handler returns, so the window starts at the
    // previous sample.
    MarkLastSamples(m_holdStartRudderIndex, m_holdStartRateIndex);
    PublishProgress(cProgressHold);
    return eSeaTrialHold;
}

eSeaTrialState SeaTrial::SeaTrialHold(double, double& demand, Drive*)
{
    demand = GetTurnRudderAngle();
    if (Holding(cProgressHold, cProgressHoldEnd)) {
        return eSeaTrialHold;
    }
    EventLogger::LogEvent("Sea Trial: Begin turn to centre");
    // WindowMean excludes the end index, so the turn-hold window runs up to but not including this
    // sample.
    MarkLastSamples(m_holdEndRudderIndex, m_holdEndRateIndex);
    PublishProgress(cProgressHoldEnd);
    return eSeaTrialCentreTurn;
}

eSeaTrialState SeaTrial::SeaTrialCentreTurn(double rudderAngle, double& demand, Drive* drive)
{
    demand = 0.0;
    // Centring is done once the drive would not move and the rudder lies within the mode's
    // deadband.
    if (drive == nullptr || drive->PreviewDrive(rudderAngle, 0.0) != 0.0 ||
        std::fabs(rudderAngle) > drive->GetDeadbandForMode(PilotMode())) {
        return eSeaTrialCentreTurn;
    }
    EventLogger::LogEvent("Sea Trial: Waiting for turn to stabilise");
    PublishProgress(cProgressCentreStabilise);
    return eSeaTrialCentreStabilise;
}

eSeaTrialState SeaTrial::SeaTrialCentreStabilise(double, double& demand, Drive*)
{
    demand = 0.0;
    if (!TurnSettled()) {
        return eSeaTrialCentreStabilise;
    }
    EventLogger::LogEvent("Sea Trial: Turn stabilised at %4.2f deg/s", m_rateOfTurnFilter->Mean());
    EventLogger::LogEvent("Holding for %u seconds", cHoldSeconds);
    PublishProgress(cProgressCentreHoldStart);
    return eSeaTrialCentreHold;
}

eSeaTrialState SeaTrial::SeaTrialCentreHold(double, double& demand, Drive*)
{
    demand = 0.0;
    if (Holding(cProgressCentreHold, cProgressCentreHoldEnd)) {
        return eSeaTrialCentreHold;
    }
    PublishProgress(cProgressCentreHoldEnd);
    return eSeaTrialComplete;
}

eSeaTrialState SeaTrial::SeaTrialComplete(double, double&, Drive*)
{
    // The samples are copied under the lock; the fit and the store run outside it.
    std::vector<double> rudder;
    std::vector<double> rateOfTurn;
    double ratio = NAN;
    double stableRudder = NAN;
    double stableRateOfTurn = NAN;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        if (WindowValid(m_holdStartRudderIndex, m_holdEndRudderIndex, m_rudderSamples.size()) &&
            WindowValid(m_holdStartRateIndex, m_holdEndRateIndex, m_rateOfTurnSamples.size())) {
            stableRudder = WindowMean(m_rudderSamples, m_holdStartRudderIndex, m_holdEndRudderIndex);
            stableRateOfTurn = WindowMean(m_rateOfTurnSamples, m_holdStartRateIndex, m_holdEndRateIndex);
            // Degrees of rudder per degree per second of turn. Example: a stable rudder of 20 at 4
            // deg/s gives 5.
            ratio = stableRudder / stableRateOfTurn;
            if (std::isfinite(ratio)) {
                rudder = m_rudderSamples;
                rateOfTurn = m_rateOfTurnSamples;
            }
        }
    }
    // No turn hold recorded, or a stable rate of turn of 0: nothing to fit, and the stored model stays.
    if (!std::isfinite(ratio)) {
        EventLogger::Error("Sea Trial: no usable turn hold (Stable Rudder %4.2f, Stable RoT %4.2f)", stableRudder,
                           stableRateOfTurn);
    }
    // A fit that cannot steer fails the same way, before any success is reported.
    std::optional<ShipModel::Fit> fit;
    if (std::isfinite(ratio)) {
        fit = m_shipModel->FitShipModel(ratio, rudder, rateOfTurn);
    }
    if (!fit) {
        m_errors->Error(eErrorSeaTrialUnexpected, true);
        ErrorActions();
        // Returning Error lets the tick store that state if no other writer came first.
        return eSeaTrialError;
    }

    EventLogger::LogEvent("Sea Trial: Completed Successfully");
    PublishProgress(cSeaTrialProgressCompleted);
    EventLogger::LogEvent("Sea Trial: Stable Rudder %4.2f, Stable RoT %4.2f", stableRudder, stableRateOfTurn);
    m_shipModel->StoreShipModel(*fit);
    // Compass disengages, so the pilot task stops calling the trial.
    m_autopilot->ChangeMode(ePilotModeCompass);
    return eSeaTrialComplete;
}

eSeaTrialState SeaTrial::SeaTrialError(double, double&, Drive*)
{
    // Runs on every tick spent in Error while the pilot stays engaged in the trial mode.
    ErrorActions();
    return eSeaTrialError;
}

void SeaTrial::ErrorActions()
{
    EventLogger::LogEvent("Sea Trial Error");
    PublishProgress(cSeaTrialProgressError);
    // Leaving the trial mode ends the engagement in it, so RunSeaTrial passes the rudder through
    // from then on.
    m_autopilot->ChangeMode(ePilotModeCompass);
}

void SeaTrial::PublishProgress(int progress)
{
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddIntegerDataElement(Control::cFieldSeaTrialProgress, progress, false);
    m_bus->PublishData(std::move(item));
}
