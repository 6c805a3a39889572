#pragma once
#include <cmath>

// How an azimuth is normalised: 1 gives (-180, 180], any other value [0, 360).
enum eAngleNormalise : int {
    eAngleNormalise360 = 0,
    eAngleNormalise180 = 1,
};

// Small geometry helpers. Stateless: any thread.
template <typename T>
class OVMaths {
public:
    // Bearing and length of the vector (dx, dy), the bearing measured from
    // the dy axis towards the dx axis in degrees. A zero vector has bearing
    // 270 (-90 in the signed form).
    static void AzDis(T dx, T dy, T& distance, T& azimuth, eAngleNormalise mode)
    {
        if (std::fabs(dy) < static_cast<T>(2.220446049250313e-16)) {
            azimuth = dx > 0 ? static_cast<T>(90) : static_cast<T>(270);
        } else {
            azimuth = std::atan(dx / dy) * static_cast<T>(57.29577951308232);
        }
        if (dy < 0) {
            azimuth += 180;
        }
        azimuth = WrapOnce(azimuth);
        if (mode == eAngleNormalise180) {
            azimuth = WrapOnce(azimuth);
            if (azimuth > 180) {
                azimuth -= 360;
            }
        }
        distance = std::sqrt(dx * dx + dy * dy);
    }

private:
    static T WrapOnce(T degrees)
    {
        if (degrees < 0) {
            return degrees + 360;
        }
        if (degrees > 360) {
            return degrees - 360;
        }
        return degrees == 360 ? 0 : degrees;
    }
};
