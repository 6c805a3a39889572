#pragma once
#include "core/IDataItemObserver.h"
#include "sensors/PulseCounter.h"
#include "sensors/PulseSettings.h"
#include "sensors/SpeedSource.h"
#include "sensors/SystemClockInterface.h"

// A paddle-wheel log on a board's pulse input. The board reports its pulse
// time and running count as items from sender 1 or 2 with its instance; each
// report goes into the pulse ring. GetBoatSpeed estimates the pulse rate over
// the window, publishes the speed and pulse frequency under the source's own
// address and returns the speed.
//
// Threads: Update on the bus thread; GetBoatSpeed on the calculation thread
// under the boat-speed module's mutex (lock order: module mutex, then the
// counter's mutex). The module may destroy this source while holding its
// mutex: Update takes only the counter's mutex, and the destructor
// unsubscribes first.
class PulseSpeedSource : public SpeedSource, private IDataItemObserver, public PulseCounter<SystemClockInterface> {
public:
    PulseSpeedSource(ConfigManager* config, DataStore* dataStore, MessageQueue<DataItem>* bus, int input,
                     eSenderId sender, eSenderInstance instance);
    ~PulseSpeedSource() override;

    bool GetBoatSpeed(double& knots) override;

private:
    void Update(const DataItem& item) override;

    const PulseSettings m_pulseSettings;
};
