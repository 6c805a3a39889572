#pragma once
class Angle;

// Heel, trim and body rates for the calculation engine's attitude task.
// Calculation thread.
class HeelAngle {
public:
    virtual ~HeelAngle() = default;
    // Heel and trim of the configured heel source, each in (-180, 180]; false
    // (and NaN) when either is missing, stale or there is no source.
    virtual bool GetHeelTrim(Angle& heel, Angle& trim) = 0;
    // Roll, pitch and yaw rates in degrees per second; true when roll and
    // pitch are both known (yaw does not count).
    virtual bool GetRollPitchYawRate(double& roll, double& pitch, double& yaw) = 0;
};
