/*
 * Builds and parses NMEA 2000 messages for steering, heading, speed, depth, position, navigation
 * and environment PGNs. Each parser first checks the PGN, then reads fields in wire order from
 * index 0. Every read passes through Next, so once one field does not fit, it and every later
 * field get the reader's not-available result. Parsers return false only for a wrong PGN. The
 * setters set the PGN and priority, append fields in order, and pad with 0xFF bytes.
 */
#include "nmea2000/stack/N2kMessages.h"

#include <algorithm>

namespace {
// A failed byte read gives -1, taken as 0xFF: a bit field of a missing byte
// reads as all ones, its N/A code.
uint8_t Bits(int byte, int shift, int mask)
{
    // Example: byte 0x37 with shift 4 and mask 0x0F gives 3. Byte -1 with mask 0x03 gives 3.
    return static_cast<uint8_t>((static_cast<uint8_t>(byte) >> shift) & mask);
}

// The index for the next field of width bytes. The message's readers keep the
// index when a field passes the data, so a narrower field after it would read
// the failed field's bytes: once one field does not fit, the index moves past
// the data and every later field reads as not available too.
int& Next(const tN2kMsg& N2kMsg, int& index, int width)
{
    // DataLen is capped at MaxDataLen. Example: DataLen 5, index 4, width 2: 4 > 3, so index jumps
    // to MaxDataLen. Every later field then also fails, since MaxDataLen exceeds min(...) minus
    // any width.
    if (index > std::min(N2kMsg.DataLen, tN2kMsg::MaxDataLen) - width) {
        index = tN2kMsg::MaxDataLen;
    }
    // Returning the reference lets the reader advance the caller's own index.
    return index;
}
}  // namespace

