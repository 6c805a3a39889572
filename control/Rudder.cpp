/*
 * Turns the drive unit's raw feedback counts into rudder angles by interpolating between the port,
 * centre and starboard calibration points, and keeps the calibration that makes this possible.
 * LoadConfig builds a new Calibration from the settings, derives the drive and pilot limits, runs
 * the five checks, swaps the result in under m_calibrationMutex, and only then publishes limits
 * and raises alarms. Update reloads on config notices and otherwise publishes an angle for each
 * feedback element; every reader works on its own copy of the calibration. CalculateRudderRates
 * keeps separate histories under m_ratesMutex and fits slopes to them.
 */
#include "control/Rudder.h"

#include "control/ControlIds.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/OutsideLog.h"

#include <climits>
#include <cmath>
#include <string>
#include <utility>

namespace {
// Each drive limit is this share of its endstop, so a port endstop of -40 gives a port drive limit
// of -34.
constexpr double cDriveLimitFactor = 0.85;
// RudderInRange shrinks both endstops by this factor, so endstops -40 and 35 give an in-range band
// of -36 to 31.5.
constexpr double cInRangeFactor = 0.9;
// CheckCalibration accepts feedback counts from cMinimumAdc to cMaximumAdc inclusive.
constexpr int cMinimumAdc = 49;
constexpr int cMaximumAdc = 4047;
// Each side of centre must span at least this many counts, measured from the centre count.
constexpr int cMinimumSpan = 257;
// GetRudder first asks for an angle no older than this, then for one no older than cSlowRudderMs.
constexpr int cFreshRudderMs = 200;
constexpr int cSlowRudderMs = 500;
// Rudder angles are taken as 10 ms apart, so a slope per sample divided by this gives degrees per
// second.
constexpr double cSampleSpacingS = 0.01;
constexpr std::size_t cAccelerationWindow = 25;

// An inclusive test that holds whichever bound is the larger; a NaN bound makes every comparison
// false, so the result is false.
bool Between(double value, double a, double b)
{
    return (a <= value && value <= b) || (b <= value && value <= a);
}

// Upper bound of a limit: demands above it are cut to it. An unset limit cuts nothing.
double CutAbove(double demand, double limit)
{
    // A NaN demand also compares false and comes back unchanged.
    return demand > limit ? limit : demand;
}
double CutBelow(double demand, double limit)
{
    // The mirror of CutAbove: a NaN limit or a NaN demand passes the demand through.
    return demand < limit ? limit : demand;
}
}  // namespace

