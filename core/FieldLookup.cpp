/*
 * Turns numeric identifiers into display text and back. Fixed tables name field ids and sender
 * ids, and a reload-key table gives configuration areas. Further functions decode packed sender
 * addresses and match free-text sender names. The three tables are const and only read through
 * find or iteration. The NMEA 0183 sentence lookup is the one place with shared mutable state: a
 * code-to-field map and a counter, both behind one mutex, which hand out new field ids from 0x4001
 * as unseen sentence types arrive. No call order is needed, and lookups fall back to "Unknown",
 * "Internal" or a none value when nothing matches.
 */
#include "core/FieldLookup.h"

#include "core/ConfigNames.h"

#include <cstddef>
#include <utility>

namespace {
// F, S and C only cast a raw number to the id type, so the tables below can be written as plain
// hex or decimal; being constexpr, they add no run-time work.
constexpr eFieldId F(unsigned value)
{
    return static_cast<eFieldId>(value);
}
constexpr eSenderId S(unsigned value)
{
    return static_cast<eSenderId>(value);
}
constexpr eConfigId C(unsigned value)
{
    return static_cast<eConfigId>(value);
}

// Names above this are not shown: statistics, sentence types and Fastnet
// channels have their own pages.
constexpr unsigned cLastNamedField = 0x2FFF;

// Range handed out by GetFieldIdForNMEASentence: ids 0x4001 up to 0x43FF, which is 1023 distinct
// values; 0x4400 itself is never handed out.
constexpr uint16_t cFirstSentenceField = 0x4001;
constexpr uint16_t cSentenceFieldLimit = 0x4400;
}  // namespace

