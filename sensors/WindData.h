#pragma once
#include "core/Angle.h"
#include "core/IDataItemObserver.h"
#include "core/ePilotMode.h"
#include "sensors/ConfiguredSources.h"
#include "sensors/WindSource.h"

#include <memory>

class ConfigManager;
class DataStore;
class ErrorHandler;
struct CalculatedWindData;

// The wind module: chooses the active wind input among up to four configured
// ones (sections windsource0..3, "wind"/"default" naming the active one, an
// unmatched name selecting the first) and answers the wind task's questions
// about apparent and true wind. It also turns a wind-angle demand into a
// heading demand for the control step.
//
// Threads: Update and LoadConfig on the bus thread (and LoadConfig once on the
// thread that builds the module); the getters on the calculation thread,
// under the module mutex of m_sources for the whole source read. A masthead
// unit's own Update runs on the bus thread without that mutex.
// CalculateHeadingDemand runs in the 10 ms control step: it takes no module
// lock and reads only the data store.
class WindData : private IDataItemObserver {
public:
    WindData(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler, MessageQueue<DataItem>* bus);
    ~WindData() override;

    // Rebuilds every input from the settings.
    void LoadConfig();

    // The active input's reading; false (argument untouched) when it has no source.
    bool GetApparentWindAngle(Angle& angle);
    bool GetApparentWindSpeed(double& knots);
    bool GetTrueWindAngle(Angle& angle);
    bool GetTrueWindSpeed(double& knots);
    // Computes nothing; kept for the wind task's call.
    bool CalculateWindData(CalculatedWindData& data);

    // The heading that steers the wind-angle demand: in the apparent-wind
    // mode the demand is first turned into a true wind angle. Every missing
    // input holds the heading passed in (with alarm 6, 9 or 10 in the
    // apparent-wind mode); a demand the boat cannot reach holds it with alarm
    // 81. Never NaN for a finite heading.
    Angle CalculateHeadingDemand(Angle heading, Angle windAngleDemand, ePilotMode mode);

private:
    void Update(const DataItem& item) override;
    std::unique_ptr<WindSource> BuildSource(const SourceDescriptor& input);

    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    ErrorHandler* m_errorHandler;
    ConfiguredSources<WindSource> m_sources;
};