bool ParseN2kPGN126992(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& TimeSource, uint16_t& SystemDate,
                       double& SystemTime)
{
    // A short message still returns true; its missing fields come back as not available.
    if (N2kMsg.PGN != 126992L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    // Time source is the low 4 bits of byte 1; the high bits are not read.
    TimeSource = Bits(N2kMsg.GetByte(Next(N2kMsg, index, 1)), 0, 0x0F);
    SystemDate = N2kMsg.Get2ByteUInt(Next(N2kMsg, index, 2));
    SystemTime = N2kMsg.Get4ByteUDouble(0.0001, Next(N2kMsg, index, 4));
    return true;
}

void SetN2kPGN127245(tN2kMsg& N2kMsg, double RudderPosition, unsigned char Instance,
                     tN2kRudderDirectionOrder RudderDirectionOrder, double AngleOrder)
{
    // Fields are appended in wire order, so the number of bytes added is the message length.
    N2kMsg.SetPGN(127245L);
    N2kMsg.Priority = 2;
    N2kMsg.AddByte(Instance);
    // The direction order keeps its low 3 bits and the upper 5 reserved bits are set to ones:
    // order 1 gives 0xF9.
    N2kMsg.AddByte(static_cast<unsigned char>((RudderDirectionOrder & 0x07) | 0xF8));
    // Angle order is written before rudder position, the same order the parser reads them in.
    N2kMsg.Add2ByteDouble(AngleOrder, 0.0001);
    N2kMsg.Add2ByteDouble(RudderPosition, 0.0001);
    // Two reserved 0xFF bytes bring the message to 8 bytes.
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
    Instance = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    // Only the low 3 bits of byte 1 hold the direction order; a missing byte gives 7.
    RudderDirectionOrder = static_cast<tN2kRudderDirectionOrder>(Bits(N2kMsg.GetByte(Next(N2kMsg, index, 1)), 0, 0x07));
    AngleOrder = N2kMsg.Get2ByteDouble(0.0001, Next(N2kMsg, index, 2));
    RudderPosition = N2kMsg.Get2ByteDouble(0.0001, Next(N2kMsg, index, 2));
    return true;
}

bool ParseN2kPGN127250(const tN2kMsg& N2kMsg, unsigned char& SID, double& Heading, double& Deviation,
                       double& Variation, tN2kHeadingReference& ref)
{
    if (N2kMsg.PGN != 127250L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    // Heading is unsigned, while deviation and variation are signed; all three use units of
    // 0.0001.
    Heading = N2kMsg.Get2ByteUDouble(0.0001, Next(N2kMsg, index, 2));
    Deviation = N2kMsg.Get2ByteDouble(0.0001, Next(N2kMsg, index, 2));
    Variation = N2kMsg.Get2ByteDouble(0.0001, Next(N2kMsg, index, 2));
    // A missing reference byte gives 3 through Bits.
    ref = static_cast<tN2kHeadingReference>(Bits(N2kMsg.GetByte(Next(N2kMsg, index, 1)), 0, 0x03));
    return true;
}

bool ParseN2kPGN127251(const tN2kMsg& N2kMsg, unsigned char& SID, double& RateOfTurn)
{
    if (N2kMsg.PGN != 127251L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    // Signed 4-byte value with a scale of 3.125e-08.
    RateOfTurn = N2kMsg.Get4ByteDouble(3.125E-08, Next(N2kMsg, index, 4));
    return true;
}

void SetN2kPGN127257(tN2kMsg& N2kMsg, unsigned char SID, double Yaw, double Pitch, double Roll)
{
    N2kMsg.SetPGN(127257L);
    // The trailing 0xFF byte brings the message to 8 bytes.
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
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    Yaw = N2kMsg.Get2ByteDouble(0.0001, Next(N2kMsg, index, 2));
    Pitch = N2kMsg.Get2ByteDouble(0.0001, Next(N2kMsg, index, 2));
    Roll = N2kMsg.Get2ByteDouble(0.0001, Next(N2kMsg, index, 2));
    return true;
}

bool ParseN2kPGN128259(const tN2kMsg& N2kMsg, unsigned char& SID, double& WaterReferenced,
                       double& GroundReferenced, uint8_t& WaterReferenceType)
{
    if (N2kMsg.PGN != 128259L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    WaterReferenced = N2kMsg.Get2ByteUDouble(0.01, Next(N2kMsg, index, 2));
    GroundReferenced = N2kMsg.Get2ByteUDouble(0.01, Next(N2kMsg, index, 2));
    // Water reference type is the low 4 bits of byte 5.
    WaterReferenceType = Bits(N2kMsg.GetByte(Next(N2kMsg, index, 1)), 0, 0x0F);
    return true;
}

bool ParseN2kPGN128267(const tN2kMsg& N2kMsg, unsigned char& SID, double& DepthBelowTransducer, double& Offset,
                       double& Range)
{
    if (N2kMsg.PGN != 128267L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    // Depth is an unsigned 4-byte value in 0.01 units; the offset after it is signed, in 0.001
    // units.
    DepthBelowTransducer = N2kMsg.Get4ByteUDouble(0.01, Next(N2kMsg, index, 4));
    Offset = N2kMsg.Get2ByteDouble(0.001, Next(N2kMsg, index, 2));
    // Scale 10: a raw 3 gives 30.
    Range = N2kMsg.Get1ByteUDouble(10, Next(N2kMsg, index, 1));
    return true;
}

bool ParseN2kPGN129025(const tN2kMsg& N2kMsg, double& Latitude, double& Longitude)
{
    if (N2kMsg.PGN != 129025L) {
        return false;
    }
    int index = 0;
    // There is no SID, so latitude starts at byte 0.
    Latitude = N2kMsg.Get4ByteDouble(1e-7, Next(N2kMsg, index, 4));
    Longitude = N2kMsg.Get4ByteDouble(1e-7, Next(N2kMsg, index, 4));
    return true;
}

bool ParseN2kPGN129026(const tN2kMsg& N2kMsg, unsigned char& SID, tN2kHeadingReference& ref, double& COG,
                       double& SOG)
{
    if (N2kMsg.PGN != 129026L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    // The reference is the low 2 bits of byte 1.
    ref = static_cast<tN2kHeadingReference>(Bits(N2kMsg.GetByte(Next(N2kMsg, index, 1)), 0, 0x03));
    COG = N2kMsg.Get2ByteUDouble(0.0001, Next(N2kMsg, index, 2));
    SOG = N2kMsg.Get2ByteUDouble(0.01, Next(N2kMsg, index, 2));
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
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    DaysSince1970 = N2kMsg.Get2ByteUInt(Next(N2kMsg, index, 2));
    SecondsSinceMidnight = N2kMsg.Get4ByteUDouble(0.0001, Next(N2kMsg, index, 4));
    // Latitude, longitude and altitude take 8 bytes each, which puts nReferenceStations at byte
    // 42. A message needs 43 bytes to reach it.
    Latitude = N2kMsg.Get8ByteDouble(1e-16, Next(N2kMsg, index, 8));
    Longitude = N2kMsg.Get8ByteDouble(1e-16, Next(N2kMsg, index, 8));
    Altitude = N2kMsg.Get8ByteDouble(1e-6, Next(N2kMsg, index, 8));
    // Type is the low half of the byte and method the high half: 0x12 gives type 2 and method 1.
    const int typeAndMethod = N2kMsg.GetByte(Next(N2kMsg, index, 1));
    GNSSType = Bits(typeAndMethod, 0, 0x0F);
    GNSSMethod = Bits(typeAndMethod, 4, 0x0F);
    Integrity = Bits(N2kMsg.GetByte(Next(N2kMsg, index, 1)), 0, 0x03);
    nSatellites = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    HDOP = N2kMsg.Get2ByteDouble(0.01, Next(N2kMsg, index, 2));
    PDOP = N2kMsg.Get2ByteDouble(0.01, Next(N2kMsg, index, 2));
    GeoidalSeparation = N2kMsg.Get4ByteDouble(0.01, Next(N2kMsg, index, 4));
    nReferenceStations = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    // Only the first station is handed out; 0 and the N/A count 255 have none.
    if (nReferenceStations > 0 && nReferenceStations < 255) {
        // The station word holds the type in its low 4 bits and the ID in its upper 12: 0x0153
        // gives type 3 and ID 21.
        const uint16_t station = N2kMsg.Get2ByteUInt(Next(N2kMsg, index, 2));
        ReferenceStationType = static_cast<uint8_t>(station & 0x0F);
        ReferenceStationID = static_cast<uint16_t>(station >> 4);
        AgeOfCorrection = N2kMsg.Get2ByteUDouble(0.01, Next(N2kMsg, index, 2));
    }
    // Without a station, the three station outputs keep the values the caller passed in.
    return true;
}

bool ParseN2kPGN129033(const tN2kMsg& N2kMsg, uint16_t& DaysSince1970, double& SecondsSinceMidnight,
                       int16_t& LocalOffset)
{
    if (N2kMsg.PGN != 129033L) {
        return false;
    }
    int index = 0;
    DaysSince1970 = N2kMsg.Get2ByteUInt(Next(N2kMsg, index, 2));
    SecondsSinceMidnight = N2kMsg.Get4ByteUDouble(0.0001, Next(N2kMsg, index, 4));
    // Signed 2-byte count, read without scaling.
    LocalOffset = N2kMsg.Get2ByteInt(Next(N2kMsg, index, 2));
    return true;
}

bool ParseN2kPGN129283(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& XTEMode, bool& NavigationTerminated,
                       double& XTE)
{
    if (N2kMsg.PGN != 129283L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    // Mode is in the low 4 bits and navigation terminated in bit 6 of the same byte. A missing
    // byte gives mode 15 and terminated true.
    const int flags = N2kMsg.GetByte(Next(N2kMsg, index, 1));
    XTEMode = Bits(flags, 0, 0x0F);
    NavigationTerminated = Bits(flags, 6, 0x01) != 0;
    XTE = N2kMsg.Get4ByteDouble(0.01, Next(N2kMsg, index, 4));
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
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    DistanceToWaypoint = N2kMsg.Get4ByteUDouble(0.01, Next(N2kMsg, index, 4));
    // Bit 0 is the bearing reference, bit 2 perpendicular crossed, bit 4 arrival circle, and bit 6
    // calculation type. Example: 0x14 sets both booleans true with reference 0.
    const int flags = N2kMsg.GetByte(Next(N2kMsg, index, 1));
    BearingReference = static_cast<tN2kHeadingReference>(Bits(flags, 0, 0x01));
    PerpendicularCrossed = Bits(flags, 2, 0x01) != 0;
    ArrivalCircleEntered = Bits(flags, 4, 0x01) != 0;
    CalculationType = Bits(flags, 6, 0x01);
    ETATime = N2kMsg.Get4ByteUDouble(0.0001, Next(N2kMsg, index, 4));
    ETADate = N2kMsg.Get2ByteUInt(Next(N2kMsg, index, 2));
    BearingOriginToDestinationWaypoint = N2kMsg.Get2ByteUDouble(0.0001, Next(N2kMsg, index, 2));
    BearingPositionToDestinationWaypoint = N2kMsg.Get2ByteUDouble(0.0001, Next(N2kMsg, index, 2));
    OriginWaypointNumber = static_cast<uint8_t>(N2kMsg.Get4ByteUInt(Next(N2kMsg, index, 4)));
    DestinationWaypointNumber = static_cast<uint8_t>(N2kMsg.Get4ByteUInt(Next(N2kMsg, index, 4)));
    DestinationLatitude = N2kMsg.Get4ByteDouble(1e-7, Next(N2kMsg, index, 4));
    DestinationLongitude = N2kMsg.Get4ByteDouble(1e-7, Next(N2kMsg, index, 4));
    // The last field ends at byte 33, so every field reads only from a message of at least 34
    // bytes.
    WaypointClosingVelocity = N2kMsg.Get2ByteDouble(0.01, Next(N2kMsg, index, 2));
    return true;
}

bool ParseN2kPGN130306(const tN2kMsg& N2kMsg, unsigned char& SID, double& WindSpeed, double& WindAngle,
                       uint8_t& WindReference)
{
    if (N2kMsg.PGN != 130306L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    WindSpeed = N2kMsg.Get2ByteUDouble(0.01, Next(N2kMsg, index, 2));
    WindAngle = N2kMsg.Get2ByteUDouble(0.0001, Next(N2kMsg, index, 2));
    // Wind reference is the low 3 bits of byte 5.
    WindReference = Bits(N2kMsg.GetByte(Next(N2kMsg, index, 1)), 0, 0x07);
    return true;
}

bool ParseN2kPGN130310(const tN2kMsg& N2kMsg, unsigned char& SID, double& WaterTemperature,
                       double& OutsideAmbientAirTemperature, double& AtmosphericPressure)
{
    if (N2kMsg.PGN != 130310L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    WaterTemperature = N2kMsg.Get2ByteUDouble(0.01, Next(N2kMsg, index, 2));
    OutsideAmbientAirTemperature = N2kMsg.Get2ByteUDouble(0.01, Next(N2kMsg, index, 2));
    // Scale 100: a raw 1013 gives 101300.
    AtmosphericPressure = N2kMsg.Get2ByteUDouble(100, Next(N2kMsg, index, 2));
    return true;
}

bool ParseN2kPGN130311(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& TempSource, uint8_t& HumiditySource,
                       double& Temperature, double& Humidity, double& AtmosphericPressure)
{
    if (N2kMsg.PGN != 130311L) {
        return false;
    }
    int index = 0;
    SID = static_cast<unsigned char>(N2kMsg.GetByte(Next(N2kMsg, index, 1)));
    const int sources = N2kMsg.GetByte(Next(N2kMsg, index, 1));
    // Temperature source is the low 6 bits and humidity source the top 2: 0xC5 gives 5 and 3.
    TempSource = Bits(sources, 0, 0x3F);
    HumiditySource = Bits(sources, 6, 0x03);
    Temperature = N2kMsg.Get2ByteUDouble(0.01, Next(N2kMsg, index, 2));
    // Humidity is signed with a 0.004 scale, unlike the unsigned temperature and pressure.
    Humidity = N2kMsg.Get2ByteDouble(0.004, Next(N2kMsg, index, 2));
    AtmosphericPressure = N2kMsg.Get2ByteUDouble(100, Next(N2kMsg, index, 2));
    return true;
}