// Keyed by field id and searched here only with find, so rows may appear in any order. Names need
// not be unique: "Boat Speed (kts)" is both 0x0202 and 0x1200, and "Heading &deg;T" is both 0x0500
// and 0x1500, so this table cannot be reversed by name. Names carry the HTML entity "&deg;" as
// written, so anything showing them outside HTML prints it literally.
const std::map<eFieldId, std::string> fieldIdMap = {
    {F(0x0000), "Not Configured"},
    {F(0x0100), "GNSS Latitude"},
    {F(0x0101), "GNSS Longitude"},
    {F(0x0102), "GNSS HDOP"},
    {F(0x0103), "GNSS SOG (kts)"},
    {F(0x0104), "GNSS COG_T"},
    {F(0x0105), "GNSS COG_M"},
    {F(0x0106), "GNSS Fix Time"},
    {F(0x0108), "GNSS Variation"},
    {F(0x0109), "GNSS SOG (kmh)"},
    {F(0x0110), "GNSS Latitude (NMEA 0183)"},
    {F(0x0111), "GNSS Longitude (NMEA 0183)"},
    {F(0x0112), "GNSS North_South"},
    {F(0x0113), "GNSS East_West"},
    {F(0x0120), "GNSS XTE"},
    {F(0x0121), "GNSS VMG"},
    {F(0x0122), "Dist To Wpt (nm)"},
    {F(0x0123), "Bearing To Wpt T(RL)"},
    {F(0x0124), "Bearing To Wpt M(RL)"},
    {F(0x0125), "GNSS Days Since Epoch"},
    {F(0x0127), "Time To Waypoint"},
    {F(0x0128), "Waypoint From"},
    {F(0x0129), "Waypoint To"},
    {F(0x012A), "Dist To Waypoint (GC)"},
    {F(0x012B), "Bearing To Wpt T(GC)"},
    {F(0x012C), "Bearing To Wpt M(GC)"},
    {F(0x012D), "Waypoint Latitude"},
    {F(0x012E), "Waypoint Longitude"},
    {F(0x012F), "Origin To Wpt T(GC)"},
    {F(0x0130), "Origin To Wpt M(GC)"},
    {F(0x0131), "Origin To Wpt T(RL)"},
    {F(0x0132), "Origin To Wpt M(RL)"},
    {F(0x0133), "Waypoint Eta Date"},
    {F(0x0140), "Latitude Extended Range"},
    {F(0x0141), "Longitude Extended Range"},
    {F(0x0142), "GNSS Altitude"},
    {F(0x0143), "GNSS System Type"},
    {F(0x0144), "GNSS Method"},
    {F(0x0145), "GNSS Integrity"},
    {F(0x0146), "Number of Satellites"},
    {F(0x0147), "Dilution of Precision"},
    {F(0x0148), "Geoidal Separation"},
    {F(0x0149), "Num Reference Stations"},
    {F(0x014A), "Ref Station Type"},
    {F(0x014B), "Ref Station Id"},
    {F(0x0200), "Log Pulse Time (ms)"},
    {F(0x0201), "Log Pulse Count"},
    {F(0x0202), "Boat Speed (kts)"},
    {F(0x0203), "Boat Speed (m/s)"},
    {F(0x0204), "Log Pulse Freq"},
    {F(0x0205), "Boat Speed (kmh)"},
    {F(0x0210), "Temperature Speed Log (c)"},
    {F(0x0211), "Speed Temp ADC Value"},
    {F(0x0212), "Speed Temp Ref Value"},
    {F(0x0300), "Wind Pulse Time (ms)"},
    {F(0x0301), "Wind Pulse Count"},
    {F(0x0302), "MAWS (kts)"},
    {F(0x0303), "Raw MAWA (deg)"},
    {F(0x0304), "MAWS (m/s)"},
    {F(0x0305), "Wind Pulse Freq (Hz)"},
    {F(0x0306), "Raw App Wind Speed (kts)"},
    {F(0x0307), "MAWA (deg)"},
    {F(0x0320), "Wind Red Phase (V)"},
    {F(0x0321), "Wind Green Phase (V)"},
    {F(0x0322), "Wind Blue Phase (V)"},
    {F(0x0323), "Wind MHU Voltage"},
    {F(0x0330), "Red Phase ADC"},
    {F(0x0331), "Green Phase ADC"},
    {F(0x0332), "Blue Phase ADC"},
    {F(0x0333), "MHU Supply ADC"},
    {F(0x0334), "MHU Alpha Voltage"},
    {F(0x0335), "MHU Beta Voltage"},
    {F(0x0336), "MHU Error if 1"},
    {F(0x0400), "Depth Timestamp"},
    {F(0x0401), "Depth Metres"},
    {F(0x0402), "Depth feet"},
    {F(0x0403), "Depth fathoms"},
    {F(0x0404), "Transducer Datum (m)"},
    {F(0x0410), "Depth Signal (0-255)"},
    {F(0x0411), "Depth Noise (0-255)"},
    {F(0x0412), "Depth Reliability (0-8)"},
    {F(0x0500), "Heading &deg;T"},
    {F(0x0501), "Heading &deg;M"},
    {F(0x0502), "Magnetic Variation &deg;"},
    {F(0x0503), "Heading Deviation &deg;"},
    {F(0x0504), "Heading + Offset &deg;T"},
    {F(0x0505), "Heading + Offset &deg;M"},
    {F(0x0510), "Ship Heading &deg;T"},
    {F(0x0511), "Ship Heading &deg;M"},
    {F(0x0520), "Rate Of Turn &deg;/s"},
    {F(0x0603), "NMEA 0183 AWS (kmh)"},
    {F(0x0604), "NMEA 0183 AWS (mph)"},
    {F(0x0613), "NMEA 0183 TWS (kmh)"},
    {F(0x0614), "NMEA 0183 TWS (mph)"},
    {F(0x0700), "Air Temp &deg;C"},
    {F(0x0701), "Air Temp &deg;F"},
    {F(0x0702), "Sea Temp &deg;C"},
    {F(0x0703), "Sea Temp &deg;F"},
    {F(0x0710), "Heel Angle &deg;"},
    {F(0x0711), "Rudder Angle &deg;"},
    {F(0x0712), "Port Rudder Angle &deg;"},
    {F(0x0720), "Barometer (mbar)"},
    {F(0x0721), "Mast Rotation"},
    {F(0x0722), "Trim Angle"},
    {F(0x0730), "CPU Temperature &deg;C"},
    {F(0x0731), "Enclosure Temp &deg;C"},
    {F(0x0732), "Enclosure Temp &deg;F"},
    {F(0x0740), "Raw Accelerometer X"},
    {F(0x0741), "Raw Accelerometer Y"},
    {F(0x0742), "Raw Accelerometer Z"},
    {F(0x0743), "Raw Total Gravity"},
    {F(0x0744), "Raw Heel Angle"},
    {F(0x0745), "Raw Trim Angle"},
    {F(0x0746), "BMI160 Raw Temp"},
    {F(0x0747), "Raw Yaw Angle"},
    {F(0x0750), "Calc Accelerometer X"},
    {F(0x0751), "Calc Accelerometer Y"},
    {F(0x0752), "Calc Accelerometer Z"},
    {F(0x0753), "Calc Total Gravity"},
    {F(0x0754), "BMI160 Temperature"},
    {F(0x0760), "Raw Gyro X"},
    {F(0x0761), "Raw Gyro Y"},
    {F(0x0762), "Raw Gyro Z"},
    {F(0x0763), "Calc Gyro X"},
    {F(0x0764), "Calc Gyro Y"},
    {F(0x0765), "Calc Gyro Z"},
    {F(0x0766), "Heel Angle Gyro Rate"},
    {F(0x0767), "Pitch Angle Gyro Rate"},
    {F(0x0768), "Yaw Angle Gyro Rate"},
    {F(0x0801), "Raw Analogue Val 1"},
    {F(0x0802), "Raw Analogue Val 2"},
    {F(0x0803), "Raw Analogue Val 3"},
    {F(0x0804), "Raw Analogue Val 4"},
    {F(0x0805), "Raw Analogue Val 5"},
    {F(0x0806), "Raw Analogue Val 6"},
    {F(0x0807), "Raw Analogue Val 7"},
    {F(0x0811), "Raw Analogue Ref 1"},
    {F(0x0818), "Analogue Sequence"},
    {F(0x0819), "Analogue Timer"},
    {F(0x0900), "Remote User Data Ch 0"},
    {F(0x0901), "Remote User Data Ch 1"},
    {F(0x0902), "Remote User Data Ch 2"},
    {F(0x0903), "Remote User Data Ch 3"},
    {F(0x0904), "Remote User Data Ch 4"},
    {F(0x0905), "Remote User Data Ch 5"},
    {F(0x0906), "Remote User Data Ch 6"},
    {F(0x0907), "Remote User Data Ch 7"},
    {F(0x0908), "Remote User Data Ch 8"},
    {F(0x0909), "Remote User Data Ch 9"},
    {F(0x0910), "Remote User Data Ch 10"},
    {F(0x0911), "Remote User Data Ch 11"},
    {F(0x0912), "Remote User Data Ch 12"},
    {F(0x0913), "Remote User Data Ch 13"},
    {F(0x0914), "Remote User Data Ch 14"},
    {F(0x0915), "Remote User Data Ch 15"},
    {F(0x0916), "Remote User Data Ch 16"},
    {F(0x0917), "Remote User Data Ch 17"},
    {F(0x0918), "Remote User Data Ch 18"},
    {F(0x0919), "Remote User Data Ch 19"},
    {F(0x0920), "Remote User Data Ch 20"},
    {F(0x0921), "Remote User Data Ch 21"},
    {F(0x0922), "Remote User Data Ch 22"},
    {F(0x0923), "Remote User Data Ch 23"},
    {F(0x0924), "Remote User Data Ch 24"},
    {F(0x0925), "Remote User Data Ch 25"},
    {F(0x0926), "Remote User Data Ch 26"},
    {F(0x0927), "Remote User Data Ch 27"},
    {F(0x0928), "Remote User Data Ch 28"},
    {F(0x0929), "Remote User Data Ch 29"},
    {F(0x0930), "Remote User Data Ch 30"},
    {F(0x0931), "Remote User Data Ch 31"},
    {F(0x0940), "User Data Ch 0"},
    {F(0x0941), "User Data Ch 1"},
    {F(0x0942), "User Data Ch 2"},
    {F(0x0943), "User Data Ch 3"},
    {F(0x0944), "User Data Ch 4"},
    {F(0x0945), "User Data Ch 5"},
    {F(0x0946), "User Data Ch 6"},
    {F(0x0947), "User Data Ch 7"},
    {F(0x0948), "User Data Ch 8"},
    {F(0x0949), "User Data Ch 9"},
    {F(0x0950), "User Data Ch 10"},
    {F(0x0951), "User Data Ch 11"},
    {F(0x0952), "User Data Ch 12"},
    {F(0x0953), "User Data Ch 13"},
    {F(0x0954), "User Data Ch 14"},
    {F(0x0955), "User Data Ch 15"},
    {F(0x0956), "User Data Ch 16"},
    {F(0x0957), "User Data Ch 17"},
    {F(0x0958), "User Data Ch 18"},
    {F(0x0959), "User Data Ch 19"},
    {F(0x0960), "User Data Ch 20"},
    {F(0x0961), "User Data Ch 21"},
    {F(0x0962), "User Data Ch 22"},
    {F(0x0963), "User Data Ch 23"},
    {F(0x0964), "User Data Ch 24"},
    {F(0x0965), "User Data Ch 25"},
    {F(0x0966), "User Data Ch 26"},
    {F(0x0967), "User Data Ch 27"},
    {F(0x0968), "User Data Ch 28"},
    {F(0x0969), "User Data Ch 29"},
    {F(0x0970), "User Data Ch 30"},
    {F(0x0971), "User Data Ch 31"},
    {F(0x097F), "Raw Loadcell Value"},
    {F(0x0981), "Loadcell Ch 1"},
    {F(0x0982), "Loadcell Ch 2"},
    {F(0x0983), "Loadcell Ch 3"},
    {F(0x0984), "Loadcell Ch 4"},
    {F(0x0985), "Loadcell Ch 5"},
    {F(0x0986), "Loadcell Ch 6"},
    {F(0x0987), "Loadcell Ch 7"},
    {F(0x0988), "Loadcell Ch 8"},
    {F(0x0993), "Fastnet Resistance"},
    {F(0x1100), "Calculated Latitude"},
    {F(0x1101), "Calculated Longitude"},
    {F(0x1102), "Calc Wpt Latitude"},
    {F(0x1103), "Calc Wpt Longitude"},
    {F(0x1110), "MOB Start Latitude"},
    {F(0x1111), "MOB Start Longitude"},
    {F(0x1112), "MOB DR Latitude"},
    {F(0x1113), "MOB DR Longitude"},
    {F(0x1114), "DR Range to MOB (m) from Ship"},
    {F(0x1115), "DR Bearing to MOB from Ship (T)"},
    {F(0x1116), "DR Bearing to MOB from Ship (M)"},
    {F(0x1117), "MOB Time in Water (s)"},
    {F(0x1118), "GNSS Range to MOB (m) from Ship"},
    {F(0x1119), "GNSS Bearing to MOB from Ship (T)"},
    {F(0x111A), "GNSS Bearing to MOB from Ship (M)"},
    {F(0x1120), "Anchor Watch Latitude"},
    {F(0x1121), "Anchor Watch Longitude"},
    {F(0x1122), "Anchor Watch Distance"},
    {F(0x1123), "Anchor Watch Bearing"},
    {F(0x1140), "Local Date"},
    {F(0x1141), "Local Time"},
    {F(0x1142), "UT Date"},
    {F(0x1143), "UT Time"},
    {F(0x1144), "System Date"},
    {F(0x1145), "System Time"},
    {F(0x1146), "External Date"},
    {F(0x1147), "External Time"},
    {F(0x1148), "ET->UT Time Delta"},
    {F(0x1149), "ET->UT Time Delta Average"},
    {F(0x114A), "Local Time Offset"},
    {F(0x1150), "ST->UT Time Delta"},
    {F(0x1160), "Race Start Timer"},
    {F(0x1170), "Calculated Dist to Wpt RL"},
    {F(0x1171), "Calculated Brg To Wpt RL T"},
    {F(0x1172), "Calculated Brg To Wpt RL M"},
    {F(0x1173), "Calculated Dist to Wpt GC"},
    {F(0x1174), "Calculated Brg To Wpt GC T"},
    {F(0x1175), "Calculated Brg To Wpt GC M"},
    {F(0x1176), "Calculated Time To Wpt"},
    {F(0x1177), "From Waypoint"},
    {F(0x1178), "To Waypoint"},
    {F(0x1200), "Boat Speed (kts)"},
    {F(0x1201), "Calc Disp Boat Speed (m/s)"},
    {F(0x1202), "Computation Boat Speed (kts)"},
    {F(0x1203), "Computation Boat Speed (m/s)"},
    {F(0x1204), "Corrected Calibration Value"},
    {F(0x1205), "Boat Speed before Calibration (kts)"},
    {F(0x1206), "Current Speed Source"},
    {F(0x1210), "Water Trip Log (m)"},
    {F(0x1211), "Water Log StoredLog (m)"},
    {F(0x1212), "Water Trip Log (nm)"},
    {F(0x1213), "Water Stored Log (nm)"},
    {F(0x1220), "Ground Trip Log (m)"},
    {F(0x1221), "Ground Stored Log (m)"},
    {F(0x1222), "Ground Trip Log (nm)"},
    {F(0x1223), "Ground Stored Log (nm)"},
    {F(0x1230), "Current Directn &deg;T"},
    {F(0x1231), "Current Directn &deg;M"},
    {F(0x1232), "Current Rate (kts)"},
    {F(0x1233), "Current Rate (mps)"},
    {F(0x1235), "Distance between DR and GNSS"},
    {F(0x1240), "Current Calc Error Code"},
    {F(0x1300), "App Wind Speed (kts)"},
    {F(0x1301), "App Wind Speed (m/s)"},
    {F(0x1302), "App Wind Angle"},
    {F(0x1303), "Raw AWA + Offset (Deg)"},
    {F(0x1315), "VMG (kts)"},
    {F(0x1316), "Calculated VMG (m/s)"},
    {F(0x1317), "Current Wind Source"},
    {F(0x1320), "True Wind Speed (kts)"},
    {F(0x1321), "Calc Water TWS (m/s)"},
    {F(0x1322), "True Wind Angle"},
    {F(0x1324), "True Wind Dir &deg;M"},
    {F(0x1325), "True Wind Dir &deg;T"},
    {F(0x1327), "Steer-to-TWA Intermediate Value"},
    {F(0x1328), "Steer-to-AWA Intermediate Value"},
    {F(0x1330), "Calc Ground TWS (kts)"},
    {F(0x1331), "Calc Ground TWS (mps)"},
    {F(0x1332), "Calc Ground TWA (Deg)"},
    {F(0x1333), "Calc Ground TWA Crse (Deg)"},
    {F(0x1334), "Calc Ground TWD (Deg M)"},
    {F(0x1335), "Calc Ground TWD (Deg T)"},
    {F(0x1340), "Original TWA &deg;"},
    {F(0x1341), "Original TWS (kts)"},
    {F(0x1342), "TWS Correction (%)"},
    {F(0x1343), "TWA Correction"},
    {F(0x1344), "AWS Correction (%)"},
    {F(0x1345), "AWA Correction"},
    {F(0x1346), "Point Of Sail"},
    {F(0x1347), "Heading TWA before Leeway"},
    {F(0x1348), "Leeway"},
    {F(0x1349), "Sailing Tack"},
    {F(0x1350), "Inter Calc AWS (kts)"},
    {F(0x1351), "Inter Calc AWS (mps)"},
    {F(0x1352), "Inter Calc AWA &deg;"},
    {F(0x1353), "Heel Speed Correction"},
    {F(0x1354), "Heel Angle Correction"},
    {F(0x1355), "Signed Leeway"},
    {F(0x1356), "Mast Motion AWA Corr"},
    {F(0x1357), "Mast Motion AWS Corr"},
    {F(0x1358), "Mast Motion AWA Pre Corr"},
    {F(0x1359), "Mast Motion AWS Pre Corr"},
    {F(0x1370), "Polar Performance"},
    {F(0x1371), "Polar Speed Kts"},
    {F(0x1372), "Optimum Wind Angle"},
    {F(0x1373), "Target Boat Speed"},
    {F(0x1374), "Target Wind Angle"},
    {F(0x1375), "Target VMG Kts"},
    {F(0x1376), "Opposite Tack Crse"},
    {F(0x1401), "Depth with Datum (m)"},
    {F(0x1402), "Depth with Datum (ft)"},
    {F(0x1403), "Depth with Datum (ftm)"},
    {F(0x1420), "Alarm Code 0"},
    {F(0x1421), "Alarm Code 1"},
    {F(0x1422), "Alarm Code 2"},
    {F(0x1423), "Alarm Code 3"},
    {F(0x1424), "Alarm Code 4"},
    {F(0x1425), "Alarm Code 5"},
    {F(0x1426), "Alarm Code 6"},
    {F(0x1427), "Alarm Code 7"},
    {F(0x1428), "Alarm Code 8"},
    {F(0x1429), "Alarm Code 9"},
    {F(0x14FF), "Fastnet System Alarm"},
    {F(0x1500), "Heading &deg;T"},
    {F(0x1501), "Heading &deg;M"},
    {F(0x1502), "System Variation"},
    {F(0x1520), "Course &deg;T"},
    {F(0x1521), "Course &deg;M"},
    {F(0x1550), "BSP Cal Boat Heading"},
    {F(0x1551), "BSP Cal Last Distance"},
    {F(0x1552), "BSP Cal Current Distance"},
    {F(0x1553), "BSP Correction Percent"},
    {F(0x1554), "BSP Correction Pulse Freq"},
    {F(0x1555), "BSP Calibration Factor"},
    {F(0x1556), "BSP Cal Error Code"},
    {F(0x1557), "BSP Cal Cross Tide Error"},
    {F(0x1558), "Calibrate Avg Boat Speed"},
    {F(0x1559), "Calibrate Avg Heel Angle"},
    {F(0x1601), "Main Iface Brd:0:Ch1"},
    {F(0x1602), "Main Iface Brd:0:Ch2"},
    {F(0x1603), "Main Iface Brd:0:Ch3"},
    {F(0x1604), "Main Iface Brd:0:Ch4"},
    {F(0x1611), "Analogue Board:1:Ch1"},
    {F(0x1612), "Analogue Board:1:Ch2"},
    {F(0x1613), "Analogue Board:1:Ch3"},
    {F(0x1614), "Analogue Board:1:Ch4"},
    {F(0x1615), "Analogue Board:1:Ch5"},
    {F(0x1621), "Analogue Board:2:Ch1"},
    {F(0x1622), "Analogue Board:2:Ch2"},
    {F(0x1623), "Analogue Board:2:Ch3"},
    {F(0x1624), "Analogue Board:2:Ch4"},
    {F(0x1625), "Analogue Board:2:Ch5"},
    {F(0x1631), "Analogue Board:3:Ch1"},
    {F(0x1632), "Analogue Board:3:Ch2"},
    {F(0x1633), "Analogue Board:3:Ch3"},
    {F(0x1634), "Analogue Board:3:Ch4"},
    {F(0x1635), "Analogue Board:3:Ch5"},
    {F(0x1700), "Air Temp &deg;C"},
    {F(0x1701), "Air Temp &deg;F"},
    {F(0x1702), "Water Temp &deg;C"},
    {F(0x1703), "Water Temp &deg;F"},
    {F(0x1704), "Air Offset Temp &deg;C"},
    {F(0x1705), "Water Offset Temp &deg;C"},
    {F(0x1720), "Barometer (mbar)"},
    {F(0x1722), "Baro 3hr Change (mbar)"},
    {F(0x1723), "Bar Change"},
    {F(0x1801), "Analogue Val Ch 1"},
    {F(0x1802), "Analogue Val Ch 2"},
    {F(0x1803), "Analogue Val Ch 3"},
    {F(0x1804), "Analogue Val Ch 4"},
    {F(0x1805), "Analogue Val Ch 5"},
    {F(0x1806), "Analogue Val Ch 6"},
    {F(0x1807), "Analogue Val Ch 7"},
    {F(0x1811), "Analogue Ref Ch 1"},
    {F(0x1812), "Analogue Ref Ch 2"},
    {F(0x1813), "Analogue Ref Ch 3"},
    {F(0x1814), "Analogue Ref Ch 4"},
    {F(0x1815), "Analogue Ref Ch 5"},
    {F(0x1821), "Analogue Slope Ch 1"},
    {F(0x1822), "Analogue Slope Ch 2"},
    {F(0x1823), "Analogue Slope Ch 3"},
    {F(0x1824), "Analogue Slope Ch 4"},
    {F(0x1825), "Analogue Slope Ch 5"},
    {F(0x1826), "Analogue Ch 1"},
    {F(0x1827), "Analogue Ch 2"},
    {F(0x1828), "Analogue Ch 3"},
    {F(0x1829), "Analogue Ch 4"},
    {F(0x182A), "Analogue Ch 5"},
    {F(0x1831), "Analogue Voltage Ch 1"},
    {F(0x1832), "Analogue Voltage Ch 2"},
    {F(0x1833), "Analogue Voltage Ch 3"},
    {F(0x1834), "Analogue Voltage Ch 4"},
    {F(0x1835), "0-20ma Current"},
    {F(0x1836), "OVP Supply Voltage"},
    {F(0x1837), "OVP Supply Current"},
    {F(0x1838), "OVP Power Usage"},
    {F(0x197F), "Calc Loadcell Value"},
    {F(0x1A00), "Pilot Tiller Control"},
    {F(0x1A10), "Pilot Rudder Demand"},
    {F(0x1A11), "Pilot Rudder Drive"},
    {F(0x1A12), "Raw Demand Rudder"},
    {F(0x1A14), "Pilot Engage Status"},
    {F(0x1A15), "Demand Heading &deg;M"},
    {F(0x1A16), "Demand Heading &deg;T"},
    {F(0x1A17), "Heading Error"},
    {F(0x1A18), "PID Derivative Term"},
    {F(0x1A19), "Integral of Heading Error"},
    {F(0x1A1A), "Drive Unit Status"},
    {F(0x1A1B), "Variable Drive Run-On"},
    {F(0x1A1C), "Adjust Demand"},
    {F(0x1A20), "Pilot Logging Status"},
    {F(0x1A30), "Port Drive Limit"},
    {F(0x1A31), "Stbd Drive Limit"},
    {F(0x1A40), "Commissioning Status"},
    {F(0x1A41), "Drive Direction"},
    {F(0x1A42), "Rudder Drive Rate"},
    {F(0x1A43), "Expected Drive Rate"},
    {F(0x1A44), "Rate of change of RoT"},
    {F(0x1A45), "Sea Trial Progress"},
    {F(0x1A46), "Rudder Timing Progress"},
    {F(0x1A47), "High Drive Rate"},
    {F(0x1A48), "Low Drive Rate"},
    {F(0x1A49), "Sea Trial Speed"},
    {F(0x1A4A), "Rudder Acceleration"},
    {F(0x1A50), "Pilot Mode"},
    {F(0x1A51), "Pilot Display Heartbeat"},
    {F(0x1A60), "Set AWA"},
    {F(0x1B00), "Pilot Controller Configured"},
    {F(0x1B20), "Drive Voltage"},
    {F(0x1B21), "Bridge Current"},
    {F(0x1B22), "Pilot Controller Drive Temperature"},
    {F(0x1B23), "Pilot Controller Clutch Current"},
    {F(0x1B24), "Pilot Controller Peak Bridge Current"},
    {F(0x2011), "GNSS Source 1 Latitude"},
    {F(0x2012), "GNSS Source 1 Longitude"},
    {F(0x2013), "GNSS Source 1 COG (T)"},
    {F(0x2014), "GNSS Source 1 COG (M)"},
    {F(0x2015), "GNSS Source 1 SOG"},
    {F(0x2016), "GPS Source 1 Fix Time"},
    {F(0x2021), "GNSS Source 2 Latitude"},
    {F(0x2022), "GNSS Source 2 Longitude"},
    {F(0x2023), "GNSS Source 2 COG (T)"},
    {F(0x2024), "GNSS Source 2 COG (M)"},
    {F(0x2025), "GNSS Source 2 SOG"},
    {F(0x2026), "GPS Source 2 Fix Time"},
    {F(0x2031), "GNSS Source 3 Latitude"},
    {F(0x2032), "GNSS Source 3 Longitude"},
    {F(0x2033), "GNSS Source 3 COG (T)"},
    {F(0x2034), "GNSS Source 3 COG (M)"},
    {F(0x2035), "GNSS Source 3 SOG"},
    {F(0x2036), "GPS Source 3 Fix Time"},
    {F(0x2041), "GNSS Source 4 Latitude"},
    {F(0x2042), "GNSS Source 4 Longitude"},
    {F(0x2043), "GNSS Source 4 COG (T)"},
    {F(0x2044), "GNSS Source 4 COG (M)"},
    {F(0x2045), "GNSS Source 4 SOG"},
    {F(0x2046), "GPS Source 4 Fix Time"},
    {F(0x2401), "Depth Source 1"},
    {F(0x2402), "Depth Source 2"},
    {F(0x2403), "Depth Source 3"},
    {F(0x2404), "Depth Source 4"},
    {F(0x2511), "Heading Source 1 (T)"},
    {F(0x2512), "Heading Source 1 (M)"},
    {F(0x2521), "Heading Source 2 (T)"},
    {F(0x2522), "Heading Source 2 (M)"},
    {F(0x2531), "Heading Source 3 (T)"},
    {F(0x2532), "Heading Source 3 (M)"},
    {F(0x2541), "Heading Source 4 (T)"},
    {F(0x2542), "Heading Source 4 (M)"},
    {F(0x2611), "Speed Source 1"},
    {F(0x2612), "Pulse Freq SS 1"},
    {F(0x2621), "Speed Source 2"},
    {F(0x2622), "Pulse Freq SS 2"},
    {F(0x2631), "Speed Source 3"},
    {F(0x2632), "Pulse Freq SS 3"},
    {F(0x2641), "Speed Source 4"},
    {F(0x2642), "Pulse Freq SS 4"},
    {F(0x2711), "Wind Source 1 (AWA)"},
    {F(0x2712), "Wind Source 1 (AWS)"},
    {F(0x2721), "Wind Source 2 (AWA)"},
    {F(0x2722), "Wind Source 2 (AWS)"},
    {F(0x2731), "Wind Source 3 (AWA)"},
    {F(0x2732), "Wind Source 3 (AWS)"},
    {F(0x2741), "Wind Source 4 (AWA)"},
    {F(0x2742), "Wind Source 4 (AWS)"},
    {F(0x2801), "Can Update Id"},
    {F(0x5100), "OVP Messages Rxd"},
    {F(0x5101), "OVP Messages Sent"},
    {F(0x5102), "Interface 1 Rxd"},
    {F(0x5103), "Interface 1 Sent"},
    {F(0x5104), "Interface 2 Rxd"},
    {F(0x5105), "Interface 2 Sent"},
    {F(0x5106), "Interface 3 Rxd"},
    {F(0x5107), "Interface 3 Sent"},
    {F(0x5108), "Interface 4 Rxd"},
    {F(0x5109), "Interface 4 Sent"},
    {F(0x5110), "Interface 5 Rxd"},
    {F(0x5111), "Interface 5 Sent"},
    {F(0x5112), "Interface 6 Rxd"},
    {F(0x5113), "Interface 6 Sent"},
    {F(0x5114), "Interface 7 Rxd"},
    {F(0x5115), "Interface 7 Sent"},
    {F(0x5116), "Interface 8 Rxd"},
    {F(0x5117), "Interface 8 Sent"},
    {F(0x9999), "Last Item"},
};

