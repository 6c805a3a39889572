/*
 * Implements the on/off drive law and gives the drive its own commissioning object, built with
 * this drive as its target.
 */
#include "control/BangBangDrive.h"

#include "control/BangBangDocksideCommissioning.h"

#include <cmath>

namespace {
constexpr double cFullDrive = 100.0;
}  // namespace

BangBangDrive::BangBangDrive(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore,
                             ErrorHandler* errors, MessageQueue<DataItem>* bus, Rudder* rudder)
    : Drive(autopilot, config, errors, bus, rudder)
{
    m_commissioning.reset(
        new BangBangDocksideCommissioning(autopilot, config, dataStore, this, errors, bus, rudder));
    LoadConfig(true);
    StartObserving();
}

BangBangDrive::~BangBangDrive()
{
    StopObserving();
}

double BangBangDrive::CalculateDirectDrive(double actualRudder, double demandRudder)
{
    return PreviewDirectDrive(actualRudder, demandRudder);
}

double BangBangDrive::PreviewDirectDrive(double actualRudder, double demandRudder) const
{
    // If either value is NaN or infinite, the law gives no drive at all.
    if (!std::isfinite(actualRudder) || !std::isfinite(demandRudder)) {
        return 0.0;
    }
    const double deadband = GetDeadbandForMode(PilotMode());
    // With a deadband of 2 and a demand of 10, rudder 5 gives +100, rudder 9 gives 0 and rudder 13
    // gives -100. A difference equal to the deadband still gives 0.
    if (demandRudder - actualRudder > deadband) {
        return cFullDrive;
    }
    if (actualRudder - demandRudder > deadband) {
        return -cFullDrive;
    }
    return 0.0;
}
