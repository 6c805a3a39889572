/*
 * Runs the dockside commissioning steps for a variable drive. Each step method takes the rudder
 * angle, sets the demand and drive through its reference parameters, and returns the next state.
 * It stays in its own state until its condition is met, and a non-finite rudder stops it through
 * StopWithoutRudder. In the order the returned states chain, it centres, then searches upwards for
 * the least drive that moves the rudder to stbd and then to port. It then sets the drive's minimum
 * from those two, reaches the stbd endstop at that minimum, and measures rudder rates at minimum
 * and at law drive in each direction.
 */
#include "control/VariableDocksideCommissioning.h"

#include "control/Drive.h"
#include "control/VariableDrive.h"
#include "core/ConfigNames.h"
#include "core/EventLogger.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
// Progress values published as the centring steps, the minimum searches and the stbd-endstop step
// finish.
constexpr int cProgressCentreInitial = 10;
constexpr int cProgressMinimumStbd = 15;
constexpr int cProgressCentreSecond = 20;
constexpr int cProgressMinimumPort = 25;
constexpr int cVariableDocksideCommissioningProgressStbdEndstop = 30;
// Interval and step passed to IncreaseDriveLevel in both minimum-drive searches.
constexpr auto cMinimumSearchInterval = std::chrono::milliseconds(400);
constexpr double cMinimumSearchIncrement = 2.0;
// Above the larger minimum found, so the drive moves the rudder in both directions.
constexpr double cMinimumDriveMargin = 10.0;
}  // namespace

VariableDocksideCommissioning::VariableDocksideCommissioning(Autopilot* autopilot, ConfigManager* config,
                                                             DataStore* dataStore, Drive* drive,
                                                             ErrorHandler* errors, MessageQueue<DataItem>* bus,
                                                             Rudder* rudder)
    : DocksideCommissioning(autopilot, config, dataStore, drive, errors, bus, rudder)
{
    // Observing starts only after the derived part is built, and StopObserving runs first in the
    // destructor, so no item reaches a part-built or part-destroyed object.
    StartObserving();
}

VariableDocksideCommissioning::~VariableDocksideCommissioning()
{
    StopObserving();
}

double VariableDocksideCommissioning::InitialDriveRate()
{
    // A variable drive starts commissioning at 20, and any other drive type at 0.
    return m_drive->GetDriveType() == eDriveTypeVariable ? 20.0 : 0.0;
}

