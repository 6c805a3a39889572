#pragma once
#include "sensors/ConfiguredSources.h"
#include "sensors/RateOfTurnSource.h"

#include "core/Angle.h"
#include "core/Clock.h"
#include "core/IDataItemObserver.h"

#include <deque>
#include <memory>

class ConfigManager;
class DataStore;
class ErrorHandler;

// The boat's yaw rate in degrees per second (positive when the heading
// increases), for the calculation engine's heading task. It reads one
// configured input (rotsource0, always active) and, when that has nothing
// fresh or is the pilot itself, estimates the rate by a least-squares line
// through the headings of the last five seconds.
//
// Threads: LoadConfig and Update on the bus thread (and once on the
// constructing thread); GetRateOfTurn on the calculation thread. The module
// mutex inside m_sources guards the source, the active input and the heading
// history, and is held from the history update to the end of the estimate.
class RateOfTurn : private IDataItemObserver {
public:
    // Loads the configuration, then follows reload notices (areas 24 and 31).
    RateOfTurn(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
               MessageQueue<DataItem>* bus);
    ~RateOfTurn() override;

    // Called once per heading task with the heading just computed (unset when
    // it is missing), which joins the history. The source's rate clears alarm
    // 27; without one alarm 27 is raised and the estimate returned. A source
    // naming the pilot itself always gives the estimate and leaves alarm 27.
    bool GetRateOfTurn(Angle heading, double& rate);

    // The estimate from the history alone; false with NaN when it holds fewer
    // than two samples at least a millisecond apart.
    bool GetEstimatedRateOfTurn(double& rate);

    // Rebuilds the source and clears alarm 27; the history stays.
    void LoadConfig();

private:
    struct HeadingSample {
        double degrees;
        Clock::SteadyTime time;
    };

    void Update(const DataItem& item) override;
    std::unique_ptr<RateOfTurnSource> BuildSource(const SourceDescriptor& input);
    // The rest run with the module mutex held.
    void AddHeadingLocked(Angle heading, Clock::SteadyTime now);
    bool EstimateLocked(double& rate) const;

    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    ErrorHandler* m_errorHandler;
    std::deque<HeadingSample> m_history;  // oldest first
    ConfiguredSources<RateOfTurnSource> m_sources;
};
