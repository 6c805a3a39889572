/*
 * Checks TackGybe::GetTackGybeState against the pilot mode and wind angles held in a ControlRig
 * store. In these cases mode 1 decides from the true wind angle and mode 3 from the apparent one;
 * mode 0, mode 2, no stored mode, a NaN angle or a missing angle of the mode give none.
 */
#include "control/TackGybe.h"

#include "ControlRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
// Marks a case in which no pilot mode is stored.
constexpr int cNoMode = -99;

// The true-wind cases show that wrapped angles count: 300 and -300 both fold to 60 off the bow
// (tack), 660 folds to -60 (tack) and 200 to -160 (gybe). The edges run 90 tack, 100 none, 120
// gybe on true wind, and 70 tack, 71 none, 105 gybe on apparent wind.
TEST(TackGybeTest, State_FromTheModeAndItsWindAngle)
{
    struct Case {
        int mode;  // cNoMode: none stored
        double trueWindAngle;
        double apparentWindAngle;
        eTackGybe want;
    } cases[] = {
        {1, -45.0, cNaN, eTackGybeTack},
        {1, 90.0, cNaN, eTackGybeTack},
        {1, 100.0, cNaN, eTackGybeNone},
        {1, -150.0, cNaN, eTackGybeGybe},
        {1, 120.0, cNaN, eTackGybeGybe},
        {1, 180.0, cNaN, eTackGybeGybe},
        {1, 300.0, cNaN, eTackGybeTack},  // 0..360 sources: 300 is 60 off the bow
        {1, 200.0, cNaN, eTackGybeGybe},
        {1, -300.0, cNaN, eTackGybeTack},
        {1, 660.0, cNaN, eTackGybeTack},
        {1, cNaN, 30.0, eTackGybeNone},  // NaN angle
        {3, 120.0, 70.0, eTackGybeTack},
        {3, 30.0, 71.0, eTackGybeNone},
        {3, 30.0, 105.0, eTackGybeGybe},
        {3, 30.0, -104.0, eTackGybeNone},
        {0, 30.0, 30.0, eTackGybeNone},
        {2, 30.0, 30.0, eTackGybeNone},
        {cNoMode, 30.0, 30.0, eTackGybeNone},
    };
    for (const Case& c : cases) {
        // A fresh rig per case keeps one case's mode or angles out of the next.
        ControlRig rig;
        if (c.mode != cNoMode) {
            DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
            item.AddIntegerDataElement(Control::cFieldPilotMode, c.mode, false);
            rig.store.Update(item);
        }
        rig.StorePilotFloat(Control::cFieldTrueWindAngle, c.trueWindAngle);
        rig.StorePilotFloat(Control::cFieldApparentWindAngle, c.apparentWindAngle);
        // No age limit: old values count.
        rig.Advance(std::chrono::hours(1));
        EXPECT_EQ(TackGybe::GetTackGybeState(&rig.store), c.want)
            << "mode " << c.mode << " TWA " << c.trueWindAngle << " AWA " << c.apparentWindAngle;
    }
}

// Mode 3 reads the apparent wind angle, so a stored true angle of 30, which gives a tack in mode
// 1, gives none here.
TEST(TackGybeTest, State_NoneWithoutTheAngleOfTheMode)
{
    ControlRig rig;
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddIntegerDataElement(Control::cFieldPilotMode, 3, false);
    rig.store.Update(item);
    rig.StorePilotFloat(Control::cFieldTrueWindAngle, 30.0);
    EXPECT_EQ(TackGybe::GetTackGybeState(&rig.store), eTackGybeNone);
}

}  // namespace