// Sender names by numeric sender id. Ids such as 4, 19 and 20 have no row, so GetStringForSenderId
// reports "Unknown" for them, including the 19 and 20 that Sender::GetSenderIdFromString can
// return.
const std::map<eSenderId, std::string> senderIdMap = {
    {S(0), "No Id"},
    {S(1), "Speed Board"},
    {S(2), "Speed Depth Board"},
    {S(3), "Heading Source"},
    {S(5), "Wind Board"},
    {S(6), "OVP2 ANA"},
    {S(7), "OVP2 Q7X0"},
    {S(8), "OVP2 MFD"},
    {S(9), "TimeStamp"},
    {S(10), "Analogue Board"},
    {S(11), "Fastnet"},
    {S(12), "NMEA0183"},
    {S(13), "CanBus"},
    {S(14), "Main Interface Board"},
    {S(15), "OV Processor"},
    {S(16), "Damping"},
    {S(17), "KRB2 Board"},
    {S(18), "Peregrix"},
    {S(21), "Tarno"},
    {S(22), "QXD"},
    {S(24), "Drive Unit"},
    {S(30), "Pilot Interface Board"},
    {S(31), "Autopilot"},
    {S(32), "Pilot Head Display"},
    {S(153), "Dummy Id"},
};

// Maps each reload key constant to a configuration area. GetConfigIdFromString searches it with a
// linear, case-insensitive scan rather than find, so the map's case-sensitive key order only
// decides which row wins when two keys differ just in letter case. As with any std::map built from
// an initializer list, a repeated key keeps its first value.
const std::map<std::string, eConfigId> reloadMap = {
    {Key::cDBReloadAdvanced, C(26)},
    {Key::cDBReloadAlarms, C(2)},
    {Key::cDBReloadAnalogue, C(15)},
    {Key::cDBReloadAutopilot, C(22)},
    {Key::cDBReloadCommissioning, C(27)},
    {Key::cDBReloadFirmware, C(6)},
    {Key::cDBReloadGNSS, C(13)},
    {Key::cDBReloadHeading, C(1)},
    {Key::cDBReloadHeel, C(16)},
    {Key::cDBReloadLogger, C(28)},
    {Key::cDBReloadNMEA, C(7)},
    {Key::cDBReloadRateOfTurn, C(24)},
    {Key::cDBReloadRudder, C(25)},
    {Key::cDBReloadSettings, C(18)},
    {Key::cDBReloadSpeed, C(11)},
    {Key::cDBReloadTillerControl, C(23)},
    {Key::cDBReloadTime, C(29)},
    {Key::cDBReloadWind, C(30)},
};

