/*
 * Holds an angle as degrees, as sine and cosine parts, or as both, with NaN marking a form that is
 * unset. Each getter converts from the form that is set and caches the result: GetAngle prefers
 * degrees and GetCartesian prefers the parts. Constructors and two-operand operators wrap once
 * into 0..360. The rounding helpers scale by a power of ten, round, and then wrap into 0..360 or
 * (-180, 180].
 */
#include "core/Angle.h"

#include "core/DegreeRange.h"
#include "core/Round.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cDegreesPerRadian = 57.29577951308232;
constexpr double cRadiansPerDegree = 0.017453292519943295;

// Once only, on purpose: 720 stays 360 and -400 stays -40.
double WrapOnce(double degrees)
{
    if (degrees < 0.0) {
        return degrees + 360.0;
    }
    if (degrees > 360.0) {
        return degrees - 360.0;
    }
    if (degrees == 360.0) {
        return 0.0;
    }
    return degrees;
}

double Rounded(double degrees, eDecimalPlaces places)
{
    // Two places multiply by 100, round and divide by 100; zero places leave the multiplier at 1.
    const double multiplier = Angle::GetMultiplier(places);
    return ovp::round(degrees * multiplier) / multiplier;
}

double To360(double degrees, eDecimalPlaces places)
{
    // Rounding comes before the wrap, so a value that rounds up to 360 still comes out as 0.
    double r = Rounded(degrees, places);
    if (r < 0.0) {
        r += 360.0;
    }
    if (r > 360.0) {
        r -= 360.0;
    }
    return r == 360.0 ? 0.0 : r;
}

double To180(double degrees, eDecimalPlaces places)
{
    // As in WrapOnce, only one turn is removed: 270 gives -90, -540 passes through -180 and gives
    // 180, but -600 only reaches -240.
    double r = Rounded(degrees, places);
    if (r < 0.0) {
        r += 360.0;
    } else if (r > 360.0) {
        r -= 360.0;
    } else if (r == 360.0) {
        r = 0.0;
    }
    if (r > 180.0) {
        r -= 360.0;
    }
    return r == -180.0 ? 180.0 : r;
}
}  // namespace

Angle::Angle() : m_degrees(cNaN), m_sinePart(cNaN), m_cosinePart(cNaN) {}

Angle::Angle(double degrees) : m_degrees(WrapOnce(degrees)), m_sinePart(cNaN), m_cosinePart(cNaN) {}

// The degrees stay NaN until GetAngle converts from the parts.
Angle::Angle(double sinePart, double cosinePart) : m_degrees(cNaN), m_sinePart(sinePart), m_cosinePart(cosinePart)
{
}

bool Angle::IsSet() const
{
    return std::isfinite(m_degrees) || (std::isfinite(m_sinePart) && std::isfinite(m_cosinePart));
}

bool Angle::GetAngle(double& degrees)
{
    if (std::isfinite(m_degrees)) {
        degrees = m_degrees;
        return true;
    }
    if (std::isfinite(m_sinePart) && std::isfinite(m_cosinePart)) {
        // The result stays in atan2's signed range rather than 0..360: parts (-1, 0) give -90,
        // cached as is.
        ConvertCartesianToPolar();
        degrees = m_degrees;
        return true;
    }
    return false;
}

bool Angle::GetCartesian(double& sinePart, double& cosinePart)
{
    if (std::isfinite(m_sinePart) && std::isfinite(m_cosinePart)) {
        sinePart = m_sinePart;
        cosinePart = m_cosinePart;
        return true;
    }
    if (std::isfinite(m_degrees)) {
        ConvertPolarToCartesian();
        sinePart = m_sinePart;
        cosinePart = m_cosinePart;
        return true;
    }
    return false;
}

void Angle::ConvertCartesianToPolar()
{
    m_degrees = std::atan2(m_sinePart, m_cosinePart) * cDegreesPerRadian;
}

void Angle::ConvertPolarToCartesian()
{
    const double radians = m_degrees * cRadiansPerDegree;
    m_sinePart = std::sin(radians);
    m_cosinePart = std::cos(radians);
}

int Angle::GetMultiplier(eDecimalPlaces places)
{
    switch (places) {
    case eOneDecimalPlace:
        return 10;
    case eTwoDecimalPlaces:
        return 100;
    // Zero places and any unlisted value round to whole degrees.
    default:
        return 1;
    }
}

void Angle::Round(double& value, eDecimalPlaces places)
{
    // NaN and infinities are left as they are.
    if (std::isfinite(value)) {
        value = Rounded(value, places);
    }
}

double Angle::RoundAngle_360(eDecimalPlaces places) const
{
    // An angle held only as parts has NaN degrees here and gives NaN; GetAngle must run first to
    // fill them.
    return std::isfinite(m_degrees) ? To360(m_degrees, places) : cNaN;
}

double Angle::RoundAngle_180(eDecimalPlaces places) const
{
    return std::isfinite(m_degrees) ? To180(m_degrees, places) : cNaN;
}

void Angle::RoundAngle_360(double& value, eDecimalPlaces places)
{
    if (std::isfinite(value)) {
        value = To360(value, places);
    }
}

void Angle::RoundAngle_180(double& value, eDecimalPlaces places)
{
    if (std::isfinite(value)) {
        value = To180(value, places);
    }
}

Angle Angle::operator+(double degrees) const
{
    // The result is a fresh angle that wraps once and carries no cached parts. It is unset when
    // either operand holds only parts, since its degrees are NaN.
    return Angle(m_degrees + degrees);
}

Angle Angle::operator-(double degrees) const
{
    return Angle(m_degrees - degrees);
}

Angle Angle::operator+(const Angle& other) const
{
    return Angle(m_degrees + other.m_degrees);
}

Angle Angle::operator-(const Angle& other) const
{
    return Angle(m_degrees - other.m_degrees);
}

Angle& Angle::operator+=(double degrees)
{
    // No wrap: 350 += 20 gives 370.
    m_degrees += degrees;
    return *this;
}

Angle& Angle::operator+=(const Angle& other)
{
    m_degrees += other.m_degrees;
    return *this;
}

std::string Angle::to_string() const
{
    // printf would write "-nan" for a NaN with the sign bit set.
    if (std::isnan(m_degrees)) {
        return "nan";
    }
    char text[400];  // room for the largest finite double in fixed notation
    std::snprintf(text, sizeof text, "%.4f", m_degrees);
    return text;
}

Angle SignedAngle(double degrees)
{
    // Starts from 0 so that += adds the degrees without the constructor's wrap.
    Angle angle(0.0);
    angle += degrees;
    return angle;
}

Angle SignedAngleIn180(double degrees)
{
    return SignedAngle(DegreesIn180(degrees));
}

bool FiniteDegrees(Angle angle, double& degrees)
{
    return angle.GetAngle(degrees) && std::isfinite(degrees);
}
