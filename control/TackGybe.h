#pragma once
#include "core/eTackGybe.h"

class DataStore;

// Whether, in the wind modes, the boat sails upwind (a tack turns it through
// the wind) or downwind (a gybe), for the pilot status shown on displays.
// Stateless; any thread.
class TackGybe {
public:
    // From the pilot's mode and its true (mode 1) or apparent (mode 3) wind
    // angle in the data store; none in every other case.
    static eTackGybe GetTackGybeState(DataStore* dataStore);
};