// Definitions of the shared NMEA state; in this file every access to the two members below happens
// inside GetFieldIdForNMEASentence while this mutex is held.
std::mutex FieldLookup::m_nmeaMutex;
// Packed three-byte sentence code to the field handed out for it.
std::map<int32_t, eFieldId> FieldLookup::m_nmeaFields;
// Holds the last id handed out, not the next one; starting at 0x4000 makes the first allocation
// 0x4001, the start of the sentence range.
uint16_t FieldLookup::m_nmeaFieldId = 0x4000;

std::string FieldLookup::GetStringForField(eFieldId field)
{
    // Ids above 0x2FFF give an empty string whether or not fieldIdMap has a row for them, e.g. a
    // sentence field 0x4001 from GetFieldIdForNMEASentence.
    if (field > cLastNamedField) {
        return std::string();
    }
    const auto row = fieldIdMap.find(field);
    // A missing row and an empty name both give "Unknown", so an unnamed id at or below the limit
    // is distinguishable from one above it, which gives an empty string. Field 0 has a row and
    // gives "Not Configured".
    if (row == fieldIdMap.end() || row->second.empty()) {
        return "Unknown";
    }
    return row->second;
}

// No range check here: every id is looked up, and any id without a non-empty row, e.g. 4 or 200,
// reads "Unknown".
std::string FieldLookup::GetStringForSenderId(eSenderId sender)
{
    const auto row = senderIdMap.find(sender);
    if (row == senderIdMap.end() || row->second.empty()) {
        return "Unknown";
    }
    return row->second;
}