// The bang-bang rate towards port: a variable drive passes on at once, with no drive.
eCommissioningState VariableDocksideCommissioning::DocksideCommissioningPortEndstop(double rudder, double&,
                                                                                    double& drive)
{
    return PassOn(rudder, eCommissioningPortEndstop, eCommissioningStbdPortMinRate, drive);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningComplete(double rudder, double& demand,
                                                                                 double& drive)
{
    // A drive that is not a VariableDrive gets no run-on and queues no results; the base
    // completion runs either way.
    auto* variableDrive = dynamic_cast<VariableDrive*>(m_drive);
    if (variableDrive != nullptr) {
        variableDrive->SetRunOn(m_runOn);
        QueueResult(Key::cMinDrive, FixedText(variableDrive->GetMinimumDrive()));
        QueueResult(Key::cRunOn, FixedText(m_runOn));
    }
    return DocksideCommissioning::DocksideCommissioningComplete(rudder, demand, drive);
}

// The variable steps themselves.

eCommissioningState VariableDocksideCommissioning::Centre(double rudder, double& demand, double& drive,
                                                          eCommissioningState here, eCommissioningState next,
                                                          int progress)
{
    // Shared by both centring steps: the demand is 0 and the drive is the search's current level,
    // signed by the law's preview. A preview of -3.5 gives -m_driveLevel, and a preview of 0 asks
    // for 0.
    demand = 0.0;
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(here, drive);
    }
    // Only the law's direction is wanted: the rudder returns at the level
    // the last search reached. The query leaves the law's state alone.
    const double lawOutput = m_drive->PreviewDirectDrive(rudder, 0.0);
    const double sign = (lawOutput > 0.0) - (lawOutput < 0.0);
    drive = m_drive->ProcessRawDrive(sign * m_driveLevel);
    // DriveCentre decides from the unscaled law output; progress is published once, on the call
    // that leaves this state.
    const eCommissioningState result = DriveCentre(rudder, lawOutput, here, next);
    if (result != here) {
        PublishProgress(progress);
    }
    return result;
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningCentreInitial(double rudder,
                                                                                      double& demand,
                                                                                      double& drive)
{
    return Centre(rudder, demand, drive, eCommissioningCentreInitial, eCommissioningMinRateStbd,
                  cProgressCentreInitial);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningMinRateStbd(double rudder, double& demand,
                                                                                    double& drive)
{
    // Until the rudder has travelled more than cSearchTravelDeg, each call raises the level
    // through IncreaseDriveLevel and drives towards stbd. The level reached at that point is the
    // stbd minimum.
    demand = StbdTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningMinRateStbd, drive);
    }
    if (Travel(rudder) > cSearchTravelDeg) {
        EventLogger::LogEvent("Found minimum drive of %4.2f towards stbd", m_driveLevel);
        // Held here only until the port search combines it with the port minimum.
        m_minimumCommissioningDrive = std::fabs(m_driveLevel);
        PublishProgress(cProgressMinimumStbd);
        return WithoutDrive(eCommissioningCentreSecond, drive);
    }
    IncreaseDriveLevel(cMinimumSearchInterval, cMinimumSearchIncrement);
    drive = m_drive->ProcessRawDrive(m_driveLevel);
    return eCommissioningMinRateStbd;
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningCentreSecond(double rudder,
                                                                                     double& demand,
                                                                                     double& drive)
{
    return Centre(rudder, demand, drive, eCommissioningCentreSecond, eCommissioningMinRatePort,
                  cProgressCentreSecond);
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningMinRatePort(double rudder, double& demand,
                                                                                    double& drive)
{
    demand = PortTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningMinRatePort, drive);
    }
    if (Travel(rudder) > cSearchTravelDeg) {
        EventLogger::LogEvent("Found minimum drive of %4.2f towards port", m_driveLevel);
        // The larger of the two minimums plus the margin, capped at cFullDrive: stbd 30 and port
        // 25 give max(25, 30) + 10 = 40.
        m_minimumCommissioningDrive =
            std::min(cFullDrive, std::max(std::fabs(m_driveLevel), m_minimumCommissioningDrive) + cMinimumDriveMargin);
        EventLogger::LogEvent("Set final minimum drive to %4.2f", m_minimumCommissioningDrive);
        auto* variableDrive = dynamic_cast<VariableDrive*>(m_drive);
        if (variableDrive != nullptr) {
            // Only a VariableDrive takes the minimum, but the value still drives the endstop and
            // minimum-rate steps below.
            variableDrive->SetMinimumDrive(m_minimumCommissioningDrive);
        }
        PublishProgress(cProgressMinimumPort);
        return WithoutDrive(eCommissioningStbdEndstop, drive);
    }
    IncreaseDriveLevel(cMinimumSearchInterval, cMinimumSearchIncrement);
    // Negated so that the search drives towards the port target.
    drive = m_drive->ProcessRawDrive(-m_driveLevel);
    return eCommissioningMinRatePort;
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningStbdEndstop(double rudder, double& demand,
                                                                                    double& drive)
{
    demand = StbdTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningStbdEndstop, drive);
    }
    // Drives towards stbd at the final minimum drive set by the port search.
    drive = m_drive->ProcessRawDrive(m_minimumCommissioningDrive);
    // Whether the law would still drive, asked without moving its ramp-down hold.
    if (m_drive->PreviewDirectDrive(rudder, demand) == 0.0 && rudder * demand > 0.0) {
        // Done only once the law would no longer drive and the rudder is on the same side as the
        // demand. A zero preview with the rudder at 0 or on the other side does not count.
        PublishProgress(cVariableDocksideCommissioningProgressStbdEndstop);
        return eCommissioningStbdRunOn;
    }
    return eCommissioningStbdEndstop;
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningStbdPortMinRate(double rudder,
                                                                                        double& demand,
                                                                                        double& drive)
{
    demand = PortTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningStbdPortMinRate, drive);
    }
    drive = m_drive->ProcessRawDrive(-m_minimumCommissioningDrive);
    // Within Deadband of the port target, the rudder rate read now becomes the low drive rate and
    // the high rate stays as it was. A failed rate reading fails the whole run.
    if (std::fabs(rudder - demand) < Deadband()) {
        double rate;
        if (!ReadRudderRate(rate, "StbdPortMinRate No Velocity")) {
            return Fail(drive);
        }
        double high;
        double low;
        GetDriveRates(high, low);
        SetDriveRates(high, std::fabs(rate));
        EventLogger::LogEvent("Reached Port endstop with rudder rate of %4.2f deg/s", rate);
        return eCommissioningPortRunOn;
    }
    return eCommissioningStbdPortMinRate;
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningPortStbdMinRate(double rudder,
                                                                                        double& demand,
                                                                                        double& drive)
{
    demand = StbdTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningPortStbdMinRate, drive);
    }
    drive = m_drive->ProcessRawDrive(m_minimumCommissioningDrive);
    if (std::fabs(rudder - demand) < Deadband()) {
        double rate;
        if (!ReadRudderRate(rate, "PortStbdMinRate No Velocity")) {
            return Fail(drive);
        }
        EventLogger::LogEvent("Reached Stbd endstop with rudder rate of %4.2f deg/s", rate);
        // The low rate is the mean of the two directions: with 6 deg/s stored at the port end and
        // 8 read here, (8 + 6) / 2 = 7.
        const double low = (std::fabs(rate) + GetMinimumDriveRate()) / 2.0;
        // The law starts the high-rate steps from the low rate alone.
        SetDriveRates(low, low);
        EventLogger::LogEvent("Final minimum drive rate set to %4.2f deg/s", low);
        return eCommissioningStbdPortMaxRate;
    }
    return eCommissioningPortStbdMinRate;
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningStbdPortMaxRate(double rudder,
                                                                                        double& demand,
                                                                                        double& drive)
{
    demand = PortTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningStbdPortMaxRate, drive);
    }
    // The law drives here. Every call, arrived or not, reads the rate and stores it as the high
    // rate, so a failed reading at any point fails the run and arrival leaves the last rate
    // stored.
    const bool arrived = DriveByLawTo(rudder, demand, drive);
    double rate;
    if (!ReadRudderRate(rate, "StbdPortMaxRate No Velocity")) {
        return Fail(drive);
    }
    SetDriveRates(std::fabs(rate), GetMinimumDriveRate());
    if (arrived) {
        EventLogger::LogEvent("Reached Port endstop with rudder rate of %4.2f deg/s", rate);
        return eCommissioningPortStbdMaxRate;
    }
    return eCommissioningStbdPortMaxRate;
}

eCommissioningState VariableDocksideCommissioning::DocksideCommissioningPortStbdMaxRate(double rudder,
                                                                                        double& demand,
                                                                                        double& drive)
{
    demand = StbdTarget();
    if (!std::isfinite(rudder)) {
        return StopWithoutRudder(eCommissioningPortStbdMaxRate, drive);
    }
    if (DriveByLawTo(rudder, demand, drive)) {
        double rate;
        if (!ReadRudderRate(rate, "PortStbdMaxRate No Velocity")) {
            return Fail(drive);
        }
        EventLogger::LogEvent("Reached Stbd endstop with rudder rate of %4.2f deg/s", rate);
        // The high rate is the mean of this run's rate and the one stored during the run to port:
        // 14 and 12 give 13.
        const double high = (std::fabs(rate) + GetMaximumDriveRate()) / 2.0;
        SetDriveRates(high, GetMinimumDriveRate());
        EventLogger::LogEvent("Final maximum drive rate set to %4.2f deg/s", high);
        return eCommissioningCentreFinal;
    }
    return eCommissioningPortStbdMaxRate;
}
