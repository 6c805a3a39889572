#pragma once
#include "control/TillerController.h"

class DataStore;

// The pilot's own tiller (input 0): demand adjustments from the displays and
// the web client. 0x1A1C "Adjust Demand" moves the demand by whole degrees
// from the present demand (or, without one, from the rudder angle), 0x1A1D
// sets it outright; either takes control back from an external tiller. Its
// demand is a set point: it does not age.
//
// Threads: Update on the bus thread; Reset under the manager's lock from the
// pilot-state callback, on whichever thread changed the pilot state.
class InternalTillerController : public TillerController {
public:
    InternalTillerController(MessageQueue<DataItem>* bus, TillerManager* manager, DataStore* dataStore);
    ~InternalTillerController() override;

    // Holds the rudder where it is: the pilot's damped rudder angle (NaN when
    // there is none) becomes the demand while input 0 is active. Returns it.
    double Reset();

private:
    void Update(const DataItem& item) override;

    DataStore* m_dataStore;
};
