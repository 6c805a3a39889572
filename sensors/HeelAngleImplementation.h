#pragma once
#include "core/IDataItemObserver.h"
#include "core/Identifiers.h"
#include "sensors/AxisInfo.h"
#include "sensors/HeelAngle.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

class ConfigManager;
class DataItem;
class DataStore;

// Heel, trim, body rates and temperature from the motion sensor of the pilot
// interface board (sender 30), published on the bus, and the heel source's
// values for the attitude task.
//
// Board mounting: twenty (back plate, cable exit) pairs map the board's axes
// onto the boat's; any other pair gives NaN angles and zero rates.
//
// Threads: Update and LoadConfig on the bus thread (LoadConfig also in the
// constructor, before the subscriptions); GetHeelTrim and
// GetRollPitchYawRate on the calculation thread. No lock: the windows, raw
// readings, offsets and mounting belong to the bus thread; the getters
// read only the heel source, kept as atomics. Sender and instance are one
// packed 16-bit atomic, so a reader never pairs a new sender with an old
// instance. LoadConfig stores the NMEA 2000 unique identifier before the
// packed source, so a reader that sees sender 13 sees its identifier too.
class HeelAngleImplementation : IDataItemObserver, public HeelAngle {
public:
    HeelAngleImplementation(ConfigManager* configManager, DataStore* dataStore, MessageQueue<DataItem>* bus);
    ~HeelAngleImplementation() override;

    void Update(const DataItem& item) override;
    bool GetHeelTrim(Angle& heel, Angle& trim) override;
    bool GetRollPitchYawRate(double& roll, double& pitch, double& yaw) override;

    void LoadConfig();
    // Add the attitude and rate elements to an output item (bus thread).
    void CalculateAttitude(DataItem& out);
    void CalculateRateGyros(DataItem& out);

    // Orientation codes.
    enum Orientation { cNotSet = 0, cForward = 1, cAft = 2, cStarboard = 3, cPort = 4, cDown = 5, cUp = 6 };
    // Whole word in any letter case; 0 (logged) for empty or unknown text.
    static int StringToOrientation(const std::string& text);
    // The tilt of u against the plane of v and w, in degrees: second =
    // T(x; y, z), first = T(y; z, x); an output whose denominator is 0 is
    // left as it was.
    static void ConvertAccelerometerToAngle(double x, double y, double z, double& first, double& second);

private:
    // The heel source as the getters use it.
    struct Source {
        bool present;
        unsigned short address;
    };
    Source ResolveSource() const;

    ConfigManager* m_configManager;
    DataStore* m_dataStore;

    // Heel source: sender << 8 | instance; sender 0 is no source.
    std::atomic<uint16_t> m_source;
    std::atomic<uint64_t> m_uniqueId{0};

    // Bus thread only.
    double m_heelOffset = 0.0;
    double m_trimOffset = 0.0;
    std::array<AxisInfo, 3> m_axes;
    // The board mounting found when the settings were read, so that no
    // sample searches the table; -1 for a pair that is no mounting.
    int m_mounting = -1;
    bool m_motionSensor = true;
};
