#include "control/VariableDocksideCommissioning.h"

#include "control/VariableDrive.h"
#include "core/ConfigNames.h"

VariableDocksideCommissioning::VariableDocksideCommissioning(Autopilot* autopilot, ConfigManager* config,
                                                             DataStore* dataStore, Drive* drive,
                                                             ErrorHandler* errors, MessageQueue<DataItem>* bus,
                                                             Rudder* rudder)
    : DocksideCommissioning(autopilot, config, dataStore, drive, errors, bus, rudder)
{
    StartObserving();
}

VariableDocksideCommissioning::~VariableDocksideCommissioning()
{
    StopObserving();
}

double VariableDocksideCommissioning::InitialDriveRate()
{
    return m_drive->GetDriveType() == eDriveTypeVariable ? 20.0 : 0.0;
}

// The bang-bang rate towards port: a variable drive passes on at once, with no drive.
eCommissioningState VariableDocksideCommissioning::DocksideCommissioningPortEndstop(double, double&, double& drive)
{
    return HoldState(eCommissioningStbdPortMinRate, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningComplete(double rudder, double& demand,
                                                                                 double& drive)
{
    auto* variableDrive = dynamic_cast<VariableDrive*>(m_drive);
    if (variableDrive != nullptr) {
        variableDrive->SetRunOn(m_runOn);
        QueueResult(Key::cMinDrive, FixedText(variableDrive->GetMinimumDrive()));
        QueueResult(Key::cRunOn, FixedText(m_runOn));
    }
    return DocksideCommissioning::DocksideCommissioningComplete(rudder, demand, drive);
}

// The variable steps themselves.

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningCentreInitial(double, double&,
                                                                                      double& drive)
{
    return HoldState(eCommissioningCentreInitial, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningMinRateStbd(double, double&, double& drive)
{
    return HoldState(eCommissioningMinRateStbd, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningCentreSecond(double, double&,
                                                                                     double& drive)
{
    return HoldState(eCommissioningCentreSecond, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningMinRatePort(double, double&, double& drive)
{
    return HoldState(eCommissioningMinRatePort, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningStbdEndstop(double, double&, double& drive)
{
    return HoldState(eCommissioningStbdEndstop, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningStbdPortMinRate(double, double&,
                                                                                        double& drive)
{
    return HoldState(eCommissioningStbdPortMinRate, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningStbdPortMaxRate(double, double&,
                                                                                        double& drive)
{
    return HoldState(eCommissioningStbdPortMaxRate, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningPortStbdMinRate(double, double&,
                                                                                        double& drive)
{
    return HoldState(eCommissioningPortStbdMinRate, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningPortStbdMaxRate(double, double&,
                                                                                        double& drive)
{
    return HoldState(eCommissioningPortStbdMaxRate, drive);
}
