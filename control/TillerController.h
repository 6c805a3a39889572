#pragma once
#include "core/IDataItemObserver.h"

class DataItem;
class TillerManager;

// One tiller: a hand control that gives the pilot a rudder demand directly.
// Input 0 is the pilot's own (internal) tiller, 1 to 4 the external inputs.
// A controller hears its fields on the bus and reports to its manager through
// SetDemand and SetControllerActive.
//
// Threads: built and destroyed by the manager (on the bus thread, or in the
// manager's constructor); Update on the bus thread. The most-derived
// constructor subscribes last, and every derived destructor unsubscribes
// first thing, so no item reaches a part-built or part-destroyed tiller.
class TillerController : protected IDataItemObserver {
public:
    TillerController(MessageQueue<DataItem>* bus, TillerManager* manager, int input);
    ~TillerController() override;

    int Input() const { return m_input; }

protected:
    TillerManager* const m_manager;
    const int m_input;
};
