#include "control/BangBangDocksideCommissioning.h"

BangBangDocksideCommissioning::BangBangDocksideCommissioning(Autopilot* autopilot, ConfigManager* config,
                                                             DataStore* dataStore, Drive* drive,
                                                             ErrorHandler* errors, MessageQueue<DataItem>* bus,
                                                             Rudder* rudder)
    : DocksideCommissioning(autopilot, config, dataStore, drive, errors, bus, rudder)
{
    StartObserving();
}

BangBangDocksideCommissioning::~BangBangDocksideCommissioning()
{
    StopObserving();
}

// The variable drives' searches and rates: an on/off drive passes on at once, with no drive.

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningCentreInitial(double, double&,
                                                                                      double& drive)
{
    return HoldState(eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningMinRateStbd(double, double&, double& drive)
{
    return HoldState(eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningCentreSecond(double, double&,
                                                                                     double& drive)
{
    return HoldState(eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningMinRatePort(double, double&, double& drive)
{
    return HoldState(eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningStbdPortMinRate(double, double&,
                                                                                        double& drive)
{
    return HoldState(eCommissioningPortEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningPortStbdMinRate(double, double&,
                                                                                        double& drive)
{
    return HoldState(eCommissioningStbdEndstopSecond, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningStbdPortMaxRate(double, double&,
                                                                                        double& drive)
{
    return HoldState(eCommissioningPortEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningPortStbdMaxRate(double, double&,
                                                                                        double& drive)
{
    return HoldState(eCommissioningStbdEndstopSecond, drive);
}

// The bang-bang steps themselves.

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningStbdEndstop(double, double&, double& drive)
{
    return HoldState(eCommissioningStbdEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningPortEndstop(double, double&, double& drive)
{
    return HoldState(eCommissioningPortEndstop, drive);
}

eCommissioningState BangBangDocksideCommissioning::DocksideCommissioningStbdEndstopSecond(double, double&,
                                                                                          double& drive)
{
    return HoldState(eCommissioningStbdEndstopSecond, drive);
}
