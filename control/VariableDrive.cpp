/*
 * Runs the variable-speed drive law on each call. Outside the deadband, the drive magnitude climbs
 * by a fixed step from the minimum towards the maximum, and it falls back as soon as the error
 * left no longer covers the estimated run-on. Law computes the output and the next hold count but
 * stores neither. CalculateDirectDrive keeps the count and PreviewDirectDrive drops it. LoadConfig
 * checks the limits, run-up and run-on from section "commissioning", rescales the commissioning
 * rates when a limit moves, and commits every field in one m_mutex section.
 */
#include "control/VariableDrive.h"

#include "control/VariableDocksideCommissioning.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/EventLogger.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {
constexpr double cDefaultMaximumDrive = 100.0;
// One law call on the 10 ms path; the step is the drive change per call.
constexpr double cStepS = 0.01;
// After the call that starts a ramp-down, five more calls must also ramp down before the output
// may climb again.
constexpr int cRampDownHoldSteps = 5;
constexpr double cMaximumRunUpS = 5.0;

bool ValidDrivePercent(double percent)
{
    // NaN and infinities fail the first test; 0 and 100 are both accepted.
    return std::isfinite(percent) && percent >= 0.0 && percent <= 100.0;
}
}  // namespace

VariableDrive::VariableDrive(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore,
                             ErrorHandler* errors, MessageQueue<DataItem>* bus, Rudder* rudder,
                             eDriveType driveType)
    : Drive(autopilot, config, errors, bus, rudder), m_driveType(driveType)
{
    // The commissioning object exists before the first load and before observing starts, since Law
    // and later loads read its rates through m_commissioning.
    auto commissioning =
        std::make_unique<VariableDocksideCommissioning>(autopilot, config, dataStore, this, errors, bus, rudder);
    commissioning->SetMinimumCommissioningDrive(commissioning->InitialDriveRate());
    m_commissioning = std::move(commissioning);
    LoadConfig(true);
    StartObserving();
}

VariableDrive::~VariableDrive()
{
    StopObserving();
}

VariableDrive::LawResult VariableDrive::Law(double actualRudder, double demandRudder) const
{
    // A non-finite rudder or demand gives no drive and a hold count of 0, so CalculateDirectDrive
    // also ends any ramp-down hold under way.
    if (!std::isfinite(actualRudder) || !std::isfinite(demandRudder)) {
        return {0.0, 0};
    }
    const double deadband = GetDeadbandForMode(PilotMode());
    double high;
    double low;
    // Deadband and rates are fetched before m_mutex is taken, so neither call runs while it is
    // held.
    m_commissioning->GetDriveRates(high, low);

    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    const double runUpS = static_cast<double>(m_runUpTimeMs) / 1000.0;
    const double minimum = m_minimumDrive;
    const double maximum = m_maximumDrive;
    const double present = std::fabs(m_previousOutput);
    // a is the position on the rudder-speed curve (the square of the ramp
    // fraction), t the time the ramp has run.
    double a;
    double t;
    if (present <= minimum) {
        a = 0.0;
        t = 0.0;
    } else if (present >= maximum) {
        a = 1.0;
        t = runUpS;
    } else {
        // Example: minimum 40, maximum 100, present 70 and run-up 1 s give f 0.5, a 0.25 and t 0.5
        // s; with low 1 and high 5 deg/s the expected rate is 2. This branch needs minimum <
        // present < maximum, so the divisor is never 0.
        const double f = (present - minimum) / (maximum - minimum);
        a = f * f;
        t = f * runUpS;
    }
    const double expectedRate = low + a * (high - low);

    const double error = std::fabs(demandRudder - actualRudder);
    if (error < deadband) {
        return {0.0, 0};
    }
    // Same numbers: the step is 60 / 1 × 0.01 = 0.6 % per call and the run-on estimate is 0.5 × (2
    // × 2 + 1) / 3 ≈ 0.83°. Equal limits give a step of 0, and LoadConfig keeps the run-up at 1 ms
    // or more.
    const double step = (maximum - minimum) / runUpS * cStepS;
    const double runOnEstimate = t * (2.0 * expectedRate + low) / 3.0;
    int hold = m_holdCounter;
    double output;
    // From standstill the clamp jumps straight to the minimum: 0 + 0.6 is raised to 40.
    if (error - deadband >= runOnEstimate && hold == 0) {
        output = std::min(maximum, std::max(minimum, present + step));
    } else {
        output = std::max(minimum, present - step);
        // Hold trace: a ramp-down from count 0 sets 5, the next five calls count it down to 0
        // while still ramping down, and only then may the output climb.
        hold = hold <= 0 ? cRampDownHoldSteps : hold - 1;
    }
    if (actualRudder > demandRudder) {
        output = -output;
    }
    return {output, hold};
}

double VariableDrive::CalculateDirectDrive(double actualRudder, double demandRudder)
{
    const LawResult result = Law(actualRudder, demandRudder);
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_holdCounter = result.holdCounter;
    return result.output;
}

double VariableDrive::PreviewDirectDrive(double actualRudder, double demandRudder) const
{
    return Law(actualRudder, demandRudder).output;
}