Rudder::Rudder(ConfigManager* config, DataStore* dataStore, ErrorHandler* errors, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_config(config), m_dataStore(dataStore), m_errors(errors)
{
    // The calibration is loaded before the subscriptions, so no feedback item is interpolated
    // against the default calibration.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
    m_messageQueue->Subscribe(eSenderDriveUnit, this);
}

Rudder::~Rudder()
{
    Unsubscribe();
}

void Rudder::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Rudder module");
    Calibration next;
    {
        // Drive limits without an endstop angle keep their previous value.
        std::lock_guard<PriorityInheritanceMutex> lock(m_calibrationMutex);
        next.portDriveLimit = m_calibration.portDriveLimit;
        next.stbdDriveLimit = m_calibration.stbdDriveLimit;
    }
    // An unset count reads 0, which check 0 reports as not entered.
    next.centreAdc = m_config->GetIntValue(Section::cRudder, Key::cADCCentre, 0);
    next.portAdc = m_config->GetIntValue(Section::cRudder, Key::cADCPort, 0);
    next.stbdAdc = m_config->GetIntValue(Section::cRudder, Key::cADCStbd, 0);
    // An unset endstop reads NaN: it leaves that side's drive limit as it was and fails checks 0
    // and 4.
    next.portEndstop = m_config->GetDoubleValue(Section::cRudder, Key::cPortEndstop, NAN);
    next.stbdEndstop = m_config->GetDoubleValue(Section::cRudder, Key::cStbdEndstop, NAN);

    // Collects only the drive limits recomputed from an endstop; with neither endstop set, nothing
    // is published.
    DataItem limits(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    if (std::isfinite(next.portEndstop)) {
        next.portDriveLimit = next.portEndstop * cDriveLimitFactor;
        limits.AddFloatDataElement(Control::cFieldPortDriveLimit, next.portDriveLimit, false);
    }
    if (std::isfinite(next.stbdEndstop)) {
        next.stbdDriveLimit = next.stbdEndstop * cDriveLimitFactor;
        limits.AddFloatDataElement(Control::cFieldStbdDriveLimit, next.stbdDriveLimit, false);
    }

    // The steering modes never demand more than the drive limits allow. A NaN
    // limit would let every demand through and a negative one invert it.
    const double driveBound = std::fmin(std::fabs(next.portDriveLimit), std::fabs(next.stbdDriveLimit));
    const double configured = m_config->GetDoubleValue(Section::cRudder, Key::cPilotRudderLimit, NAN);
    // fmin ignores a NaN argument, so with one endstop set the bound is that side's limit.
    // Example: drive limits -34 and 29.75 give a bound of 29.75; a configured 25 gives 25, a
    // configured 35 gives 29.75, and 0 or no setting gives 29.75.
    next.pilotLimit = driveBound;
    if (std::isfinite(configured) && configured > 0.0) {
        next.pilotLimit = std::isfinite(driveBound) ? std::fmin(configured, driveBound) : configured;
    } else {
        // Text that is present but not a positive number is logged. An empty setting means unset
        // and is not logged.
        const std::string text = m_config->GetStringValue(Section::cRudder, Key::cPilotRudderLimit);
        if (!text.empty()) {
            OutsideLog::Error("Invalid rudder pilotlimit \"%s\" - using %.2f", OutsideLog::Cut(text).c_str(),
                              next.pilotLimit);
        }
    }

    const CheckResults failed = CheckCalibration(next);
    // The calibration is valid only when none of the five checks failed.
    next.valid = true;
    for (const bool fault : failed) {
        next.valid = next.valid && !fault;
    }
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_calibrationMutex);
        // The whole struct is replaced in one assignment, so readers never see a mix of old and
        // new fields.
        m_calibration = next;
    }
    if (!limits.m_elements.empty()) {
        m_messageQueue->PublishData(std::move(limits));
    }
    RaiseCalibrationAlarms(failed);
}

bool Rudder::ValidateConfiguration()
{
    // Checks the calibration already loaded; the settings are not read again.
    const CheckResults failed = CheckCalibration(GetCalibration());
    RaiseCalibrationAlarms(failed);
    for (const bool fault : failed) {
        if (fault) {
            return false;
        }
    }
    return true;
}

Rudder::CheckResults Rudder::CheckCalibration(const Calibration& c)
{
    const auto countValid = [](int adc) { return adc >= cMinimumAdc && adc <= cMaximumAdc; };
    // Counts may rise or fall from port to starboard, but the centre count must lie strictly
    // between the two side counts.
    const bool ascending = c.portAdc < c.centreAdc && c.centreAdc < c.stbdAdc;
    const bool descending = c.portAdc > c.centreAdc && c.centreAdc > c.stbdAdc;
    // Spans in 64 bits: the counts are whatever integers the settings hold.
    const long long portSpan = std::llabs(static_cast<long long>(c.centreAdc) - c.portAdc);
    const long long stbdSpan = std::llabs(static_cast<long long>(c.centreAdc) - c.stbdAdc);
    CheckResults failed{};
    // A side count of 0 is taken as not entered.
    failed[0] = c.portAdc == 0 || c.stbdAdc == 0 || !std::isfinite(c.portEndstop) || !std::isfinite(c.stbdEndstop);
    failed[1] = !countValid(c.portAdc) || !countValid(c.centreAdc) || !countValid(c.stbdAdc);
    failed[2] = !ascending && !descending;
    failed[3] = portSpan < cMinimumSpan || stbdSpan < cMinimumSpan;
    // Written as a negated conjunction so that a NaN endstop fails. Example: -35 and 30 pass; -10
    // fails because that bound is exclusive.
    failed[4] = !(c.portEndstop >= -60.0 && c.portEndstop < -10.0 && c.stbdEndstop >= 10.0 && c.stbdEndstop < 60.0);
    return failed;
}