// Splits the pair into sender and instance, then picks a label by sender. NMEA 0183 uses port
// ranges, CAN bus shows a bus address and Fastnet a node number, while every other sender gets the
// generic External/Remote/Internal split.
std::string FieldLookup::GetInstanceStringForSenderPair(unsigned short packedSender)
{
    // The high byte is the sender and the low byte the instance: 0x0D23 splits into id 13 and n
    // 35.
    const unsigned id = packedSender >> 8;
    const unsigned n = packedSender & 0xFFu;
    // For this sender, n 1–3 are ports, n 4–7 and 8–11 are the speed and speed-depth boards
    // (internal, then inputs 1–3), and n 20 is "Net". Instance 0, 12–19 and 21–255 fall through to
    // "Internal".
    if (id == eSenderNmea0183) {
        // Instances of the NMEA 0183 sender name the port the sentence came in on.
        if (n >= 1 && n <= 3) {
            return "NMEA Port " + std::to_string(n);
        }
        if (n == 4) {
            return "Speed Board:Internal";
        }
        if (n >= 5 && n <= 7) {
            // Subtracting 4 numbers the board's inputs from 1: n 5 gives "Speed Board:1" and n 7
            // gives "Speed Board:3".
            return "Speed Board:" + std::to_string(n - 4);
        }
        if (n == 8) {
            return "Speed Depth Board:Internal";
        }
        if (n >= 9 && n <= 11) {
            // n 9..11 become 1..3, e.g. n 10 gives "Speed Depth Board:2".
            return "Speed Depth Board:" + std::to_string(n - 8);
        }
        if (n == 20) {
            return "Net";
        }
        return "Internal";
    }
    // Every instance, 0 included, is shown as a raw address, so CAN bus never falls back to
    // "Internal".
    if (id == eSenderCanBus) {
        return "Address " + std::to_string(n);
    }
    // Fastnet instances are node numbers, again for every n including 0.
    if (id == eSenderFastnet) {
        return "Node " + std::to_string(n);
    }
    // Any other sender: n 1–9 are external units numbered as they stand. n 10–19 are remote units
    // numbered from 0 (n 10 gives "Remote 0", n 19 gives "Remote 9"). Instance 0 or 20 and above
    // is internal.
    if (n >= 1 && n <= 9) {
        return "External " + std::to_string(n);
    }
    if (n >= 10 && n <= 19) {
        return "Remote " + std::to_string(n - 10);
    }
    return "Internal";
}

