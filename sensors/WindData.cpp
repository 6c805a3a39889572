/*
 * Builds one wind source per configured input and forwards the wind task's readings to whichever
 * source m_sources marks active. When a reload notice for the wind settings arrives on the bus, it
 * rebuilds all of them. The module keeps no wind state of its own. CalculateHeadingDemand stands
 * apart: it reads damped values from the data store under the pilot's address and turns a
 * wind-angle demand into a heading, first converting an apparent-wind demand into a true one by
 * the sine rule.
 */
#include "sensors/WindData.h"

#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/DegreeRange.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "sensors/CalculatedWindData.h"
#include "sensors/FastnetWindSource.h"
#include "sensors/N2KWindSource.h"
#include "sensors/NMEA0183WindSource.h"
#include "sensors/PulseSettings.h"
#include "sensors/PulseWindSource.h"
#include "sensors/WindConstants.h"

#include <cmath>

namespace {
constexpr eSenderId cWindDataWindBoard = static_cast<eSenderId>(5);
constexpr eSenderId cWindDataProcessorUnit = static_cast<eSenderId>(15);
constexpr eConfigId cWindArea = static_cast<eConfigId>(30);
constexpr double cWindDataDegreesPerRadian = 57.29577951308232;
constexpr double cRadiansPerDegree = 0.017453292519943295;

const SourceSettings cWindWords{Section::cWind, Key::cWindInputs, Wind::cWindSource, 0, cWindArea, true};
}  // namespace

WindData::WindData(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                   MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus),
      m_configManager(config),
      m_dataStore(dataStore),
      m_errorHandler(errorHandler),
      m_sources(cWindWords)
{
    // The sources are built before the module subscribes, so the first Update it handles already
    // has a set to rebuild.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

WindData::~WindData()
{
    // Unsubscribing first stops the bus from calling Update while the members it uses are being
    // destroyed.
    Unsubscribe();
}

void WindData::Update(const DataItem& item)
{
    // Other config notices are ignored; only one the source settings recognise as theirs triggers
    // the full rebuild.
    if (m_sources.Settings().IsReloadNotice(item)) {
        LoadConfig();
    }
}

void WindData::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Wind module");
    m_sources.Rebuild(m_configManager, [this](const SourceDescriptor& input) { return BuildSource(input); });
}

std::unique_ptr<WindSource> WindData::BuildSource(const SourceDescriptor& input)
{
    // The wind board sender is tested before the network, so it always gets the pulse source, with
    // settings parsed from its source text.
    if (input.sender == cWindDataWindBoard) {
        return std::make_unique<PulseWindSource>(m_configManager, m_dataStore, m_errorHandler, m_messageQueue,
                                                 input.input, cWindDataWindBoard,
                                                 PulseSettings::InstanceFromSourceText(input.sourceText));
    }
    switch (input.Network()) {
    case SourceNetwork::Fastnet:
        return std::make_unique<FastnetWindSource>(m_configManager, m_dataStore, m_errorHandler, m_messageQueue,
                                                   input.input, input.instance);
    case SourceNetwork::Nmea0183:
        return std::make_unique<NMEA0183WindSource>(m_configManager, m_dataStore, m_errorHandler, m_messageQueue,
                                                    input.input, input.instance);
    case SourceNetwork::Nmea2000:
        return std::make_unique<N2KWindSource>(m_configManager, m_dataStore, m_errorHandler, m_messageQueue, input);
    case SourceNetwork::Processor:
        return std::make_unique<WindSource>(m_configManager, m_dataStore, m_errorHandler, m_messageQueue,
                                            input.input, cWindDataProcessorUnit, static_cast<eSenderInstance>(0));
    case SourceNetwork::Other:
        break;
    }
    // An Other network falls out of the switch to here, and the input gets no source.
    return nullptr;
}

bool WindData::GetApparentWindAngle(Angle& angle)
{
    return m_sources.ReadActive([&](WindSource& source) { return source.GetApparentWindAngle(angle); });
}

bool WindData::GetApparentWindSpeed(double& knots)
{
    return m_sources.ReadActive([&](WindSource& source) { return source.GetApparentWindSpeed(knots); });
}

