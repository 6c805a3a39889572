#pragma once
#include "sensors/ConfiguredSources.h"
#include "sensors/HeadingSource.h"

#include "core/Angle.h"
#include "core/IDataItemObserver.h"

#include <atomic>
#include <memory>
#include <string>

class ConfigManager;
class DataStore;
class ErrorHandler;

namespace HeadingConstants {
const std::string cHeadingSource = "headingsource";
}  // namespace HeadingConstants

// The pilot's heading input: up to four configured heading inputs
// (headingsource0..3, count in settings/headinginputs), the active one named
// by heading/default; each a Fastnet, NMEA 0183, NMEA 2000 or processor-unit
// device. Also holds the system bearing mode (heading/bearingmode).
//
// Threads: LoadConfig and Update on the bus thread (and once on the
// constructing thread); GetHeading on the calculation thread. The module
// mutex inside m_sources guards the sources and the active input for a whole
// rebuild and a whole read, the source's data-store reads and alarm calls
// included. systemBearingMode is read by the output threads without it.
class Heading : private IDataItemObserver {
public:
    // Loads the configuration, then follows reload notices (areas 1 and 31).
    Heading(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler, MessageQueue<DataItem>* bus);
    ~Heading() override;

    // The active input's heading; false when the active input has no source
    // (`heading` untouched) or when the source has no fresh, finite heading.
    bool GetHeading(Angle& heading);

    // Rebuilds the inputs and rereads the bearing mode.
    void LoadConfig();

    int ActiveInput() { return m_sources.ActiveInput(); }

    // 0 true bearings, 1 magnetic; written only by LoadConfig.
    static std::atomic<int> systemBearingMode;

private:
    void Update(const DataItem& item) override;
    std::unique_ptr<HeadingSource> BuildSource(const SourceDescriptor& input);
    // Under the module mutex, at the end of a rebuild.
    void LoadBearingMode();

    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    ErrorHandler* m_errorHandler;
    ConfiguredSources<HeadingSource> m_sources;
};
