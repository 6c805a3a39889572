/*
 * Reads one input's wind from the data store at its own sender address and, for the masthead unit,
 * corrects the measured wind and publishes it. The apparent and true wind getters grade age in two
 * tiers. A value under 700 ms old clears the input's slow alarm, while one up to 1500 ms old still
 * counts but raises it. CalculateMeasuredWindData adds the angle offset, then
 * CalculateHeelCorrections rebuilds the wind vector with its cross component scaled for heel. The
 * measured and corrected values go out together in one bus item.
 */
#include "sensors/WindSource.h"

#include "core/Angle.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/ErrorHandler.h"
#include "core/MessageQueue.h"
#include "sensors/CalculatedWindData.h"
#include "sensors/MeasuredWindData.h"
#include "sensors/OVMaths.h"
#include "sensors/WindConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {
constexpr int cFreshMs = 700;
constexpr int cUsableMs = 1500;
// Heel older than this leaves the wind uncorrected.
constexpr int cHeelMaxAgeMs = 5000;
constexpr double cWindSourceRadiansPerDegree = 0.017453292519943295;
// Below this the heel is too steep for the cross component to be scaled up.
constexpr double cMinimumHeelCosine = 0.1;

double ReadAngleOffset(ConfigManager* config, const std::string& section)
{
    const double offset = config->GetDoubleValue(section, Key::cWindMHUOffset, 0.0);
    // The clamp below would let NaN through.
    if (!std::isfinite(offset)) {
        return 0.0;
    }
    // Example: an offset of 200 is read as 180, and one of -250 as -180.
    return std::clamp(offset, -180.0, 180.0);
}
}  // namespace

WindSource::WindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                       MessageQueue<DataItem>* bus, int input, eSenderId sender, eSenderInstance instance)
    : m_configManager(config),
      m_dataStore(dataStore),
      m_errorHandler(errorHandler),
      m_messageQueue(bus),
      m_sender(sender),
      m_instance(instance),
      m_section(Wind::cWindSource + std::to_string(input)),
      m_input(input),
      m_heelAngleCorrectionEnabled(config->GetBoolValue(m_section, Key::cWindHeelAngCorEnb)),
      m_heelSpeedCorrectionEnabled(config->GetBoolValue(m_section, Key::cWindHeelSpdCorEnb)),
      m_angleOffset(ReadAngleOffset(config, m_section))
{
}

WindSource::~WindSource() = default;

bool WindSource::CalculateWindData(CalculatedWindData&)
{
    return false;
}

bool WindSource::ReadAngleTiered(eFieldId field, eErrorType slowAlarm, Angle& angle)
{
    // When both tiers fail, the result is false and the slow alarm is left as it was.
    if (m_dataStore->RetrieveAngleData(field, Address(), angle, cFreshMs)) {
        m_errorHandler->Error(slowAlarm, false);
    } else if (m_dataStore->RetrieveAngleData(field, Address(), angle, cUsableMs)) {
        m_errorHandler->Error(slowAlarm, true);
    } else {
        return false;
    }
    return std::isfinite(angle.Degrees());
}

bool WindSource::ReadSpeedTiered(eFieldId field, eErrorType slowAlarm, double& knots)
{
    // Starts from NaN, so the value is NaN unless a read stores one.
    knots = std::numeric_limits<double>::quiet_NaN();
    if (m_dataStore->RetrieveFloatData(field, Address(), knots, cFreshMs)) {
        m_errorHandler->Error(slowAlarm, false);
    } else if (m_dataStore->RetrieveFloatData(field, Address(), knots, cUsableMs)) {
        m_errorHandler->Error(slowAlarm, true);
    } else {
        return false;
    }
    return std::isfinite(knots);
}

bool WindSource::GetApparentWindAngle(Angle& angle)
{
    return ReadAngleTiered(Wind::cAppWindAngle, eErrorAwaSlow, angle);
}

bool WindSource::GetApparentWindSpeed(double& knots)
{
    return ReadSpeedTiered(Wind::cAppWindSpeed, eErrorWindSpeedSlow, knots);
}

bool WindSource::GetTrueWindAngle(Angle& angle)
{
    return ReadAngleTiered(Wind::cTrueWindAngle, eErrorTrueWindSlow, angle);
}

