#include "control/PilotController.h"

#include "control/ControlIds.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DampingManager.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/DegreeRange.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/OutsideLog.h"
#include "core/PilotCommand.h"
#include "core/Round.h"
#include "core/StringUtility.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace {
constexpr double cPilotControllerNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cDegreesPerRadian = 57.29577951308232;
constexpr double cRadiansPerDegree = 0.017453292519943295;

constexpr double cDefaultAlpha = 0.9;
constexpr double cDefaultBeta = 2.0;
constexpr double cDefaultGamma = 0.05;
constexpr int cMaxAgeMs = 5000;
constexpr double cMinimumSpeedFactor = 0.5;
constexpr double cMaximumSpeedFactor = 2.0;
// The longest step the integral takes at once: after a gap (heading lost, law
// not called) the error of the whole gap would otherwise arrive as one kick.
constexpr double cMaximumStepS = 0.1;
constexpr double cReachableSectorFactor = 0.8;

constexpr eFieldId cFieldHeadingError = static_cast<eFieldId>(0x1A17);
constexpr eFieldId cFieldDerivativeTerm = static_cast<eFieldId>(0x1A18);
constexpr eFieldId cFieldIntegralTerm = static_cast<eFieldId>(0x1A19);
constexpr eFieldId cFieldSteerToTwaIntermediate = static_cast<eFieldId>(0x1327);

bool IsWindMode(ePilotMode mode)
{
    return mode == ePilotModeTrueWind || mode == ePilotModeApparentWind;
}

// A gain the law can use: finite and not negative (above 0 when `positive`).
double CheckedGain(double value, double defaultValue, bool positive, const std::string& key)
{
    if (std::isfinite(value) && (positive ? value > 0.0 : value >= 0.0)) {
        return value;
    }
    EventLogger::Error("Invalid %s %f - using %.2f", key.c_str(), value, defaultValue);
    return defaultValue;
}
}  // namespace

PilotController::PilotController(Autopilot* autopilot, ConfigManager* config, DampingManager* damping,
                                 DataStore* dataStore, ErrorHandler* errors, MessageQueue<DataItem>* bus,
                                 Rudder* rudder, ShipModel* shipModel)
    : IDataItemObserver(bus),
      IPilotStateObserver(autopilot, DeferRegistration{}),
      m_config(config),
      m_damping(damping),
      m_dataStore(dataStore),
      m_errors(errors),
      m_rudder(rudder),
      m_shipModel(shipModel),
      m_demand(0.0),
      m_lastTime(Clock::Steady())
{
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
    m_messageQueue->Subscribe(cFieldAdjustDemand, this);
    m_messageQueue->Subscribe(cFieldDemandSetPoint, this);
    // Last, so that no engage callback reaches a part-built controller.
    RegisterPilotStateObserver();
}

PilotController::~PilotController()
{
    Unsubscribe();
    UnregisterPilotStateObserver();
}

void PilotController::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Pilot Controller");
    // Alpha divides the migration and the preload, and a negative alpha
    // would steer the wrong way.
    Gains gains;
    gains.alpha = CheckedGain(m_config->GetDoubleValue(Section::cAdvanced, Key::cRudderDemandAlpha, cDefaultAlpha),
                              cDefaultAlpha, true, Key::cRudderDemandAlpha);
    gains.beta = CheckedGain(m_config->GetDoubleValue(Section::cAdvanced, Key::cRudderDemandBeta, cDefaultBeta),
                             cDefaultBeta, false, Key::cRudderDemandBeta);
    gains.gamma = CheckedGain(m_config->GetDoubleValue(Section::cAdvanced, Key::cRudderDemandGamma, cDefaultGamma),
                              cDefaultGamma, false, Key::cRudderDemandGamma);

    // Gains stored before the ideal form are in parallel form: convert them
    // once and store them as "%f" text.
    const std::string form = m_config->GetStringValue(Section::cAdvanced, Key::cPIDForm);
    if (!string_compare_insensitive(form, "ideal")) {
        gains.beta /= gains.alpha;
        gains.gamma /= gains.alpha;
        m_config->QueueDatabaseUpdate(Section::cAdvanced, Key::cRudderDemandBeta, std::to_string(gains.beta),
                                      eConfigNone);
        m_config->QueueDatabaseUpdate(Section::cAdvanced, Key::cRudderDemandGamma, std::to_string(gains.gamma),
                                      eConfigNone);
        m_config->QueueDatabaseUpdate(Section::cAdvanced, Key::cPIDForm, "ideal", eConfigNone);
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_gains = gains;
}

