#pragma once

// States of the dockside commissioning run. The numbers are the run's own and
// are neither stored nor published.
enum eCommissioningState : int {
    eCommissioningIdle = 0,  // not running; no step
    eCommissioningStart = 1,
    eCommissioningDirection = 2,
    eCommissioningCentreInitial = 3,
    eCommissioningMinRateStbd = 4,
    eCommissioningCentreSecond = 5,
    eCommissioningMinRatePort = 6,
    eCommissioningStbdEndstop = 7,
    eCommissioningPortEndstop = 8,
    eCommissioningStbdPortMinRate = 9,
    eCommissioningPortRunOn = 10,
    eCommissioningPortStbdMinRate = 11,
    eCommissioningStbdRunOn = 12,
    eCommissioningStbdPortMaxRate = 13,
    eCommissioningPortStbdMaxRate = 14,
    eCommissioningStbdEndstopSecond = 15,
    eCommissioningCentreFinal = 16,
    eCommissioningComplete = 17,  // also the state of a commissioned drive
    eCommissioningError = 18,
};
