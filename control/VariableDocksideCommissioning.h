#pragma once
#include "control/DocksideCommissioning.h"

// Commissioning of a variable-speed drive: searches the minimum drive towards
// each side, measures the low rate at minimum drive and the high rate with
// the full law, and stores "mindrive" and "runon" with the results. The
// bang-bang rate state passes straight on. Threads and locks as
// DocksideCommissioning; the minimum commissioning drive is a field of the
// calculation thread, set by the drive before it is shared.
class VariableDocksideCommissioning final : public DocksideCommissioning {
public:
    VariableDocksideCommissioning(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, Drive* drive,
                                  ErrorHandler* errors, MessageQueue<DataItem>* bus, Rudder* rudder);
    ~VariableDocksideCommissioning() override;

    eCommissioningState DocksideCommissioningCentreInitial(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningMinRateStbd(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningCentreSecond(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningMinRatePort(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningStbdEndstop(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningStbdPortMinRate(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningStbdPortMaxRate(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningPortEndstop(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningPortStbdMinRate(double rudder, double& demand, double& drive) override;
    eCommissioningState DocksideCommissioningPortStbdMaxRate(double rudder, double& demand, double& drive) override;
    // Also hands the run-on to the drive and stores "mindrive" and "runon".
    eCommissioningState DocksideCommissioningComplete(double rudder, double& demand, double& drive) override;
    // 20 % for drive type 1, else 0 %.
    double InitialDriveRate() override;

    double GetMinimumCommissioningDrive() const { return m_minimumCommissioningDrive; }
    void SetMinimumCommissioningDrive(double percent) { m_minimumCommissioningDrive = percent; }

protected:
    double m_minimumCommissioningDrive = 0.0;

private:
    // The centring steps: back towards 0 at the level of the last search.
    eCommissioningState Centre(double rudder, double& demand, double& drive, eCommissioningState here,
                               eCommissioningState next, int progress);
};