double PilotController::CalculateSpeedAdjust()
{
    double speed = cPilotControllerNaN;
    const bool found = m_dataStore->RetrieveFloatData(Control::cFieldBoatSpeed, cPilotSenderAddress, speed, cMaxAgeMs);
    const double trialSpeed = m_shipModel->GetSeaTrialSpeed();
    if (!found || !std::isfinite(speed) || speed <= 0.0 || !std::isfinite(trialSpeed) || trialSpeed <= 0.0) {
        return 1.0;
    }
    return std::clamp(trialSpeed / speed, cMinimumSpeedFactor, cMaximumSpeedFactor);
}

// 10 ms path.
double PilotController::CalculateControllerOutput(Angle heading, Angle demand)
{
    // One bad input would make the integral NaN until the next engage.
    const double error = DegreesIn180(heading.Degrees() - demand.Degrees());
    if (!std::isfinite(error)) {
        return cPilotControllerNaN;
    }
    double rate = 0.0;
    if (!m_dataStore->RetrieveFloatData(Control::cFieldRateOfTurn, cPilotSenderAddress, rate, cMaxAgeMs) ||
        !std::isfinite(rate)) {
        rate = 0.0;
    }
    const double k = CalculateSpeedAdjust();
    const double pilotLimit = m_rudder->GetPilotLimit();
    const Clock::SteadyTime now = Clock::Steady();

    Gains gains;
    double integral;
    double output;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        gains = m_gains;
        const double dt = std::clamp(std::chrono::duration<double>(now - m_lastTime).count(), 0.0, cMaximumStepS);
        m_lastTime = now;
        m_integral += error * dt;
        integral = m_integral;
        output = -gains.alpha * (error + gains.beta * rate + gains.gamma * m_integral) * k;
        // Anti-windup: no integral growth while the demand is beyond the limit.
        if (std::fabs(output) > pilotLimit) {
            m_integral -= error * dt;
        }
    }

    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddFloatDataElement(cFieldHeadingError, gains.alpha * error, true);
    item.AddFloatDataElement(cFieldIntegralTerm, integral * gains.alpha * gains.gamma, true);
    item.AddFloatDataElement(cFieldDerivativeTerm, rate * gains.alpha * gains.beta, true);
    m_messageQueue->PublishData(std::move(item));
    return output;
}

Angle PilotController::GetDemand() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_demand;
}

PilotController::Gains PilotController::GetGains() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_gains;
}

double PilotController::GetIntegral() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_integral;
}

Angle PilotController::CaptureDemand(ePilotMode mode)
{
    Angle read;
    if (mode == ePilotModeTrueWind || mode == ePilotModeApparentWind) {
        const eFieldId field = mode == ePilotModeTrueWind ? Control::cFieldTrueWindAngle
                                                          : Control::cFieldApparentWindAngle;
        return m_dataStore->RetrieveAngleDataDamped(field, cPilotSenderAddress, read)
                   ? SignedAngleIn180(read.Degrees())
                   : Angle();
    }
    return m_dataStore->RetrieveAngleDataDamped(Control::cFieldHeadingTrue, cPilotSenderAddress, read)
               ? Angle(DegreesIn360(read.Degrees()))
               : Angle();
}

void PilotController::PilotEngageCallback()
{
    if (!PilotEngaged()) {
        return;
    }
    const ePilotMode mode = PilotMode();
    const Angle demand = CaptureDemand(mode);

    // Bumpless engage: preload the integral so that the first output is the
    // rudder angle of the moment (within the mode's limits).
    double rudderAngle = cPilotControllerNaN;
    const bool haveRudder =
        m_dataStore->RetrieveFloatDataDamped(Control::cFieldRudderAngle, cPilotSenderAddress, rudderAngle) &&
        std::isfinite(rudderAngle);
    const double limited = haveRudder ? m_rudder->LimitDemandRudder(rudderAngle, mode) : 0.0;
    const double k = CalculateSpeedAdjust();
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        m_demand = demand;
        // A zero integral gain leaves nothing to preload.
        const double divisor = m_gains.alpha * m_gains.gamma * k;
        m_integral = haveRudder && divisor != 0.0 ? -limited / divisor : 0.0;
        m_lastTime = Clock::Steady();
    }

    // Outside the lock: a severe alarm may disengage the pilot on this
    // thread, which calls this callback again.
    const bool captured = std::isfinite(demand.Degrees());
    switch (mode) {
    case ePilotModeTrueWind:
        m_errors->Error(eErrorTwaMissing, !captured);
        break;
    case ePilotModeApparentWind:
        m_errors->Error(eErrorAwaMissing, !captured);
        break;
    default:
        m_errors->Error(eErrorHeadingMissing, !captured);
        break;
    }
    if (IsWindMode(mode)) {
        m_damping->ClearFilter(cFieldSteerToTwaIntermediate, cPilotSenderAddress);
    }
}

