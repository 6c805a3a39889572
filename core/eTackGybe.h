#pragma once

// Which manoeuvre would turn the boat through the wind in the wind modes.
enum eTackGybe : int {
    eTackGybeNone = 0,
    eTackGybeTack = 1,  // sailing upwind
    eTackGybeGybe = 2,  // sailing downwind
};