// Linear scan of reloadMap that compares lengths first and then characters with ASCII-only
// lowercasing. Keys therefore match in any letter case, but bytes outside A–Z must match exactly.
// The first row in map order that matches wins.
eConfigId FieldLookup::GetConfigIdFromString(const std::string& key)
{
    for (const auto& row : reloadMap) {
        // The cheap length test skips most rows before any per-character work; it also means an
        // empty key can only match an empty constant.
        if (row.first.size() != key.size()) {
            continue;
        }
        bool same = true;
        // Testing same in the condition stops the loop at the first differing character.
        for (std::size_t i = 0; i < key.size() && same; ++i) {
            // Folds only ASCII A–Z and does not depend on the locale; every other byte, including
            // those above 127, compares as it is.
            const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
            same = lower(row.first[i]) == lower(key[i]);
        }
        if (same) {
            return row.second;
        }
    }
    // No row matched in any letter-case form.
    return eConfigNone;
}

// Packs the three bytes that name the sentence into one 24-bit code. Under the mutex it then
// returns the field already given to that code, or hands out the next id from the sentence range
// and records it. The mapping lasts for the life of the process because entries are never removed.
eFieldId FieldLookup::GetFieldIdForNMEASentence(const std::string& sentence)
{
    // Start character, two-letter talker, three-letter type; a proprietary
    // sentence has "P" and its maker's code instead.
    if (sentence.size() < 6) {
        return eFieldNone;
    }
    // Index 1 decides the layout. For "$GPRMC" index 1 is 'G', so bytes 3–5, "RMC", are used. For
    // a proprietary "$PABCD" bytes 2–4, "ABC", are used, so all proprietary sentences whose first
    // three maker bytes agree share one field.
    const std::size_t first = (sentence[1] == 'P') ? 2 : 3;
    // Going through uint8_t keeps bytes above 127 from sign-extending into the upper bits of the
    // code.
    const auto byteAt = [&sentence](std::size_t i) { return static_cast<int32_t>(static_cast<uint8_t>(sentence[i])); };
    // E.g. "RMC" packs to 0x52 << 16 | 0x4D << 8 | 0x43 = 0x524D43. The result never exceeds
    // 0xFFFFFF, so it fits int32_t without reaching the sign bit.
    int32_t code = (byteAt(first) << 16) | (byteAt(first + 1) << 8) | byteAt(first + 2);
    constexpr int32_t cTransducerCode = ('X' << 16) | ('D' << 8) | 'R';
    if (code == cTransducerCode) {
        // Each transducer type gets its own field: the first character of the
        // first data field.
        if (sentence.size() < 8) {
            // A text of 6 or 7 characters carrying the XDR type has no data field yet, so it gets
            // no field instead of a shared XDR one.
            return eFieldNone;
        }
        // Replaces the 'R' with the byte at index 7, the one after the comma. "$IIXDR,C,..."
        // becomes the code for 'X','D','C', so each transducer type letter gets a field of its
        // own.
        code = (code & ~0xFF) | byteAt(7);
    }

    // Lookup and insert happen under one lock, so two threads meeting a new sentence type at the
    // same time get the same id, not two.
    std::lock_guard<std::mutex> lock(m_nmeaMutex);
    const auto known = m_nmeaFields.find(code);
    if (known != m_nmeaFields.end()) {
        return known->second;
    }
    // The counter arithmetic is done in uint16_t. After 0x43FF has been handed out, the next
    // value, 0x4400, reaches the limit and restarts at 0x4001, so ids stay inside the 1023-value
    // range.
    uint16_t next = static_cast<uint16_t>(m_nmeaFieldId + 1);
    if (next >= cSentenceFieldLimit) {
        next = cFirstSentenceField;
    }
    m_nmeaFieldId = next;
    const eFieldId field = static_cast<eFieldId>(next);
    // The map grows by one entry per distinct code and is never pruned.
    m_nmeaFields[code] = field;
    return field;
}

