/*
 * Builds the pilot's heading inputs from the configuration and rebuilds them when a reload notice
 * arrives. It reads the heading of the active input. At the end of each rebuild it also rereads
 * the system bearing mode, which it shares with the output threads through a static atomic.
 */
#include "sensors/Heading.h"

#include "core/BearingModeAnnouncement.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtility.h"

namespace {
// This module's config area, handed to the source settings so that they can recognise its reload
// notices.
constexpr eConfigId cHeadingArea = static_cast<eConfigId>(1);
constexpr int cTrueBearings = 0;
constexpr int cMagneticBearings = 1;
}  // namespace

// Stays at true bearings until the first load reads the setting.
std::atomic<int> Heading::systemBearingMode{cTrueBearings};

Heading::Heading(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                 MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_configManager(config), m_dataStore(dataStore), m_errorHandler(errorHandler),
      m_sources(SourceSettings{Section::cHeading, Key::cHeadingInputs, HeadingConstants::cHeadingSource, 0,
                               cHeadingArea})
{
    // The configuration is loaded before subscribing, so the inputs already exist when the first
    // reload notice arrives.
    LoadConfig();
    if (m_messageQueue) {
        m_messageQueue->Subscribe(eSenderConfigNotice, this);
    }
}

Heading::~Heading()
{
    Unsubscribe();
}

void Heading::Update(const DataItem& item)
{
    // Every item that is not a reload notice for this module is ignored.
    if (m_sources.Settings().IsReloadNotice(item)) {
        LoadConfig();
    }
}

void Heading::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Heading module");
    m_sources.Rebuild(
        m_configManager, [this](const SourceDescriptor& input) { return BuildSource(input); },
        [this] { LoadBearingMode(); });
}

std::unique_ptr<HeadingSource> Heading::BuildSource(const SourceDescriptor& input)
{
    // Fastnet, NMEA 0183 and processor inputs read at a fixed address, while NMEA 2000 inputs look
    // up their device at every read.
    switch (input.Network()) {
    case SourceNetwork::Fastnet:
    case SourceNetwork::Nmea0183:
    case SourceNetwork::Processor:
        return std::make_unique<HeadingSource>(m_configManager, m_dataStore, m_errorHandler, input);
    case SourceNetwork::Nmea2000:
        return std::make_unique<N2KHeadingSource>(m_configManager, m_dataStore, m_errorHandler, input);
    case SourceNetwork::Other:
        break;
    }
    // An Other input gets no source, so GetHeading reports false while it is active.
    return nullptr;
}

void Heading::LoadBearingMode()
{
    const std::string text = m_configManager->GetStringValue(Section::cHeading, Key::cSystemBearingMode);
    // Any text other than "magnetic", in any letter case and empty text included, selects true
    // bearings.
    const int mode = string_compare_insensitive(text, "magnetic") ? cMagneticBearings : cTrueBearings;
    // The announcement counter is reset only on a change, so a reload that keeps the same mode
    // announces nothing.
    if (mode != systemBearingMode.load()) {
        systemBearingMode = mode;
        // The Fastnet displays hear of the new mode on the next three runs.
        BearingModeAnnouncement::sentCount = 0;
    }
}

// Called on the calculation thread every heading task.
bool Heading::GetHeading(Angle& heading)
{
    return m_sources.ReadActive([&heading](HeadingSource& source) { return source.GetHeading(heading); });
}
