#pragma once
#include "core/Angle.h"
#include "core/IDataItemObserver.h"
#include "sensors/ConfiguredSources.h"
#include "sensors/LatLongDistributionData.h"
#include "sensors/SourceDescriptor.h"

#include <string>

class ConfigManager;
class DataItem;
class DataStore;

namespace GNSSConstants {
const std::string cGNSSSource = "gnsssource";
}  // namespace GNSSConstants

// One configured position input: position, speed and course over ground of
// one device, read from the data store (at most 5000 ms old).
//
// Threads: built, used and destroyed under the GNSS module's mutex only (see
// ConfiguredSources), so its members need no lock of their own.
class GNSSSource {
public:
    GNSSSource(DataStore* dataStore, SourceDescriptor input);
    virtual ~GNSSSource();
    GNSSSource(const GNSSSource&) = delete;
    GNSSSource& operator=(const GNSSSource&) = delete;

    // Writes latitude, longitude, fix time, integrity and satellites (NaN, 0,
    // -1 when not found); true when latitude and longitude are a position:
    // finite, latitude within [-90, 90], longitude within [-180, 180].
    virtual bool GetPosition(LatLongDistributionData& data);
    // Speed in knots and true course; NaN for either that is missing. True
    // when a course was found.
    virtual bool GetSOGCOG(double& sog, Angle& cog);

    const SourceDescriptor& Input() const { return m_input; }

protected:
    bool ReadPosition(LatLongDistributionData& data);
    bool ReadSOGCOG(double& sog, Angle& cog);
    // What a device that cannot be read gives: nothing found.
    static void NothingFound(LatLongDistributionData& data);

    DataStore* m_dataStore;
    SourceDescriptor m_input;
};

// A position device on NMEA 2000: its bus address is looked up at every
// read. A device that is not on the bus reads nothing, never the values of
// whatever holds address 0.
class N2KGNSSSource : public GNSSSource {
public:
    using GNSSSource::GNSSSource;

    bool GetPosition(LatLongDistributionData& data) override;
    bool GetSOGCOG(double& sog, Angle& cog) override;
};

// Position of the boat: the active one of up to four configured position
// inputs (gnsssource0..3, count in settings/gnssinputs, active one named by
// gnss/default), the last good position (or the configured last known
// position) for the variation, and the text forms of coordinates shown on the
// diagnostics pages.
//
// Threads: LoadConfig and Update on the bus thread (and once on the
// constructing thread); GetPosition, GetSOGCOG and GetDefaultPosition on the
// calculation thread; the formatters on any thread (static, stateless). The
// module mutex inside m_sources guards the sources, the active input and the
// default position, for a whole rebuild and a whole read, publishing included
// (the bus only queues).
class GNSS : private IDataItemObserver {
public:
    // Loads the configuration, then follows reload notices (areas 13 and 31).
    GNSS(ConfigManager* config, DataStore* dataStore, MessageQueue<DataItem>* bus);
    ~GNSS() override;

    // Rebuilds the inputs and resets the default position from "last known
    // position".
    void LoadConfig();

    // The active input's position. True for a position (see GNSSSource): it
    // becomes the default position and is published from the pilot under the
    // active input's fields. False when the active input has no source
    // (`data` untouched) or no position.
    bool GetPosition(LatLongDistributionData& data);
    // The last good position, or the configured one since the last reload.
    void GetDefaultPosition(double& latitude, double& longitude);
    // The active input's speed and course; both untouched without a source.
    void GetSOGCOG(double& sog, Angle& cog);

    int ActiveInput() { return m_sources.ActiveInput(); }

    // Decimal degrees as whole degrees, "&deg;", the minutes with 3 decimals
    // and the hemisphere letter: 50.5 as a latitude gives "50&deg;0030.000N".
    static std::string ToString(double degrees, bool latitude);
    // The NMEA 0183 form dddmm.mmmm written the same way, minutes with 2
    // decimals: 5030.25 as a latitude gives "50&deg;030.25N".
    // Both give "n/a" for a value that is not finite; minutes that would
    // print as 60 carry into the degrees.
    static std::string ToNMEAString(double value, bool latitude);

    // Used while "last known position" holds no values: any valid position.
    static constexpr double cFixedDefaultLatitude = 0.0;
    static constexpr double cFixedDefaultLongitude = 0.0;

private:
    void Update(const DataItem& item) override;
    std::unique_ptr<GNSSSource> BuildSource(const SourceDescriptor& input);

    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    ConfiguredSources<GNSSSource> m_sources;
    // Under the module mutex.
    double m_defaultLatitude = cFixedDefaultLatitude;
    double m_defaultLongitude = cFixedDefaultLongitude;
};
