#pragma once

// States of the sea trial. The numbers are the trial's own and are neither
// stored nor published.
enum eSeaTrialState : int {
    eSeaTrialIdle = 0,  // no handler
    eSeaTrialStart = 1,
    eSeaTrialTurn = 2,
    eSeaTrialStabilise = 3,
    eSeaTrialHold = 4,
    eSeaTrialCentreTurn = 5,
    eSeaTrialCentreStabilise = 6,
    eSeaTrialCentreHold = 7,
    eSeaTrialComplete = 8,
    eSeaTrialError = 9,
};
