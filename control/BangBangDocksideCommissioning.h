/*
 * Declares the on/off variant of dockside commissioning. Eleven per-state handlers are overridden:
 * three drive to an endstop and the other eight pass straight on. InitialDriveRate reports full
 * drive.
 */
#pragma once
#include "control/DocksideCommissioning.h"

// Commissioning of an on/off drive: no minimum-drive search; one rate per
// direction measured at full drive. The states of the variable searches pass
// straight on. Threads and locks as DocksideCommissioning.
class BangBangDocksideCommissioning final : public DocksideCommissioning {
public:
    // Forwards all its collaborators to the base, and starts observing itself, which the
    // destructor stops.
    BangBangDocksideCommissioning(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, Drive* drive,
                                  ErrorHandler* errors, MessageQueue<DataItem>* bus, Rudder* rudder);
    ~BangBangDocksideCommissioning() override;

    // Each handler gets the rudder angle, returns the next state, and writes the demand and drive
    // through the references.
    eCommissioningState DocksideCommissioningCentreInitial(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningMinRateStbd(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningCentreSecond(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningMinRatePort(double rudder, double& demand, double& drive) override;
    // StbdEndstop, PortEndstop and StbdEndstopSecond are the only overrides that drive the rudder;
    // the last two also measure the rates.
    eCommissioningState DocksideCommissioningStbdEndstop(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningStbdPortMinRate(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningStbdPortMaxRate(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningPortEndstop(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningPortStbdMinRate(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningPortStbdMaxRate(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningStbdEndstopSecond(double rudder, double& demand,
                                                               double& drive) override;
    // Full drive.
    double InitialDriveRate() override { return 100.0; }
};
