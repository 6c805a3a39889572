/*
 * Runs the dockside commissioning of an on/off drive as a chain of state handlers. Each handler is
 * called with the rudder angle and writes the demand and drive it wants. The eight search and rate
 * states hand straight on through PassOn to one of three endstop states. Those three set the
 * demand to an endstop target and drive by the law until DriveByLawTo returns true. The starboard
 * endstop then hands on to the run-on state. The port endstop stores its measured rate for both
 * directions, and the second starboard endstop averages its own rate in before the final centring
 * state.
 */
#include "control/BangBangDocksideCommissioning.h"

#include "core/EventLogger.h"

#include <cmath>

namespace {
// Progress figures published as each of the three endstop states is left, rising 30, 50, 75 along
// the sequence.
constexpr int cProgressStbdEndstop = 30;
constexpr int cProgressFirstRate = 50;
constexpr int cProgressSecondRate = 75;
}  // namespace

BangBangDocksideCommissioning::BangBangDocksideCommissioning(Autopilot* autopilot, ConfigManager* config,
                                                             DataStore* dataStore, Drive* drive,
                                                             ErrorHandler* errors, MessageQueue<DataItem>* bus,
                                                             Rudder* rudder)
    : DocksideCommissioning(autopilot, config, dataStore, drive, errors, bus, rudder)
{
    // Observing starts as the last step of construction and stops as the first step of
    // destruction, so it covers only the fully built object.
    StartObserving();
}

BangBangDocksideCommissioning::~BangBangDocksideCommissioning()
{
    StopObserving();
}

// The variable drives' searches and rates: an on/off drive passes on at once, with no drive.

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningCentreInitial(double rudder, double&,
                                                                                      double& drive)
{
    // Names its own state and the state to go to; the drive written is the pass-on's, and demand
    // is left as the caller set it.
    return PassOn(rudder, eCommissioningCentreInitial, eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningMinRateStbd(double rudder, double&,
                                                                                    double& drive)
{
    return PassOn(rudder, eCommissioningMinRateStbd, eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningCentreSecond(double rudder, double&,
                                                                                     double& drive)
{
    return PassOn(rudder, eCommissioningCentreSecond, eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningMinRatePort(double rudder, double&,
                                                                                    double& drive)
{
    return PassOn(rudder, eCommissioningMinRatePort, eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningStbdPortMinRate(double rudder, double&,
                                                                                        double& drive)
{
    // The starboard-to-port searches go on to PortEndstop and the port-to-starboard ones to
    // StbdEndstopSecond; the states before them go to StbdEndstop.
    return PassOn(rudder, eCommissioningStbdPortMinRate, eCommissioningPortEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningPortStbdMinRate(double rudder, double&,
                                                                                        double& drive)
{
    return PassOn(rudder, eCommissioningPortStbdMinRate, eCommissioningStbdEndstopSecond, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningStbdPortMaxRate(double rudder, double&,
                                                                                        double& drive)
{
    return PassOn(rudder, eCommissioningStbdPortMaxRate, eCommissioningPortEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningPortStbdMaxRate(double rudder, double&,
                                                                                        double& drive)
{
    return PassOn(rudder, eCommissioningPortStbdMaxRate, eCommissioningStbdEndstopSecond, drive);
}

// The bang-bang steps themselves: full drive by the law, one rate per direction.

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningStbdEndstop(double rudder, double& demand,
                                                                                    double& drive)
{
    // Demand is set before the rudder check, so it carries the target even on a tick that stops
    // for a lost rudder.
    demand = StbdTarget();
    if (!std::isfinite(rudder)) {
        // A NaN or infinite angle never reaches the drive law; the state is handed to
        // StopWithoutRudder, whose result is returned.
        return StopWithoutRudder(eCommissioningStbdEndstop, drive);
    }
    if (DriveByLawTo(rudder, demand, drive)) {
        PublishProgress(cProgressStbdEndstop);
        // Arrival here only sets the starting point; no rate is measured on this leg.
        return eCommissioningStbdRunOn;
    }
    return eCommissioningStbdEndstop;
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningPortEndstop(double rudder, double& demand,
                                                                                    double& drive)
{
    demand = PortTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningPortEndstop, drive);
    }
    if (DriveByLawTo(rudder, demand, drive)) {
        double rate;
        // The rate read on arrival belongs to the starboard-to-port travel; if none can be read,
        // the result of Fail is returned, with the drive output handed to it.
        if (!ReadRudderRate(rate, "StbdPortRate No Velocity")) {
            return Fail(drive);
        }
        // The absolute value is kept, so a reading of -8.0 stores 8.0 just as 8.0 does.
        const double measured = std::fabs(rate);
        EventLogger::LogEvent("Stbd -> Port rate stablised at %4.2f", measured);
        SetDriveRates(measured, measured);
        PublishProgress(cProgressFirstRate);
        return eCommissioningStbdEndstopSecond;
    }
    return eCommissioningPortEndstop;
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningStbdEndstopSecond(double rudder,
                                                                                          double& demand,
                                                                                          double& drive)
{
    demand = StbdTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningStbdEndstopSecond, drive);
    }
    if (DriveByLawTo(rudder, demand, drive)) {
        double rate;
        if (!ReadRudderRate(rate, "PortStbdRate No Velocity")) {
            return Fail(drive);
        }
        const double measured = std::fabs(rate);
        EventLogger::LogEvent("Port -> Stbd rate stablised at %4.2f", measured);
        double high;
        double low;
        GetDriveRates(high, low);
        // Each stored rate is averaged with this leg's measurement. If GetDriveRates hands back
        // the 8.0 and 8.0 set on the port leg and this leg measures 10.0, both become 9.0.
        SetDriveRates((high + measured) / 2.0, (low + measured) / 2.0);
        PublishProgress(cProgressSecondRate);
        return eCommissioningCentreFinal;
    }
    return eCommissioningStbdEndstopSecond;
}