bool WindData::GetTrueWindAngle(Angle& angle)
{
    return m_sources.ReadActive([&](WindSource& source) { return source.GetTrueWindAngle(angle); });
}

bool WindData::GetTrueWindSpeed(double& knots)
{
    return m_sources.ReadActive([&](WindSource& source) { return source.GetTrueWindSpeed(knots); });
}

bool WindData::CalculateWindData(CalculatedWindData& data)
{
    return m_sources.ReadActive([&](WindSource& source) { return source.CalculateWindData(data); });
}

// 10 ms control step: data-store reads only, no module lock, no allocation.
Angle WindData::CalculateHeadingDemand(Angle heading, Angle windAngleDemand, ePilotMode mode)
{
    // Every early return hands back the heading unchanged, so a missing or NaN input holds the
    // course rather than steering on it.
    const Angle result = heading;
    Angle direction;
    if (!m_dataStore->RetrieveAngleDataDamped(Wind::cSteerToTwaDirection, cPilotSenderAddress, direction) ||
        !std::isfinite(direction.Degrees()) || !std::isfinite(windAngleDemand.Degrees())) {
        return result;
    }
    // Outside the apparent-wind mode the demand is already a true wind angle and is subtracted
    // straight from the steer direction.
    if (mode != ePilotModeApparentWind) {
        return direction - windAngleDemand;
    }

    double trueWindSpeed = NAN;
    if (!m_dataStore->RetrieveFloatDataDamped(Wind::cTrueWindSpeed, cPilotSenderAddress, trueWindSpeed) ||
        !std::isfinite(trueWindSpeed)) {
        m_errorHandler->Error(eErrorTwsMissing, true);
        return result;
    }
    double boatSpeed = NAN;
    if (!m_dataStore->RetrieveFloatDataDamped(Wind::cComputationBoatSpeed, cPilotSenderAddress, boatSpeed) ||
        !std::isfinite(boatSpeed)) {
        m_errorHandler->Error(eErrorBoatSpeedMissing, true);
        return result;
    }
    Angle trueWindAngle;
    if (!m_dataStore->RetrieveAngleDataDamped(Wind::cTrueWindAngle, cPilotSenderAddress, trueWindAngle) ||
        !std::isfinite(trueWindAngle.Degrees())) {
        m_errorHandler->Error(eErrorTwaMissing, true);
        return result;
    }
    // With the boat or the wind at rest the sine rule has nothing to scale by, so the apparent
    // demand is used as if it were true.
    if (boatSpeed <= 0.0 || trueWindSpeed <= 0.0) {
        return direction - windAngleDemand;
    }

    const double demand = DegreesIn180(windAngleDemand.Degrees());
    if (boatSpeed > trueWindSpeed) {
        // Faster than the true wind, the apparent wind can only come from
        // within this angle of the bow.
        const double reachable = std::asin(trueWindSpeed / boatSpeed) * cWindDataDegreesPerRadian;
        // Example: true wind 5 kn and boat 10 kn give reachable = asin(0.5) = 30 degrees and limit
        // = (30 + 90) * 0.8 = 96; a true wind angle now beyond 96, or a demand beyond 30, raises
        // the alarm.
        const double limit = (reachable + 90.0) * 0.8;
        // Beyond `reachable` the sine rule has no solution, or its other
        // branch: a heading on the other tack.
        const double trueAngleNow = DegreesIn180(trueWindAngle.Degrees());
        if (std::fabs(trueAngleNow) > limit || std::fabs(demand) > reachable) {
            m_errorHandler->Error(eErrorCannotSteerAwa, true);
            return result;
        }
    }
    // Sine rule: true angle from the apparent one and the two speeds.
    const double sineRule = std::asin(std::sin(demand * cRadiansPerDegree) * boatSpeed / trueWindSpeed);
    const double trueAngle = DegreesIn180(demand + sineRule * cWindDataDegreesPerRadian);
    // asin returns NaN for an argument past 1; this catches any such argument that got past the
    // checks above, for instance by rounding at the reachable edge.
    if (!std::isfinite(trueAngle)) {
        m_errorHandler->Error(eErrorCannotSteerAwa, true);
        return result;
    }
    return direction - trueAngle;
}
