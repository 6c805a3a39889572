#pragma once
#include "sensors/SourceDescriptor.h"

#include "core/Angle.h"

class ConfigManager;
class DataStore;
class ErrorHandler;

// One configured heading input: reads the device's heading from the data
// store by freshness tiers and adds the input's offset.
//
// Threads: built, used and destroyed under the Heading module's mutex only
// (see ConfiguredSources), so its members need no lock of their own. The
// offset is read when the source is built; every reload builds new sources.
class HeadingSource {
public:
    HeadingSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler, SourceDescriptor input);
    virtual ~HeadingSource();
    HeadingSource(const HeadingSource&) = delete;
    HeadingSource& operator=(const HeadingSource&) = delete;

    // The heading plus the offset, in [0, 360). Up to 500 ms old it clears
    // alarm 19 (slow heading); up to 1500 ms old it raises it; older or never
    // received gives false and leaves alarm 19 alone. False with `heading`
    // unset (NaN) whenever no finite heading results.
    virtual bool GetHeading(Angle& heading);

    // "offset" of the input's section; not a finite number reads as 0.0.
    void LoadConfig();

    const SourceDescriptor& Input() const { return m_input; }

protected:
    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    ErrorHandler* m_errorHandler;
    double m_offset;
    SourceDescriptor m_input;
};

// A heading device on NMEA 2000: its bus address is looked up at every read.
// A device that is not on the bus reads nothing (false, NaN), so the heading
// counts as missing instead of coming from whatever holds address 0.
class N2KHeadingSource : public HeadingSource {
public:
    using HeadingSource::HeadingSource;

    bool GetHeading(Angle& heading) override;
};
