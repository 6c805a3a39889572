#include "sensors/RateOfTurn.h"

#include "core/DataItem.h"
#include "core/DegreeRange.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"

#include <chrono>
#include <cmath>

namespace {
const std::string cRoTSource = "rotsource";
constexpr eConfigId cRateOfTurnArea = static_cast<eConfigId>(24);
constexpr int cRateOfTurnProcessorUnit = 15;
constexpr std::chrono::seconds cHistoryLength(5);
}  // namespace

RateOfTurn::RateOfTurn(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                       MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_configManager(config), m_dataStore(dataStore), m_errorHandler(errorHandler),
      m_sources(SourceSettings{"", "", cRoTSource, 0, cRateOfTurnArea})
{
    LoadConfig();
    if (m_messageQueue) {
        m_messageQueue->Subscribe(eSenderConfigNotice, this);
    }
}

RateOfTurn::~RateOfTurn()
{
    Unsubscribe();
}

void RateOfTurn::Update(const DataItem& item)
{
    if (m_sources.Settings().IsReloadNotice(item)) {
        LoadConfig();
    }
}

void RateOfTurn::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Rate of Turn module");
    m_sources.Rebuild(
        m_configManager, [this](const SourceDescriptor& input) { return BuildSource(input); },
        [this] { m_errorHandler->Error(eErrorYawRateEstimated, false); });
}

// The rate input always gets a source: what it does not recognise is read
// from the pilot interface board.
std::unique_ptr<RateOfTurnSource> RateOfTurn::BuildSource(const SourceDescriptor& input)
{
    switch (static_cast<int>(input.sender)) {
    case eSenderNmea0183:
        return std::make_unique<RateOfTurnSource>(m_dataStore, input);
    case eSenderCanBus:
        return std::make_unique<N2KRateOfTurnSource>(m_dataStore, input);
    case cRateOfTurnProcessorUnit:
    case eSenderInterfaceBoard:
    case eSenderPilot: {
        SourceDescriptor unitZero = input;
        unitZero.instance = static_cast<eSenderInstance>(0);
        return std::make_unique<RateOfTurnSource>(m_dataStore, unitZero);
    }
    default: {
        SourceDescriptor board = input;
        board.sender = eSenderInterfaceBoard;
        board.instance = static_cast<eSenderInstance>(0);
        return std::make_unique<RateOfTurnSource>(m_dataStore, board);
    }
    }
}

// Called on the calculation thread every heading task.
bool RateOfTurn::GetRateOfTurn(Angle heading, double& rate)
{
    const Clock::SteadyTime now = Clock::Steady();
    return m_sources.WithActive([&](RateOfTurnSource* source) {
        AddHeadingLocked(heading, now);
        if (source == nullptr) {
            return false;
        }
        if (source->Input().sender != eSenderPilot) {
            if (source->GetRateOfTurn(rate)) {
                m_errorHandler->Error(eErrorYawRateEstimated, false);
                return true;
            }
            m_errorHandler->Error(eErrorYawRateEstimated, true);
        }
        return EstimateLocked(rate);
    });
}

bool RateOfTurn::GetEstimatedRateOfTurn(double& rate)
{
    return m_sources.WithActive([&](RateOfTurnSource*) { return EstimateLocked(rate); });
}

void RateOfTurn::AddHeadingLocked(Angle heading, Clock::SteadyTime now)
{
    // Samples exactly five seconds old stay.
    while (!m_history.empty() && m_history.front().time + cHistoryLength < now) {
        m_history.pop_front();
    }
    double degrees = 0.0;
    if (heading.GetAngle(degrees) && std::isfinite(degrees)) {
        m_history.push_back({degrees, now});
    }
}

bool RateOfTurn::EstimateLocked(double& rate) const
{
    rate = std::nan("");
    const std::size_t count = m_history.size();
    if (count < 2) {
        return false;
    }
    const Clock::SteadyTime start = m_history.front().time;
    // Time in seconds at millisecond resolution, from the oldest sample.
    const auto secondsOf = [start](const HeadingSample& sample) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(sample.time - start).count() / 1000.0;
    };
    const double span = secondsOf(m_history.back());
    if (span <= 0.0) {
        return false;
    }
    // Each heading is unwrapped against the one before it, so a window that
    // straddles north or south, or any heading at all, gives a continuous
    // line; no reference heading is needed. Nor is the window limited to half
    // a turn, as unwrapping against one fixed heading would be.
    double sumX = 0.0;
    double sumD = 0.0;
    double sumXX = 0.0;
    double sumXD = 0.0;
    double unwrapped = 0.0;
    double previous = m_history.front().degrees;
    for (const HeadingSample& sample : m_history) {
        unwrapped += DegreesIn180(sample.degrees - previous);
        previous = sample.degrees;
        const double x = secondsOf(sample);
        sumX += x;
        sumD += unwrapped;
        sumXX += x * x;
        sumXD += x * unwrapped;
    }
    const double n = static_cast<double>(count);
    rate = (n * sumXD - sumD * sumX) / (n * sumXX - sumX * sumX);
    return std::isfinite(rate);
}