void PilotController::Update(const DataItem& item)
{
    if (item.m_senderId == eSenderConfigNotice) {
        if (item.m_configId == Control::cConfigAdvanced || item.m_configId == eConfigAll) {
            LoadConfig();
        }
        return;
    }
    const ePilotMode mode = PilotMode();
    for (const auto& element : item.m_elements) {
        if (!element) {
            continue;
        }
        if (element->m_fieldId == cFieldAdjustDemand) {
            AdjustDemand(*element, mode);
        } else if (element->m_fieldId == cFieldDemandSetPoint) {
            SetAbsoluteDemand(*element, mode);
        }
    }
}

void PilotController::AdjustDemand(const DataElement& element, ePilotMode mode)
{
    // The integer reading of a NaN or out-of-range float is INT32_MIN, no delta.
    const int delta = element.GetIntegerData();
    if (!std::isfinite(element.GetFloatData()) || delta == INT32_MIN) {
        return;
    }
    const bool wind = IsWindMode(mode);
    if (!wind && mode != ePilotModeCompass && mode != ePilotModePowerSteer && mode != ePilotModeSeaTrial &&
        mode != ePilotModeRudderTiming) {
        return;
    }
    // Whether the boat can steer the new angle depends on the speeds only;
    // read them before taking the lock.
    double windSpeed = cPilotControllerNaN;
    double boatSpeed = cPilotControllerNaN;
    const bool haveSpeeds =
        mode != ePilotModeApparentWind ||
        (m_dataStore->RetrieveFloatDataDamped(Control::cFieldTrueWindSpeed, cPilotSenderAddress, windSpeed) &&
         m_dataStore->RetrieveFloatDataDamped(Control::cFieldBoatSpeed, cPilotSenderAddress, boatSpeed));

    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        const double sum = m_demand.Degrees() + delta;
        if (std::isfinite(sum)) {
            if (!haveSpeeds) {
                return;
            }
            // Rounded first, then reduced, as the rounding of an angle does.
            const double rounded = ovp::round(sum);
            if (!wind) {
                m_demand = Angle(DegreesIn360(rounded));
                return;
            }
            const double candidate = DegreesIn180(rounded);
            if (mode == ePilotModeApparentWind && !ApparentWindReachable(candidate, windSpeed, boatSpeed)) {
                return;
            }
            m_demand = SignedAngle(candidate);
            return;
        }
    }
    // No demand was captured (engaged without its input): there is nothing
    // to move, and the crew must be able to see that the step went nowhere.
    // Logged without the lock, which the control step takes.
    OutsideLog::LogEvent("Demand Adjust (%d) refused: no demand captured", delta);
}

bool PilotController::ApparentWindReachable(double candidate, double windSpeed, double boatSpeed)
{
    if (!std::isfinite(windSpeed) || !std::isfinite(boatSpeed) || boatSpeed <= 0.0 || windSpeed <= 0.0) {
        return false;
    }
    if (boatSpeed <= windSpeed) {
        return true;
    }
    const double s = std::fabs(std::sin(candidate * cRadiansPerDegree));
    const double speedRatio = windSpeed / boatSpeed;
    if (s > speedRatio) {
        return false;
    }
    // At s equal to the ratio the quotient may round just above 1.
    const double a1 = std::asin(std::min(1.0, s * boatSpeed / windSpeed)) * cDegreesPerRadian;
    const double limit = cReachableSectorFactor * (std::asin(speedRatio) * cDegreesPerRadian + 90.0);
    return candidate + a1 <= limit;
}

void PilotController::SetAbsoluteDemand(const DataElement& element, ePilotMode mode)
{
    const double value = element.GetFloatData();
    if (!std::isfinite(value)) {
        return;
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_demand = IsWindMode(mode) ? SignedAngleIn180(value) : Angle(DegreesIn360(value));
}
