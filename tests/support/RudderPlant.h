#pragma once
// A rudder and its drive motor for tests, moved once per control tick by the
// drive output sent to the drive unit. A positive output turns the motor one
// way, and the polarity says whether that moves the rudder to starboard (+1)
// or to port (-1). Each side has its own response: below its stall level the
// motor does not move the rudder; from the stall level to full drive the
// speed rises linearly from the side's low rate to its high rate; after the
// drive stops the rudder runs on at its last speed until it has moved the
// side's run-on. No endstops. A plain value used on one thread.
#include <algorithm>
#include <cmath>

class RudderPlant {
public:
    struct Side {
        double stallPercent = 0.0;  // the smallest drive that moves the rudder; above 100 it never moves
        double lowRate = 3.0;       // degrees per second at the stall level
        double highRate = 6.0;      // degrees per second at full drive
        double runOnDeg = 0.5;
    };

    // The speed (degrees per second) that a drive of percent gives towards one side.
    static double Speed(const Side& side, double percent)
    {
        percent = std::min(std::fabs(percent), 100.0);
        if (!(percent > 0.0) || percent < side.stallPercent) {
            return 0.0;
        }
        if (side.stallPercent >= 100.0) {
            return side.lowRate;
        }
        return side.lowRate +
               (side.highRate - side.lowRate) * (percent - side.stallPercent) / (100.0 - side.stallPercent);
    }

    // One interval with the output of the last tick.
    void Step(double driveOutput, double seconds)
    {
        const int motor = (driveOutput > 0.0) - (driveOutput < 0.0);
        const int towards = motor * polarity;
        const Side& side = towards > 0 ? stbd : port;
        const double speed = towards == 0 ? 0.0 : Speed(side, driveOutput);
        if (speed > 0.0) {
            m_velocity = towards * speed;
            m_runOnLeft = side.runOnDeg;
            angle += m_velocity * seconds;
            return;
        }
        const double step = std::min(m_runOnLeft, std::fabs(m_velocity) * seconds);
        angle += m_velocity > 0.0 ? step : -step;
        m_runOnLeft -= step;
        if (m_runOnLeft <= 0.0) {
            m_velocity = 0.0;
        }
    }

    int polarity = 1;
    Side stbd;
    Side port;
    double angle = 0.0;  // degrees, starboard positive

private:
    double m_velocity = 0.0;  // degrees per second, signed, while moving or running on
    double m_runOnLeft = 0.0;
};