namespace Sender {
// Takes the text by value so it can lowercase its own copy; the caller's string is untouched.
eSenderId GetSenderIdFromString(std::string text)
{
    // ASCII-only lowercasing, so the fragments, all lower case, match any capitalisation such as
    // "WIND BOARD".
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Order settles overlaps: "pilot interface" before "pilot", "epth" before
    // "peed", "source" before all but "rocessor".
    static const std::pair<const char*, unsigned> cFragments[] = {
        {"rocessor", 15},
        {"source", 20},
        {"rive", 24},
        {"pilot interface", 30},
        {"pilot", 31},
        {"astnet", 11},
        {"main interface", 14},
        {"nmea0", 12},
        {"arno", 21},
        {"n2k", 13},
        {"nmea2", 13},
        {"anbus", 13},
        {"epth", 2},
        {"peed", 1},
        {"ind", 5},
        {"nalog", 10},
        {"amping", 16},
        {"eregrix", 18},
        {"oader", 19},
        {"imestamp", 9},
        {"krb2", 17},
        {"mfd", 8},
        {"q7x0", 7},
        {"phd", 32},
        {"ata", 6},
        {"ana", 6},
        {"qxd", 22},
    };
    // The first fragment found anywhere in the text wins, so table order matters. "Speed Depth
    // Board" meets "epth" before "peed" and gives 2. "Pilot Interface Board" gives 30, while
    // "Autopilot" gives 31, and "Drive Unit" gives 24 through "rive". A text holding several names
    // takes the earliest table entry, not the earliest position in the text.
    for (const auto& fragment : cFragments) {
        if (text.find(fragment.first) != std::string::npos) {
            return static_cast<eSenderId>(fragment.second);
        }
    }
    // No fragment was found, which is always the case for an empty text.
    return eSenderNone;
}
}  // namespace Sender
