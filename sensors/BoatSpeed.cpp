/*
 * Builds the boat-speed module's single input from its settings and reads it on request. The
 * constructor loads the configuration before it subscribes to configuration notices, so the source
 * map is filled before any reload can arrive. A reload notice rebuilds the map through m_sources,
 * which calls BuildSource for the one input. GetBoatSpeed reads the active source under the module
 * mutex and hands back the speed's magnitude.
 */
#include "sensors/BoatSpeed.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "sensors/FixedSpeedSource.h"
#include "sensors/N2KSpeedSource.h"
#include "sensors/NMEA0183SpeedSource.h"
#include "sensors/PulseSettings.h"
#include "sensors/PulseSpeedSource.h"
#include "sensors/SoGSpeedSource.h"
#include "sensors/SpeedConstants.h"

#include <cmath>

namespace {
// Inputs whose sender is one of these two boards get a pulse source; the processor unit is the
// sender that a Processor-network input reads from.
constexpr eSenderId cSpeedBoard = static_cast<eSenderId>(1);
constexpr eSenderId cSpeedDepthBoard = static_cast<eSenderId>(2);
constexpr eSenderId cProcessorUnit = static_cast<eSenderId>(15);
constexpr eConfigId cSpeedArea = static_cast<eConfigId>(11);

// One input, no count key: "speedinputs" changes nothing.
const SourceSettings cSpeedWords{Section::cSpeed, "", Speed::cSpeedSource, 0, cSpeedArea, true};
}  // namespace

BoatSpeed::BoatSpeed(ConfigManager* config, DataStore* dataStore, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_configManager(config), m_dataStore(dataStore), m_sources(cSpeedWords)
{
    // Runs before Subscribe, so a reload notice cannot reach Update before the first build has
    // finished.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

BoatSpeed::~BoatSpeed()
{
    Unsubscribe();
}

void BoatSpeed::Update(const DataItem& item)
{
    if (m_sources.Settings().IsReloadNotice(item)) {
        LoadConfig();
    }
}

void BoatSpeed::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Boat Speed module");
    m_sources.Rebuild(m_configManager, [this](const SourceDescriptor& input) { return BuildSource(input); });
}

std::unique_ptr<SpeedSource> BoatSpeed::BuildSource(const SourceDescriptor& input)
{
    // The order of the checks sets the precedence: "usesog" overrides any sender, then the pilot
    // means a fixed speed, then a board's pulse input, and only then the network.
    if (m_configManager->GetBoolValue(input.section, Key::cUseSoG)) {
        return std::make_unique<SoGSpeedSource>(m_configManager, m_dataStore, input.input);
    }
    if (input.sender == eSenderPilot) {
        return std::make_unique<FixedSpeedSource>(m_configManager, m_dataStore, input.input);
    }
    if (input.sender == cSpeedBoard || input.sender == cSpeedDepthBoard) {
        // The pulse board's instance comes from the source text, not from input.instance.
        const eSenderInstance board = PulseSettings::InstanceFromSourceText(input.sourceText);
        return std::make_unique<PulseSpeedSource>(m_configManager, m_dataStore, m_messageQueue, input.input,
                                                  input.sender, board);
    }
    // Fastnet keeps the descriptor's instance, while Processor always reads instance 0 of the
    // processor unit.
    switch (input.Network()) {
    case SourceNetwork::Fastnet:
        return std::make_unique<SpeedSource>(m_configManager, m_dataStore, input.input, eSenderFastnet,
                                             input.instance);
    case SourceNetwork::Nmea0183:
        return std::make_unique<NMEA0183SpeedSource>(m_configManager, m_dataStore, input.input, input.instance);
    case SourceNetwork::Nmea2000:
        return std::make_unique<N2KSpeedSource>(m_configManager, m_dataStore, input);
    case SourceNetwork::Processor:
        return std::make_unique<SpeedSource>(m_configManager, m_dataStore, input.input, cProcessorUnit,
                                             static_cast<eSenderInstance>(0));
    case SourceNetwork::Other:
        break;
    }
    // Other, or any network not listed, yields no source: the input gets no map entry and
    // GetBoatSpeed returns false with knots untouched.
    return nullptr;
}

bool BoatSpeed::GetBoatSpeed(double& knots)
{
    return m_sources.ReadActive([&](SpeedSource& source) {
        if (!source.GetBoatSpeed(knots)) {
            return false;
        }
        // A negative reading, for example -1.2, becomes 1.2.
        knots = std::fabs(knots);
        return true;
    });
}
