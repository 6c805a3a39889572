#pragma once
#include "core/IDataItemObserver.h"
#include "sensors/ConfiguredSources.h"
#include "sensors/SpeedSource.h"

#include <memory>

class ConfigManager;
class DataStore;

// The boat-speed module: the boat's speed through the water in knots from its
// one configured input, section speedsource0, which is always active. The
// input is a log on Fastnet, NMEA 0183 or NMEA 2000, the processor unit's own
// value, a fixed speed, the speed over ground ("usesog"), or a paddle wheel on
// a board's pulse input. Raises no alarms.
//
// Threads: Update and LoadConfig on the bus thread (and LoadConfig once on the
// thread that builds the module); GetBoatSpeed on the calculation thread,
// holding the module mutex of m_sources across the source read (and a paddle
// wheel's publication). Lock order: module mutex, then a paddle wheel's
// counter mutex.
class BoatSpeed : private IDataItemObserver {
public:
    BoatSpeed(ConfigManager* config, DataStore* dataStore, MessageQueue<DataItem>* bus);
    ~BoatSpeed() override;

    void LoadConfig();
    // The magnitude of the input's speed; false when it has none (NaN when
    // its value is missing, untouched when the input has no source).
    bool GetBoatSpeed(double& knots);

private:
    void Update(const DataItem& item) override;
    std::unique_ptr<SpeedSource> BuildSource(const SourceDescriptor& input);

    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    ConfiguredSources<SpeedSource> m_sources;
};