void VariableDrive::LoadConfig(bool initial)
{
    // m_loadMutex serialises whole loads and guards the remembered texts; m_mutex is held only
    // briefly to read and commit.
    std::lock_guard<PriorityInheritanceMutex> load(m_loadMutex);
    const double defaultMinimum = m_driveType == eDriveTypeVariable ? 40.0 : 0.0;
    const std::string minimumText = m_config->GetStringValue(Section::cCommissioning, Key::cMinDrive);
    const std::string maximumText = m_config->GetStringValue(Section::cCommissioning, Key::cMaxDrive);
    const double storedMinimum = m_config->GetDoubleValue(Section::cCommissioning, Key::cMinDrive, defaultMinimum);
    const double storedMaximum =
        m_config->GetDoubleValue(Section::cCommissioning, Key::cMaxDrive, cDefaultMaximumDrive);
    // Only a setting that TextChanged reports as changed is taken up; an unchanged one keeps the
    // present field.
    const bool minimumChanged = TextChanged(m_lastMinimumText, minimumText, initial);
    const bool maximumChanged = TextChanged(m_lastMaximumText, maximumText, initial);

    double presentMinimum;
    double presentMaximum;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        presentMinimum = m_minimumDrive;
        presentMaximum = m_maximumDrive;
    }
    // The construction values are nobody's choice: a refusal at the first
    // load falls back to the defaults.
    const double keptMinimum = initial ? defaultMinimum : presentMinimum;
    const double keptMaximum = initial ? cDefaultMaximumDrive : presentMaximum;
    // Example: with present 40 and 100, a stored minimum of 120 is invalid, logged, and 40 is
    // kept; stored values 80 and 60 are each valid but crossed, so both fall back to the kept
    // pair.
    double minimum = minimumChanged ? storedMinimum : presentMinimum;
    double maximum = maximumChanged ? storedMaximum : presentMaximum;
    if (minimumChanged && !ValidDrivePercent(storedMinimum)) {
        EventLogger::Error("Invalid mindrive %f - keeping %.2f", storedMinimum, keptMinimum);
        minimum = keptMinimum;
    }
    if (maximumChanged && !ValidDrivePercent(storedMaximum)) {
        EventLogger::Error("Invalid maxdrive %f - keeping %.2f", storedMaximum, keptMaximum);
        maximum = keptMaximum;
    }
    if (minimum > maximum) {
        EventLogger::Error("mindrive %.2f above maxdrive %.2f - keeping %.2f and %.2f", minimum, maximum,
                           keptMinimum, keptMaximum);
        minimum = keptMinimum;
        maximum = keptMaximum;
    }

    if (!initial && (minimum != presentMinimum || maximum != presentMaximum)) {
        // Both new rates lie on the line through the present (minimum, low)
        // and (maximum, high); neither is taken from the other's result.
        double high;
        double low;
        m_commissioning->GetDriveRates(high, low);
        const double span = presentMaximum - presentMinimum;
        // A zero span gives the present low. Example: present 40 at 2 deg/s and 100 at 6 deg/s,
        // with a new maximum of 70, give 2 + 4 × 30 / 60 = 4 deg/s.
        const auto rateAt = [&](double drive) {
            return span == 0.0 ? low : low + (high - low) * (drive - presentMinimum) / span;
        };
        const double newHigh = rateAt(maximum);
        const double newLow = rateAt(minimum);
        if (maximum != presentMaximum) {
            m_commissioning->SetMaximumDriveRate(newHigh);
        }
        if (minimum != presentMinimum) {
            m_commissioning->SetMinimumDriveRate(newLow);
        }
    }

    bool runUpRead = false;
    int64_t runUpTimeMs = 0;
    const std::string runUpText = m_config->GetStringValue(Section::cCommissioning, Key::cRunUpTime);
    if (TextChanged(m_lastRunUpText, runUpText, initial)) {
        const double runUpS = m_config->GetDoubleValue(Section::cCommissioning, Key::cRunUpTime, 1.0);
        // A value outside 0 to 5 s, both ends excluded, is dropped without a log and the present
        // run-up stays; 0.0005 s truncates to 0 ms and is logged.
        if (runUpS > 0.0 && runUpS < cMaximumRunUpS) {
            runUpTimeMs = static_cast<int64_t>(runUpS * 1000.0);
            // The law divides by the run-up time.
            runUpRead = runUpTimeMs >= 1;
            if (!runUpRead) {
                EventLogger::Error("Invalid runuptime %f - ignored", runUpS);
            }
        }
    }
    bool runOnRead = false;
    double runOn = 0.0;
    const std::string runOnText = m_config->GetStringValue(Section::cCommissioning, Key::cRunOn);
    if (TextChanged(m_lastRunOnText, runOnText, initial)) {
        // The run-on is taken without a range check.
        runOn = m_config->GetDoubleValue(Section::cCommissioning, Key::cRunOn, 0.0);
        runOnRead = true;
    }

    {
        // All four fields change in one locked block, so Law reads either the whole old set or the
        // whole new one.
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        m_minimumDrive = minimum;
        m_maximumDrive = maximum;
        if (runUpRead) {
            m_runUpTimeMs = runUpTimeMs;
        }
        if (runOnRead) {
            m_runOn = runOn;
        }
    }
    Drive::LoadConfig(initial);
}

double VariableDrive::GetMinimumDrive() const
{
    return Guarded(m_minimumDrive);
}

void VariableDrive::SetMinimumDrive(double percent)
{
    SetGuarded(m_minimumDrive, percent);
}

double VariableDrive::GetMaximumDrive() const
{
    return Guarded(m_maximumDrive);
}

double VariableDrive::GetRunOn() const
{
    return Guarded(m_runOn);
}

void VariableDrive::SetRunOn(double degrees)
{
    SetGuarded(m_runOn, degrees);
}

int64_t VariableDrive::GetRunUpTimeMs() const
{
    return Guarded(m_runUpTimeMs);
}
