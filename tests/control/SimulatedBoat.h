#pragma once
// A boat and its rudder for the sea-trial tests, stepped every 10 ms. The
// rudder moves at a fixed speed in proportion to the drive output (positive
// to starboard); the rate of turn follows the first-order yaw model
// dr/dt = Rlf x (rudder - F x r) in Euler steps. The measured rate carries a
// small ripple: a noise-free first-order turn never stops growing, so the
// trial would only leave its stabilise steps by their time-out.
#include <cmath>

struct SimulatedBoat {
    static constexpr double cF = 2.0;
    static constexpr double cRlf = 0.5;
    static constexpr double cRudderSpeedDegPerS = 5.0;  // at full drive
    static constexpr double cRippleDegPerS = 0.05;
    static constexpr double cRipplePeriodS = 2.7;
    static constexpr double cStepS = 0.01;
    static constexpr double cPi = 3.14159265358979323846;

    void Step(double drivePercent)
    {
        rudder += drivePercent / 100.0 * cRudderSpeedDegPerS * cStepS;
        rateOfTurn += cStepS * cRlf * (rudder - cF * rateOfTurn);
        timeS += cStepS;
    }
    double MeasuredRateOfTurn() const
    {
        return rateOfTurn + cRippleDegPerS * std::sin(2.0 * cPi * timeS / cRipplePeriodS);
    }

    double rudder = 0.0;      // degrees
    double rateOfTurn = 0.0;  // degrees per second
    double timeS = 0.0;
};
