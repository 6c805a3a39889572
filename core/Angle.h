#pragma once
#include <string>

// Number of decimals for rounding: 1 tenths, 2 hundredths, anything else whole degrees.
enum eDecimalPlaces { eZeroDecimalPlaces = 0, eOneDecimalPlace = 1, eTwoDecimalPlaces = 2 };

// An angle in degrees with a cache of its sine and cosine parts; unset is NaN.
// Setting from degrees and the two-operand operators wrap once into 0..360
// (720 stays 360, -400 gives -40); += does not wrap. Plain value type.
class Angle {
public:
    Angle();
    explicit Angle(double degrees);
    Angle(double sinePart, double cosinePart);

    // These fill the cache, so they are not const.
    bool GetAngle(double& degrees);
    bool GetCartesian(double& sinePart, double& cosinePart);
    void ConvertCartesianToPolar();
    void ConvertPolarToCartesian();

    static int GetMultiplier(eDecimalPlaces places);
    static void Round(double& value, eDecimalPlaces places);
    double RoundAngle_360(eDecimalPlaces places) const;
    double RoundAngle_180(eDecimalPlaces places) const;
    static void RoundAngle_360(double& value, eDecimalPlaces places);
    static void RoundAngle_180(double& value, eDecimalPlaces places);

    Angle operator+(double degrees) const;
    Angle operator-(double degrees) const;
    Angle operator+(const Angle& other) const;
    Angle operator-(const Angle& other) const;
    Angle& operator+=(double degrees);
    Angle& operator+=(const Angle& other);

    std::string to_string() const;

    double Degrees() const { return m_degrees; }
    double SinePart() const { return m_sinePart; }
    double CosinePart() const { return m_cosinePart; }
    // True when GetAngle would give degrees: finite degrees or both parts finite.
    bool IsSet() const;

private:
    double m_degrees;
    double m_sinePart;
    double m_cosinePart;
};

// An angle holding exactly these degrees, negative ones included (the
// constructor would wrap -30 into 330).
Angle SignedAngle(double degrees);

// Degrees however many turns out, brought into (-180, 180] and kept signed;
// NaN and infinities give an unset angle.
Angle SignedAngleIn180(double degrees);

// The angle's degrees, when it holds a finite value (works on a copy, so a
// const angle will do).
bool FiniteDegrees(Angle angle, double& degrees);
