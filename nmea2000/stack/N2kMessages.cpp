#include "nmea2000/stack/N2kMessages.h"

namespace {
// A failed byte read gives -1, taken as 0xFF: a bit field of a missing byte
// reads as all ones, its N/A code.
uint8_t Bits(int byte, int shift, int mask)
{
    return static_cast<uint8_t>((static_cast<uint8_t>(byte) >> shift) & mask);
}
}  // namespace

bool ParseN2kPGN126992(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& TimeSource, uint16_t& SystemDate,
                       double& SystemTime)
{
    if (N2kMsg.PGN != 126992L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    TimeSource = Bits(N2kMsg.GetByte(index), 0, 0x0F);
    SystemDate = N2kMsg.Get2ByteUInt(index);
    SystemTime = N2kMsg.Get4ByteUDouble(0.0001, index);
    return true;
}

void SetN2kPGN127245(tN2kMsg& N2kMsg, double RudderPosition, unsigned char Instance,
                     tN2kRudderDirectionOrder RudderDirectionOrder, double AngleOrder)
{
    N2kMsg.SetPGN(127245L);
    N2kMsg.Priority = 2;
    N2kMsg.AddByte(Instance);
    N2kMsg.AddByte(static_cast<unsigned char>((RudderDirectionOrder & 0x07) | 0xF8));
    N2kMsg.Add2ByteDouble(AngleOrder, 0.0001);
    N2kMsg.Add2ByteDouble(RudderPosition, 0.0001);
    N2kMsg.AddByte(0xFF);
    N2kMsg.AddByte(0xFF);
}

bool ParseN2kPGN127245(const tN2kMsg& N2kMsg, double& RudderPosition, unsigned char& Instance,
                       tN2kRudderDirectionOrder& RudderDirectionOrder, double& AngleOrder)
{
    if (N2kMsg.PGN != 127245L) {
        return false;
    }
    int index = 0;
    Instance = static_cast<unsigned char>(N2kMsg.GetByte(index));
    RudderDirectionOrder = static_cast<tN2kRudderDirectionOrder>(Bits(N2kMsg.GetByte(index), 0, 0x07));
    AngleOrder = N2kMsg.Get2ByteDouble(0.0001, index);
    RudderPosition = N2kMsg.Get2ByteDouble(0.0001, index);
    return true;
}

bool ParseN2kPGN127250(const tN2kMsg& N2kMsg, unsigned char& SID, double& Heading, double& Deviation,
                       double& Variation, tN2kHeadingReference& ref)
{
    if (N2kMsg.PGN != 127250L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    Heading = N2kMsg.Get2ByteUDouble(0.0001, index);
    Deviation = N2kMsg.Get2ByteDouble(0.0001, index);
    Variation = N2kMsg.Get2ByteDouble(0.0001, index);
    ref = static_cast<tN2kHeadingReference>(Bits(N2kMsg.GetByte(index), 0, 0x03));
    return true;
}

bool ParseN2kPGN127251(const tN2kMsg& N2kMsg, unsigned char& SID, double& RateOfTurn)
{
    if (N2kMsg.PGN != 127251L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    RateOfTurn = N2kMsg.Get4ByteDouble(3.125E-08, index);
    return true;
}

void SetN2kPGN127257(tN2kMsg& N2kMsg, unsigned char SID, double Yaw, double Pitch, double Roll)
{
    N2kMsg.SetPGN(127257L);
    N2kMsg.Priority = 3;
    N2kMsg.AddByte(SID);
    N2kMsg.Add2ByteDouble(Yaw, 0.0001);
    N2kMsg.Add2ByteDouble(Pitch, 0.0001);
    N2kMsg.Add2ByteDouble(Roll, 0.0001);
    N2kMsg.AddByte(0xFF);
}

bool ParseN2kPGN127257(const tN2kMsg& N2kMsg, unsigned char& SID, double& Yaw, double& Pitch, double& Roll)
{
    if (N2kMsg.PGN != 127257L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    Yaw = N2kMsg.Get2ByteDouble(0.0001, index);
    Pitch = N2kMsg.Get2ByteDouble(0.0001, index);
    Roll = N2kMsg.Get2ByteDouble(0.0001, index);
    return true;
}

bool ParseN2kPGN128259(const tN2kMsg& N2kMsg, unsigned char& SID, double& WaterReferenced,
                       double& GroundReferenced, uint8_t& WaterReferenceType)
{
    if (N2kMsg.PGN != 128259L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    WaterReferenced = N2kMsg.Get2ByteUDouble(0.01, index);
    GroundReferenced = N2kMsg.Get2ByteUDouble(0.01, index);
    WaterReferenceType = Bits(N2kMsg.GetByte(index), 0, 0x0F);
    return true;
}

bool ParseN2kPGN128267(const tN2kMsg& N2kMsg, unsigned char& SID, double& DepthBelowTransducer, double& Offset,
                       double& Range)
{
    if (N2kMsg.PGN != 128267L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    DepthBelowTransducer = N2kMsg.Get4ByteUDouble(0.01, index);
    Offset = N2kMsg.Get2ByteDouble(0.001, index);
    Range = N2kMsg.Get1ByteUDouble(10, index);
    return true;
}

bool ParseN2kPGN129025(const tN2kMsg& N2kMsg, double& Latitude, double& Longitude)
{
    if (N2kMsg.PGN != 129025L) {
        return false;
    }
    int index = 0;
    Latitude = N2kMsg.Get4ByteDouble(1e-7, index);
    Longitude = N2kMsg.Get4ByteDouble(1e-7, index);
    return true;
}

bool ParseN2kPGN129026(const tN2kMsg& N2kMsg, unsigned char& SID, tN2kHeadingReference& ref, double& COG,
                       double& SOG)
{
    if (N2kMsg.PGN != 129026L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    ref = static_cast<tN2kHeadingReference>(Bits(N2kMsg.GetByte(index), 0, 0x03));
    COG = N2kMsg.Get2ByteUDouble(0.0001, index);
    SOG = N2kMsg.Get2ByteUDouble(0.01, index);
    return true;
}

bool ParseN2kPGN129029(const tN2kMsg& N2kMsg, unsigned char& SID, uint16_t& DaysSince1970,
                       double& SecondsSinceMidnight, double& Latitude, double& Longitude, double& Altitude,
                       uint8_t& GNSSType, uint8_t& GNSSMethod, uint8_t& Integrity, unsigned char& nSatellites,
                       double& HDOP, double& PDOP, double& GeoidalSeparation, unsigned char& nReferenceStations,
                       uint8_t& ReferenceStationType, uint16_t& ReferenceStationID, double& AgeOfCorrection)
{
    if (N2kMsg.PGN != 129029L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    DaysSince1970 = N2kMsg.Get2ByteUInt(index);
    SecondsSinceMidnight = N2kMsg.Get4ByteUDouble(0.0001, index);
    Latitude = N2kMsg.Get8ByteDouble(1e-16, index);
    Longitude = N2kMsg.Get8ByteDouble(1e-16, index);
    Altitude = N2kMsg.Get8ByteDouble(1e-6, index);
    const int typeAndMethod = N2kMsg.GetByte(index);
    GNSSType = Bits(typeAndMethod, 0, 0x0F);
    GNSSMethod = Bits(typeAndMethod, 4, 0x0F);
    Integrity = Bits(N2kMsg.GetByte(index), 0, 0x03);
    nSatellites = static_cast<unsigned char>(N2kMsg.GetByte(index));
    HDOP = N2kMsg.Get2ByteDouble(0.01, index);
    PDOP = N2kMsg.Get2ByteDouble(0.01, index);
    GeoidalSeparation = N2kMsg.Get4ByteDouble(0.01, index);
    nReferenceStations = static_cast<unsigned char>(N2kMsg.GetByte(index));
    // Only the first station is handed out; 0 and the N/A count 255 have none.
    if (nReferenceStations > 0 && nReferenceStations < 255) {
        const uint16_t station = N2kMsg.Get2ByteUInt(index);
        ReferenceStationType = static_cast<uint8_t>(station & 0x0F);
        ReferenceStationID = static_cast<uint16_t>(station >> 4);
        AgeOfCorrection = N2kMsg.Get2ByteUDouble(0.01, index);
    }
    return true;
}

bool ParseN2kPGN129033(const tN2kMsg& N2kMsg, uint16_t& DaysSince1970, double& SecondsSinceMidnight,
                       int16_t& LocalOffset)
{
    if (N2kMsg.PGN != 129033L) {
        return false;
    }
    int index = 0;
    DaysSince1970 = N2kMsg.Get2ByteUInt(index);
    SecondsSinceMidnight = N2kMsg.Get4ByteUDouble(0.0001, index);
    LocalOffset = N2kMsg.Get2ByteInt(index);
    return true;
}

bool ParseN2kPGN129283(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& XTEMode, bool& NavigationTerminated,
                       double& XTE)
{
    if (N2kMsg.PGN != 129283L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    const int flags = N2kMsg.GetByte(index);
    XTEMode = Bits(flags, 0, 0x0F);
    NavigationTerminated = Bits(flags, 6, 0x01) != 0;
    XTE = N2kMsg.Get4ByteDouble(0.01, index);
    return true;
}

bool ParseN2kPGN129284(const tN2kMsg& N2kMsg, unsigned char& SID, double& DistanceToWaypoint,
                       tN2kHeadingReference& BearingReference, bool& PerpendicularCrossed,
                       bool& ArrivalCircleEntered, uint8_t& CalculationType, double& ETATime, uint16_t& ETADate,
                       double& BearingOriginToDestinationWaypoint, double& BearingPositionToDestinationWaypoint,
                       uint8_t& OriginWaypointNumber, uint8_t& DestinationWaypointNumber,
                       double& DestinationLatitude, double& DestinationLongitude, double& WaypointClosingVelocity)
{
    if (N2kMsg.PGN != 129284L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    DistanceToWaypoint = N2kMsg.Get4ByteUDouble(0.01, index);
    const int flags = N2kMsg.GetByte(index);
    BearingReference = static_cast<tN2kHeadingReference>(Bits(flags, 0, 0x01));
    PerpendicularCrossed = Bits(flags, 2, 0x01) != 0;
    ArrivalCircleEntered = Bits(flags, 4, 0x01) != 0;
    CalculationType = Bits(flags, 6, 0x01);
    ETATime = N2kMsg.Get4ByteUDouble(0.0001, index);
    ETADate = N2kMsg.Get2ByteUInt(index);
    BearingOriginToDestinationWaypoint = N2kMsg.Get2ByteUDouble(0.0001, index);
    BearingPositionToDestinationWaypoint = N2kMsg.Get2ByteUDouble(0.0001, index);
    OriginWaypointNumber = static_cast<uint8_t>(N2kMsg.Get4ByteUInt(index));
    DestinationWaypointNumber = static_cast<uint8_t>(N2kMsg.Get4ByteUInt(index));
    DestinationLatitude = N2kMsg.Get4ByteDouble(1e-7, index);
    DestinationLongitude = N2kMsg.Get4ByteDouble(1e-7, index);
    WaypointClosingVelocity = N2kMsg.Get2ByteDouble(0.01, index);
    return true;
}

bool ParseN2kPGN130306(const tN2kMsg& N2kMsg, unsigned char& SID, double& WindSpeed, double& WindAngle,
                       uint8_t& WindReference)
{
    if (N2kMsg.PGN != 130306L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    WindSpeed = N2kMsg.Get2ByteUDouble(0.01, index);
    WindAngle = N2kMsg.Get2ByteUDouble(0.0001, index);
    WindReference = Bits(N2kMsg.GetByte(index), 0, 0x07);
    return true;
}

bool ParseN2kPGN130310(const tN2kMsg& N2kMsg, unsigned char& SID, double& WaterTemperature,
                       double& OutsideAmbientAirTemperature, double& AtmosphericPressure)
{
    if (N2kMsg.PGN != 130310L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    WaterTemperature = N2kMsg.Get2ByteUDouble(0.01, index);
    OutsideAmbientAirTemperature = N2kMsg.Get2ByteUDouble(0.01, index);
    AtmosphericPressure = N2kMsg.Get2ByteUDouble(100, index);
    return true;
}

bool ParseN2kPGN130311(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& TempSource, uint8_t& HumiditySource,
                       double& Temperature, double& Humidity, double& AtmosphericPressure)
{
    if (N2kMsg.PGN != 130311L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(index));
    const int sources = N2kMsg.GetByte(index);
    TempSource = Bits(sources, 0, 0x3F);
    HumiditySource = Bits(sources, 6, 0x03);
    Temperature = N2kMsg.Get2ByteUDouble(0.01, index);
    Humidity = N2kMsg.Get2ByteDouble(0.004, index);
    AtmosphericPressure = N2kMsg.Get2ByteUDouble(100, index);
    return true;
}
