#pragma once
#include "core/IDataItemObserver.h"
#include "sensors/PulseCounter.h"
#include "sensors/PulseSettings.h"
#include "sensors/SystemClockInterface.h"
#include "sensors/WindSource.h"

// The masthead unit wired to an interface board: the vane's three phase
// voltages give the wind angle, the cups' pulses the wind speed. The board
// sends raw readings from sender 5 with its instance; each complete phase set
// becomes measured wind, is checked against the unit's supply, published raw
// and derived under the source's own address, and run through the correction
// chain. The unit gives no true wind.
//
// Threads: Update, and everything it calls, on the bus thread; the getters on
// the calculation thread, reading only the data store. The wind module's
// mutex is not taken by Update, so the module may destroy this source while
// holding it: the destructor unsubscribes first, and the bus guarantees that
// no Update runs after that. The counter's mutex guards the pulse ring.
class PulseWindSource : public WindSource, private IDataItemObserver, public PulseCounter<SystemClockInterface> {
public:
    PulseWindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                    MessageQueue<DataItem>* bus, int input, eSenderId sender, eSenderInstance instance);
    ~PulseWindSource() override;

    // The unit's own published values, no older than 1500 ms; no alarms.
    bool GetApparentWindAngle(Angle& angle) override;
    bool GetApparentWindSpeed(double& knots) override;
    // Always false, the argument untouched.
    bool GetTrueWindAngle(Angle& angle) override;
    bool GetTrueWindSpeed(double& knots) override;
    // Adds the cups' speed offset, then runs the base correction chain.
    void CalculateMeasuredWindData(MeasuredWindData& data) override;

    // Publishes the phase and supply volts, the error flag and the vane angle;
    // false when the phases are too weak to give an angle.
    bool CalculateWindAngleFromPhases(MeasuredWindData& data, int red, int green, int blue, int supply);
    // Publishes the wind speed and pulse frequency from the pulse ring.
    void CalculateWindSpeedFromPulses(MeasuredWindData& data);

private:
    void Update(const DataItem& item) override;

    const PulseSettings m_pulseSettings;
    const double m_speedOffsetKnots = 1.04;
};
