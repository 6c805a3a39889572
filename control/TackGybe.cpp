/*
 * Tells the pilot status whether a wind-mode course is upwind or downwind. It reads the pilot mode
 * from the data store and fetches the wind angle for that mode. It then folds the angle into
 * -180..180 and compares its size with that wind's limits. A failed read or any other mode gives
 * eTackGybeNone.
 */
#include "control/TackGybe.h"

#include "control/ControlIds.h"
#include "core/DataStore.h"
#include "core/DegreeRange.h"
#include "core/ePilotMode.h"

#include <cmath>

namespace {
// Sizes in degrees off the bow: up to tackAtMost is a tack, gybeFrom to 180 is a gybe, and the
// band between is neither.
struct Thresholds {
    double tackAtMost;
    double gybeFrom;
};
constexpr Thresholds cTrueWind{90.0, 120.0};
// An apparent angle of 80 is above 70 and below 105, so it gives none; as a true wind angle the
// same 80 is a tack.
constexpr Thresholds cApparentWind{70.0, 105.0};
}  // namespace

eTackGybe TackGybe::GetTackGybeState(DataStore* dataStore)
{
    int mode = 0;
    if (!dataStore->RetrieveIntData(Control::cFieldPilotMode, cPilotSenderAddress, mode, 0)) {
        return eTackGybeNone;
    }
    if (mode != ePilotModeTrueWind && mode != ePilotModeApparentWind) {
        return eTackGybeNone;
    }
    const bool trueWind = mode == ePilotModeTrueWind;
    double angle = NAN;
    if (!dataStore->RetrieveFloatData(trueWind ? Control::cFieldTrueWindAngle : Control::cFieldApparentWindAngle,
                                      cPilotSenderAddress, angle, 0)) {
        return eTackGybeNone;
    }
    // Some sources give 0..360: bring the angle into -180..180 before its size
    // counts, or 300 (60 off the bow) would read as beyond abeam.
    const double magnitude = std::fabs(DegreesIn180(angle));
    const Thresholds& limits = trueWind ? cTrueWind : cApparentWind;
    if (magnitude <= limits.tackAtMost) {
        return eTackGybeTack;
    }
    if (magnitude >= limits.gybeFrom && magnitude <= 180.0) {
        return eTackGybeGybe;
    }
    // Also a NaN angle.
    return eTackGybeNone;
}