void Rudder::RaiseCalibrationAlarms(const CheckResults& failed)
{
    // Indexed like CheckResults. Every check either sets or clears its alarm, so a check that
    // passes clears the alarm it raised earlier.
    static constexpr eErrorType codes[] = {eErrorRudderEndstopsNotEntered, eErrorRudderFeedbackEndstopRange,
                                           eErrorRudderNotMonotonic, eErrorRudderRangeTooSmall,
                                           eErrorRudderEndstopRange};
    for (std::size_t i = 0; i < failed.size(); ++i) {
        m_errors->Error(codes[i], failed[i]);
    }
}

double Rudder::Interpolate(const Calibration& c, int adc)
{
    const double a = adc;
    const double p = c.portAdc;
    const double s = c.stbdAdc;
    const double centre = c.centreAdc;
    if (c.portAdc < c.centreAdc) {
        if (adc <= c.centreAdc) {
            return c.portEndstop + (a - p) / (centre - p) * (0.0 - c.portEndstop);
        }
        return c.stbdAdc == c.centreAdc ? 0.0 : (a - centre) / (s - centre) * c.stbdEndstop;
    }
    if (adc < c.centreAdc) {
        return c.centreAdc == c.stbdAdc ? c.stbdEndstop
                                        : c.stbdEndstop + (a - s) / (centre - s) * (0.0 - c.stbdEndstop);
    }
    return c.portAdc == c.centreAdc ? 0.0 : (a - centre) / (p - centre) * c.portEndstop;
}

double Rudder::InterpolateRudderFeedback(int adc) const
{
    return Interpolate(GetCalibration(), adc);
}

void Rudder::Update(const DataItem& item)
{
    if (item.m_senderId == eSenderConfigNotice) {
        if (item.m_configId == Control::cConfigRudder || item.m_configId == eConfigAll) {
            // Notices for other config sections are ignored.
            LoadConfig();
        }
        return;
    }
    // One copy per item, so every element in it uses the same calibration even if a reload swaps
    // it meanwhile.
    const Calibration calibration = GetCalibration();
    for (const auto& element : item.m_elements) {
        if (!element || element->m_fieldId != Control::cFieldRawAnalogue1) {
            continue;
        }
        // Text and raw elements read as NaN, so only numbers within int range
        // pass; their integer reading (0 or INT32_MIN) is no count.
        const double value = element->GetFloatData();
        if (!std::isfinite(value) || value < INT_MIN || value > INT_MAX) {
            continue;
        }
        // The angle is NaN while an endstop it needs is unset, and a NaN angle is not published.
        const double angle = Interpolate(calibration, element->GetIntegerData());
        if (std::isfinite(angle)) {
            PublishRudderAngle(angle);
        }
    }
}

void Rudder::PublishRudderAngle(double angle)
{
    DataItem item(Control::cRudderSenderAddress, eLinkPilot, this, eConfigNone);
    item.AddFloatDataElement(Control::cFieldRudderAngle, angle, true);
    m_messageQueue->PublishData(std::move(item));
}

bool Rudder::GetRudder(Angle& out)
{
    if (m_dataStore->RetrieveAngleData(Control::cFieldRudderAngle, Control::cRudderSenderAddress, out,
                                       cFreshRudderMs)) {
        // Fresh feedback clears the slow alarm; a NaN angle still returns false.
        m_errors->Error(eErrorRudderSlow, false);
        return std::isfinite(out.Degrees());
    }
    if (m_dataStore->RetrieveAngleData(Control::cFieldRudderAngle, Control::cRudderSenderAddress, out,
                                       cSlowRudderMs)) {
        // Feedback 200 to 500 ms old raises the slow alarm. With none at all, the function returns
        // false and leaves the alarm as it was.
        m_errors->Error(eErrorRudderSlow, true);
        return std::isfinite(out.Degrees());
    }
    return false;
}