bool WindSource::GetTrueWindSpeed(double& knots)
{
    knots = std::numeric_limits<double>::quiet_NaN();
    // The true wind speed has a single 1500 ms tier and no slow alarm.
    return m_dataStore->RetrieveFloatData(Wind::cTrueWindSpeed, Address(), knots, cUsableMs) && std::isfinite(knots);
}

void WindSource::CalculateMeasuredWindData(MeasuredWindData& data)
{
    // Non-finite input publishes nothing and leaves data untouched.
    if (!std::isfinite(data.measuredSpeed) || !std::isfinite(data.measuredAngle.Degrees())) {
        return;
    }
    DataItem item(m_sender, m_instance, eLinkPilot, m_originator, eConfigNone);
    // The offset is written back into data, so the heel correction below works on the offset
    // angle.
    data.measuredAngle = SignedAngleIn180(data.measuredAngle.Degrees() + m_angleOffset);
    item.AddAngleDataElement(Wind::cMeasuredAngle, data.measuredAngle, true);
    // Speeds arrive in m/s and are published in knots, so 5 m/s goes out as 9.72 kn; the corrected
    // speed is also sent in m/s.
    item.AddFloatDataElement(Wind::cMeasuredSpeed, data.measuredSpeed * Wind::cKnotsPerMetrePerSecond, true);
    // Must run before the corrected fields are added, since it fills them.
    CalculateHeelCorrections(data);
    item.AddAngleDataElement(Wind::cCorrectedAngle, data.correctedAngle, true);
    item.AddFloatDataElement(Wind::cCorrectedSpeedMps, data.correctedSpeed, true);
    item.AddFloatDataElement(Wind::cCorrectedSpeedKnots, data.correctedSpeed * Wind::cKnotsPerMetrePerSecond, true);
    item.AddAngleDataElement(Wind::cHeelAngleCorrection, data.heelAngleCorrection, true);
    item.AddFloatDataElement(Wind::cHeelSpeedCorrection, data.heelSpeedCorrection * Wind::cKnotsPerMetrePerSecond,
                             true);
    m_messageQueue->PublishData(std::move(item));
}

void WindSource::CalculateHeelCorrections(MeasuredWindData& data)
{
    // The corrected values start as the measured ones and stay so when the heel is missing or a
    // correction is disabled.
    data.correctedAngle = data.measuredAngle;
    data.correctedSpeed = data.measuredSpeed;
    Angle heel;
    if (!m_dataStore->RetrieveAngleData(Wind::cHeelAngle, cPilotSenderAddress, heel, cHeelMaxAgeMs)) {
        return;
    }
    const double measuredDegrees = data.measuredAngle.Degrees();
    // Adding 180 degrees gives the direction the wind blows towards; negating both parts before
    // AzDis turns it back, since -sin(a + 180) = sin a.
    const double towards = (measuredDegrees + 180.0) * cWindSourceRadiansPerDegree;
    double across = data.measuredSpeed * std::sin(towards);
    const double along = data.measuredSpeed * std::cos(towards);
    // The vane and cups lean with the mast and see only the cosine of the
    // cross wind.
    const double heelCosine = std::cos(heel.Degrees() * cWindSourceRadiansPerDegree);
    if (heelCosine > cMinimumHeelCosine) {
        // Example: at 20 degrees of heel the cosine is 0.9397, so a cross component of 10 m/s
        // becomes 10.64; past about 84 degrees the cosine is at most 0.1 and no scaling is done.
        across /= heelCosine;
    }
    double distance = 0.0;
    double azimuth = 0.0;
    OVMaths<double>::AzDis(-across, -along, distance, azimuth, eAngleNormalise180);

    // The speed correction is computed and published even when disabled; the flag only decides
    // whether the corrected speed takes it.
    data.heelSpeedCorrection = distance - data.measuredSpeed;
    if (m_heelSpeedCorrectionEnabled) {
        data.correctedSpeed = distance;
    }
    // Also catches NaN and negative speeds; with no wind the azimuth means nothing, so the angle
    // correction is zero while the speed result above stands.
    if (!(data.measuredSpeed > 0.0)) {
        data.heelAngleCorrection = SignedAngle(0.0);
        return;
    }
    data.heelAngleCorrection = SignedAngleIn180(azimuth - measuredDegrees);
    if (m_heelAngleCorrectionEnabled) {
        data.correctedAngle = SignedAngle(azimuth);
    }
}
