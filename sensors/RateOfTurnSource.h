#pragma once
#include "sensors/SourceDescriptor.h"

class DataStore;

// The one configured rate-of-turn input: reads "Rate Of Turn" (0x520,
// degrees per second) of its device, no older than 1500 ms.
//
// Threads: built, used and destroyed under the RateOfTurn module's mutex only.
class RateOfTurnSource {
public:
    RateOfTurnSource(DataStore* dataStore, SourceDescriptor input);
    // Sources are owned through this base: a derived one must go whole.
    virtual ~RateOfTurnSource();
    RateOfTurnSource(const RateOfTurnSource&) = delete;
    RateOfTurnSource& operator=(const RateOfTurnSource&) = delete;

    // True with a finite rate; false with NaN when nothing fresh is stored.
    virtual bool GetRateOfTurn(double& rate);

    const SourceDescriptor& Input() const { return m_input; }

protected:
    DataStore* m_dataStore;
    SourceDescriptor m_input;
};

// A rate sensor on NMEA 2000: its bus address is looked up at every read; a
// device that is not on the bus reads nothing.
class N2KRateOfTurnSource : public RateOfTurnSource {
public:
    using RateOfTurnSource::RateOfTurnSource;

    bool GetRateOfTurn(double& rate) override;
};