double Rudder::LimitDemandRudder(double demand, ePilotMode mode) const
{
    const Calibration c = GetCalibration();
    // These two modes use the asymmetric drive limits; every other mode uses the symmetric pilot
    // limit. Example: with a pilot limit of 25, a demand of -30 becomes -25, and a demand of 0
    // takes the CutAbove branch.
    if (mode == ePilotModeRudderTiming || mode == ePilotModePowerSteer) {
        return demand >= 0.0 ? CutAbove(demand, c.stbdDriveLimit) : CutBelow(demand, c.portDriveLimit);
    }
    return demand >= 0.0 ? CutAbove(demand, c.pilotLimit) : CutBelow(demand, -c.pilotLimit);
}

bool Rudder::RudderWithinEndstops(double angle) const
{
    const Calibration c = GetCalibration();
    return Between(angle, c.portEndstop, c.stbdEndstop);
}

bool Rudder::RudderInRange(double angle) const
{
    const Calibration c = GetCalibration();
    return Between(angle, c.portEndstop * cInRangeFactor, c.stbdEndstop * cInRangeFactor);
}

// 10 ms path: fixed histories, no allocation.
bool Rudder::CalculateRudderRates(Angle rudder, double& rate, double& acceleration)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_ratesMutex);
    // A NaN angle is not stored, but the rate is still recomputed from the existing history.
    if (std::isfinite(rudder.Degrees())) {
        m_angleHistory.Push(rudder.Degrees());
    }
    const std::size_t n = m_angleHistory.Size();
    if (n <= 1) {
        return false;
    }
    // Least-squares slope against the sample index, scaled to seconds.
    double sumI = 0.0;
    double sumY = 0.0;
    double sumIY = 0.0;
    double sumII = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double y = m_angleHistory.At(i);
        sumI += static_cast<double>(i);
        sumY += y;
        sumIY += static_cast<double>(i) * y;
        sumII += static_cast<double>(i) * static_cast<double>(i);
    }
    const double count = static_cast<double>(n);
    // Covariance over variance of the index. Example: angles 0, 0.1 and 0.2 give a slope of 0.1
    // per sample, which is 10 degrees per second. With at least two indices the denominator is not
    // zero.
    rate = (sumIY - sumI * sumY / count) / (sumII - sumI * sumI / count) / cSampleSpacingS;

    // A rate is pushed on every successful call, even when no new angle was added.
    m_rateHistory.Push(rate);
    if (m_rateHistory.Size() == cAccelerationWindow) {
        // 25-point slope: coefficients -12..12 over their sum of squares 1300, per 0.01 s.
        double weighted = 0.0;
        for (std::size_t k = 0; k < cAccelerationWindow; ++k) {
            weighted += (static_cast<double>(k) - 12.0) * m_rateHistory.At(k);
        }
        // Dividing by 13 equals multiplying by 100 / 1300. Example: rates that rise by 1 per
        // sample sum to 1300, which gives 100 degrees per second squared.
        acceleration = weighted / 13.0;
    }
    return true;
}

void Rudder::ResetRudderRates()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_ratesMutex);
    // After a reset, two new angles are needed before a rate comes back, and 25 rates before an
    // acceleration does.
    m_angleHistory.Clear();
    m_rateHistory.Clear();
}

Rudder::Calibration Rudder::GetCalibration() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_calibrationMutex);
    return m_calibration;
}

bool Rudder::IsConfigurationValid() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_calibrationMutex);
    return m_calibration.valid;
}

double Rudder::GetPilotLimit() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_calibrationMutex);
    return m_calibration.pilotLimit;
}

double Rudder::GetPortDriveLimit() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_calibrationMutex);
    return m_calibration.portDriveLimit;
}

double Rudder::GetStbdDriveLimit() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_calibrationMutex);
    return m_calibration.stbdDriveLimit;
}
