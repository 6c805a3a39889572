// Display text of values: the format of each field (units, widths, decimals,
// state texts, times and coordinates) for the diagnostics pages and the
// damping filters' strings.
#include "core/DataElement.h"

#include "core/LogStatus.h"
#include "core/TimeUtility.h"
#include "core/ValueTextHooks.h"
#include "core/ePilotMode.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <iomanip>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace {
// One display style per case in DataElement::ToString; Default covers every field absent from the
// table.
enum class Format {
    Default,
    Knots,
    KnotsNoWidth,
    KnotsOneDecimal,
    MetresPerSecond,
    MetresPerSecondNoWidth,
    KilometresPerHour,
    Frequency,
    TrueBearing,
    MagneticBearing,
    Angle,
    RawWindAngle,
    AngleOneDecimal,
    Variation,
    RateOfTurn,
    GyroRate,
    TemperatureC,
    TemperatureF,
    BoardTemperature,
    Barometer,
    BarometerMillibars,
    Acceleration,
    PhaseVoltage,
    AnalogueVoltage,
    LoopCurrent,
    Current,
    Power,
    PlainWidth7,
    Plain,
    Percent,
    Datum,
    DepthFeet,
    DepthFathoms,
    WaypointDistance,
    LogDistance,
    CrossTrackError,
    TimeDifference,
    Integer,
    Magnitude,
    AnalogueCount,
    Metres,
    Hours,
    TimeOfDay,
    DateFromDays,
    RaceTimer,
    Uptime,
    LoaderVersion,
    RowsLogged,
    EngageStatus,
    DriveUnitStatus,
    LoggingStatus,
    CommissioningStatus,
    PilotMode,
    DisplayHeartbeat,
    ControllerConfigured,
    FastnetAlarm,
    DateAndTime,
    SystemDate,
    Latitude,
    Longitude,
    NmeaLatitude,
    NmeaLongitude,
};

// A run of identifiers, both ends included.
struct FieldRange {
    // Both bounds inclusive; first greater than last adds no field.
    uint16_t first;
    uint16_t last;
};

struct FormatRow {
    Format format;
    std::initializer_list<FieldRange> fields;
};

// A range that holds a single field.
FieldRange One(uint16_t field)
{
    return {field, field};
}

using FormatTable = std::unordered_map<uint16_t, Format>;

// Expands every row's ranges into one map entry per field. emplace keeps the first entry for a
// key, so if a field were listed in two rows, the earlier row would win.
FormatTable BuildFormatTable()
{
    const FormatRow rows[] = {
        {Format::Knots,
         {One(0x0103), One(0x0202), One(0x0302), One(0x0306), One(0x1200), One(0x1202), One(0x1205), One(0x1300),
          One(0x1320), One(0x1330), One(0x1341), One(0x1350), One(0x1353), One(0x1357), One(0x1359), One(0x1371),
          One(0x1373), One(0x1375), One(0x1558), One(0x1A49), One(0x2611), One(0x2621), One(0x2631), One(0x2641),
          One(0x2712), One(0x2722), One(0x2732), One(0x2742)}},
        {Format::KnotsNoWidth, {One(0x1315)}},
        {Format::KnotsOneDecimal, {One(0x1232)}},
        {Format::MetresPerSecond,
         {One(0x0304), One(0x1201), One(0x1203), One(0x1233), One(0x1301), One(0x1321), One(0x1331), One(0x1351)}},
        {Format::MetresPerSecondNoWidth, {One(0x1316)}},
        {Format::KilometresPerHour, {One(0x0205)}},
        {Format::Frequency, {One(0x0204), One(0x0305), One(0x2612), One(0x2622), One(0x2632), One(0x2642)}},
        {Format::TrueBearing,
         {One(0x0104), One(0x0123), One(0x012B), One(0x012F), One(0x0131), One(0x0500), One(0x0504), One(0x0510),
          One(0x1115), One(0x1119), One(0x1123), One(0x1171), One(0x1174), One(0x1230), One(0x1325), One(0x1327),
          One(0x1328), One(0x1335), One(0x1500), One(0x1520), One(0x2013), One(0x2023), One(0x2033), One(0x2043),
          One(0x2511), One(0x2521), One(0x2531), One(0x2541)}},
        {Format::MagneticBearing,
         {One(0x0105), One(0x0124), One(0x012C), One(0x0130), One(0x0132), One(0x0501), One(0x0505), One(0x0511),
          One(0x1116), One(0x111A), One(0x1172), One(0x1175), One(0x1231), One(0x1324), One(0x1334), One(0x1501),
          One(0x1521), One(0x2014), One(0x2024), One(0x2034), One(0x2044), One(0x2512), One(0x2522), One(0x2532),
          One(0x2542)}},
        {Format::Angle,
         {One(0x1302), One(0x1303), One(0x1322), One(0x1332), One(0x1340), One(0x1347), One(0x1348), One(0x1352),
          One(0x1354), One(0x1355), One(0x1356), One(0x1358), One(0x1372), One(0x1374), One(0x1A15), One(0x1A16),
          One(0x1A17), One(0x1A60), One(0x2711), One(0x2721), One(0x2731), One(0x2741)}},
        {Format::RawWindAngle, {One(0x0303), One(0x0307)}},
        {Format::AngleOneDecimal,
         {One(0x0710), One(0x0711), One(0x0712), One(0x0721), One(0x0722), One(0x0744), One(0x0745), One(0x1559),
          One(0x1A10)}},
        {Format::Variation, {One(0x0502), One(0x1502)}},
        {Format::RateOfTurn, {One(0x0520), One(0x1A42), One(0x1A43), One(0x1A47), One(0x1A48)}},
        {Format::GyroRate, {{0x0763, 0x0768}}},
        {Format::TemperatureC,
         {One(0x0210), One(0x0700), One(0x0702), One(0x0754), One(0x1700), One(0x1702), One(0x1704), One(0x1705)}},
        {Format::TemperatureF, {One(0x0701), One(0x0703), One(0x1701), One(0x1703)}},
        {Format::BoardTemperature, {One(0x0730), One(0x0731), One(0x1B22)}},
        {Format::Barometer, {One(0x0720)}},
        {Format::BarometerMillibars, {One(0x1720), One(0x1722)}},
        {Format::Acceleration, {{0x0750, 0x0753}}},
        {Format::PhaseVoltage, {{0x0320, 0x0323}, One(0x0334), One(0x0335), One(0x1836), One(0x1B20)}},
        {Format::AnalogueVoltage, {{0x1811, 0x1814}, {0x1831, 0x1834}}},
        {Format::LoopCurrent, {One(0x1835)}},
        {Format::Current, {One(0x1837), One(0x1B21), One(0x1B23), One(0x1B24)}},
        {Format::Power, {One(0x1838)}},
        {Format::PlainWidth7,
         {{0x0981, 0x0988}, {0x1801, 0x1807}, {0x1821, 0x1824}, {0x1826, 0x182A}, One(0x197F), One(0x1A00),
          One(0x1A30), One(0x1A31)}},
        {Format::Plain, {One(0x1343), One(0x1345), One(0x1555)}},
        {Format::Percent, {One(0x1204), One(0x1342), One(0x1344), One(0x1370), One(0x1553)}},
        {Format::Datum, {One(0x0404)}},
        {Format::DepthFeet, {One(0x0402), One(0x1402)}},
        {Format::DepthFathoms, {One(0x0403), One(0x1403)}},
        {Format::WaypointDistance, {One(0x0122), One(0x012A), One(0x1170), One(0x1173)}},
        {Format::LogDistance, {One(0x1212), One(0x1213), One(0x1222), One(0x1223)}},
        {Format::CrossTrackError, {One(0x0120)}},
        {Format::TimeDifference, {One(0x1148), One(0x1149), One(0x1150), One(0x1176)}},
        {Format::Integer,
         {One(0x0112), One(0x0113), One(0x0200), One(0x0201), One(0x0300), One(0x0301), One(0x0336), {0x0410, 0x0412},
          {0x0740, 0x0742}, {0x0760, 0x0762}, One(0x1206), One(0x1317), One(0x1A41), {0x5100, 0x5109},
          {0x5110, 0x5117}, One(0x5130)}},
        {Format::Magnitude,
         {One(0x0211), One(0x0212), {0x0330, 0x0333}, One(0x0746), {0x0801, 0x0804}, One(0x0806), One(0x0807),
          One(0x0811)}},
        {Format::AnalogueCount, {One(0x0805)}},
        {Format::Metres, {One(0x0142), One(0x1122), One(0x1210), One(0x1211), One(0x1220), One(0x1221), One(0x1235)}},
        {Format::Hours, {One(0x114A)}},
        {Format::TimeOfDay, {One(0x0127), One(0x1117), One(0x1147)}},
        {Format::DateFromDays, {One(0x0133)}},
        {Format::RaceTimer, {One(0x1160)}},
        {Format::Uptime, {One(0x5120)}},
        {Format::LoaderVersion, {One(0x5132)}},
        {Format::RowsLogged, {{0x5201, 0x5203}}},
        {Format::EngageStatus, {One(0x1A14)}},
        {Format::DriveUnitStatus, {One(0x1A1A)}},
        {Format::LoggingStatus, {One(0x1A20)}},
        {Format::CommissioningStatus, {One(0x1A40)}},
        {Format::PilotMode, {One(0x1A50)}},
        {Format::DisplayHeartbeat, {One(0x1A51)}},
        {Format::ControllerConfigured, {One(0x1B00)}},
        {Format::FastnetAlarm, {One(0x14FF)}},
        {Format::DateAndTime, {{0x1140, 0x1143}, One(0x1145), One(0x1146)}},
        {Format::SystemDate, {One(0x1144)}},
        {Format::Latitude,
         {One(0x0100), One(0x012D), One(0x0140), One(0x1100), One(0x1102), One(0x1120), One(0x2011), One(0x2021),
          One(0x2031), One(0x2041)}},
        {Format::Longitude,
         {One(0x0101), One(0x012E), One(0x0141), One(0x1101), One(0x1103), One(0x1121), One(0x2012), One(0x2022),
          One(0x2032), One(0x2042)}},
        {Format::NmeaLatitude, {One(0x0110)}},
        {Format::NmeaLongitude, {One(0x0111)}},
    };
    FormatTable table;
    for (const auto& row : rows) {
        for (const auto& range : row.fields) {
            // The counter is unsigned rather than uint16_t, so a range ending at 0xFFFF still ends
            // instead of wrapping back to 0.
            for (unsigned field = range.first; field <= range.last; ++field) {
                table.emplace(static_cast<uint16_t>(field), row.format);
            }
        }
    }
    return table;
}

Format FormatOf(eFieldId field)
{
    // Function-local static: the table is built once on first use, and C++11 makes that
    // initialisation safe when several threads make the first call at once.
    static const FormatTable table = BuildFormatTable();
    const auto row = table.find(field);
    // Unlisted fields fall to Default, which ToString shows through PlainNumber.
    return row == table.end() ? Format::Default : row->second;
}

// Spaces pads on the left with blanks; Zeros pads on the left with zeros; ZerosAfterSign uses
// std::internal, so the zeros go between the sign and the digits (-3.2 at width 5 gives "-03.2").
enum class Fill { Spaces, Zeros, ZerosAfterSign };

// One number in fixed notation. Values strictly inside (-clamp, clamp) are
// written as 0 so that no "-0.00" appears; a clamp of 0 keeps the value.
struct NumberStyle {
    double clamp;
    int width;  // 0: no padding
    Fill fill;
    // Digits after the point, applied through std::fixed.
    int decimals;
    // Appended directly after the number, with no space unless the string has one.
    const char* unit;
};

// setw affects only the next insertion, so just the number is padded and the unit is never counted
// in the width: 3.456 as Knots (width 7, 2 decimals) gives "   3.46 kt".
void WriteNumber(std::ostream& text, double value, const NumberStyle& style)
{
    // With clamp 0.01, -0.004 becomes 0 and prints as "0.00".
    if (style.clamp > 0 && value > -style.clamp && value < style.clamp) {
        value = 0.0;
    }
    text << std::fixed << std::setprecision(style.decimals);
    if (style.width > 0) {
        text << std::setw(style.width);
        if (style.fill == Fill::Spaces) {
            text << std::setfill(' ') << std::right;
        } else if (style.fill == Fill::Zeros) {
            text << std::setfill('0') << std::right;
        } else {
            text << std::setfill('0') << std::internal;
        }
    }
    text << value << style.unit;
}

std::string Number(double value, const NumberStyle& style)
{
    // A fresh stream for each call, so the fixed, precision and fill settings never carry over
    // from one value to the next.
    std::ostringstream text;
    WriteNumber(text, value, style);
    return text.str();
}

std::string TwoDigits(long long value)
{
    char text[32];
    // Pads to at least two digits but never truncates: 5 gives "05", 123 stays "123".
    std::snprintf(text, sizeof text, "%02lld", value);
    return text;
}

// Whole seconds of a float time stamp; false for values no time stamp can
// hold (NaN, infinities, beyond 64 bits), which are shown as "n/a".
bool WholeSeconds(double value, int64_t& seconds)
{
    // Written as a negated range test so NaN also fails; 9.2e18 lies below the int64 maximum
    // (about 9.22e18), so the cast that follows is defined.
    if (!(value > -9.2e18 && value < 9.2e18)) {
        return false;
    }
    // Truncates toward zero: 12.9 gives 12 and -12.9 gives -12.
    seconds = static_cast<int64_t>(value);
    return true;
}

std::string DateText(double value, const char* pattern)
{
    int64_t seconds = 0;
    if (!WholeSeconds(value, seconds)) {
        return "n/a";
    }
    // The pattern is handed on unchanged to TimeUtility.
    return TimeUtility::GetDateString(seconds, pattern);
}

std::string DateFromDayCount(int days)
{
    struct tm* date = nullptr;
    // The day count is cut to 16 bits, so values outside 0 to 65535 wrap (65536 becomes 0).
    TimeUtility::ConvertDaysSinceEpoch(static_cast<uint16_t>(days), 0, &date);
    if (date == nullptr) {
        // A failed conversion gives an empty string, not "n/a".
        return std::string();
    }
    // Copied at once: the conversion hands back storage shared by the process.
    const int day = date->tm_mday;
    const int month = date->tm_mon + 1;
    const int year = date->tm_year + 1900;
    char text[48];
    // The day has two digits, the month has no padding and the year has four digits.
    std::snprintf(text, sizeof text, "%02d/%d/%04d", day, month, year);
    return text;
}

// abs() of INT_MIN does not fit an int.
long long Magnitude(int value)
{
    return std::llabs(static_cast<long long>(value));
}

// One nautical mile is 1852 metres.
constexpr double cMetresToNauticalMiles = 0.000539956803;
// Exact value compared in DepthText; an element holding it shows "----".
constexpr double cNoDepth = -1000000000.0;

// Fields without a format of their own, and values whose formatter is not installed.
std::string PlainNumber(double value)
{
    // Width 10, four decimals, with values inside plus or minus 0.0001 shown as zero: 1.5 gives "
    // 1.5000".
    return Number(value, {0.0001, 10, Fill::Spaces, 4, ""});
}

std::string CoordinateText(ValueTextHooks::CoordinateText format, double value, bool latitude)
{
    // An empty hook falls back to a plain number; the flag tells the hook whether the value is a
    // latitude or a longitude.
    return format ? format(value, latitude) : PlainNumber(value);
}

std::string DepthText(double value, const char* unit)
{
    // NaN reaches this point only because ToString lets depth formats past its NaN check, so an
    // unset or infinite depth shows "----" rather than "n/a".
    if (value == cNoDepth || !std::isfinite(value)) {
        return "----";
    }
    // For example, 12.345 with "Ft" gives "12.35Ft"; the width of 4 zero-pads only values shorter
    // than "0.00".
    return Number(value, {0.01, 4, Fill::Zeros, 2, unit});
}
}  // namespace

// Reads the value as a float and picks the field's format. The first switch writes every
// float-based format and returns. The formats it does not handle break out to the second switch,
// which reads the rounded integer and, for a few formats, still uses the float. MetaDataElement
// and RawDataElement override this method, so only numeric elements arrive here.
std::string DataElement::ToString() const
{
    const double v = GetFloatData();
    const Format format = FormatOf(m_fieldId);
    // An unset value is no number, in any format; depths keep their own mark.
    if (std::isnan(v) && format != Format::DepthFeet && format != Format::DepthFathoms) {
        return "n/a";
    }
    switch (format) {
    case Format::Default:
        return PlainNumber(v);
    case Format::Knots:
        return Number(v, {0.01, 7, Fill::Spaces, 2, " kt"});
    case Format::KnotsNoWidth:
        return Number(v, {0.01, 0, Fill::Spaces, 2, " kt"});
    case Format::KnotsOneDecimal:
        return Number(v, {0.1, 5, Fill::Spaces, 1, " kt"});
    case Format::MetresPerSecond:
        return Number(v, {0.01, 7, Fill::Spaces, 2, " m/s"});
    case Format::MetresPerSecondNoWidth:
        return Number(v, {0.01, 0, Fill::Spaces, 2, " m/s"});
    case Format::KilometresPerHour:
        return Number(v, {0.01, 7, Fill::Spaces, 2, " kph"});
    case Format::Frequency:
        return Number(v, {0.1, 0, Fill::Spaces, 1, " Hz"});
    case Format::TrueBearing:
        return Number(v, {0.01, 6, Fill::Zeros, 2, "&deg;T"});
    case Format::MagneticBearing:
        return Number(v, {0.01, 6, Fill::Zeros, 2, "&deg;M"});
    case Format::Angle:
        return Number(v, {0.01, 0, Fill::Spaces, 2, "&deg;"});
    case Format::RawWindAngle:
        // 0x7FFF is the sensor's "no angle".
        if (GetIntegerData() == 32767) {
            return "n/a";
        }
        return Number(v, {0.01, 0, Fill::Spaces, 2, "&deg;"});
    case Format::AngleOneDecimal:
        return Number(v, {0.1, 0, Fill::Spaces, 1, "&deg;"});
    case Format::Variation:
        // Shows the magnitude with a hemisphere letter and no clamping: -3.5 gives "03.50&deg;W",
        // and 0 gives an "E" suffix.
        return Number(std::fabs(v), {0.0, 5, Fill::Zeros, 2, "&deg;"}) + (v < 0 ? "W" : "E");
    case Format::RateOfTurn:
        return Number(v, {0.01, 0, Fill::Spaces, 2, "&deg;/s"});
    case Format::GyroRate:
        return Number(v, {0.1, 0, Fill::Spaces, 1, "&deg;/s"});
    case Format::TemperatureC:
        return Number(v, {0.1, 4, Fill::ZerosAfterSign, 1, "&deg;C"});
    case Format::TemperatureF:
        return Number(v, {0.1, 5, Fill::ZerosAfterSign, 1, "&deg;F"});
    case Format::BoardTemperature:
        return Number(v, {0.1, 0, Fill::Spaces, 1, "&deg;C"});
    case Format::Barometer:
        // Stored in bar.
        return Number(v * 1000.0, {0.1, 6, Fill::Spaces, 1, " mb"});
    case Format::BarometerMillibars:
        return Number(v, {0.1, 6, Fill::Spaces, 1, " mb"});
    case Format::Acceleration:
        return Number(v, {0.1, 0, Fill::Spaces, 2, "g"});
    case Format::PhaseVoltage:
        // The sign is dropped, so -230.4 shows as "230.4V".
        return Number(std::fabs(v), {0.0, 0, Fill::Spaces, 1, "V"});
    case Format::AnalogueVoltage:
        return Number(v, {0.01, 7, Fill::Spaces, 2, "V"});
    case Format::LoopCurrent:
        return Number(v, {0.01, 7, Fill::Spaces, 2, "mA"});
    case Format::Current:
        return Number(std::fabs(v), {0.0, 0, Fill::Spaces, 1, "A"});
    case Format::Power:
        return Number(std::fabs(v), {0.0, 0, Fill::Spaces, 1, "W"});
    case Format::PlainWidth7:
        return Number(v, {0.01, 7, Fill::Spaces, 2, ""});
    case Format::Plain:
        return Number(v, {0.01, 0, Fill::Spaces, 2, ""});
    case Format::Percent:
        return Number(v, {0.01, 0, Fill::Spaces, 2, "%"});
    case Format::Datum:
        return Number(v, {0.01, 7, Fill::Spaces, 2, " m"});
    case Format::DepthFeet:
        return DepthText(v, "Ft");
    case Format::DepthFathoms:
        return DepthText(v, "Fthm");
    case Format::WaypointDistance:
        // Metres up to 2 nautical miles, nautical miles beyond.
        if (v > 3704.0) {
            return Number(v * cMetresToNauticalMiles, {0.01, 0, Fill::Spaces, 2, " nm"});
        }
        return Number(v, {0.01, 0, Fill::Spaces, 2, " m"});
    case Format::LogDistance:
        return Number(v, {0.001, 0, Fill::Spaces, 2, " nm"});
    case Format::CrossTrackError: {
        // Converts metres to nautical miles and writes the magnitude with R for negative and L
        // otherwise: -926 m is -0.5 nm and shows as "   0.50R".
        const double x = v * cMetresToNauticalMiles;
        return Number(std::fabs(x), {0.0, 7, Fill::Spaces, 2, ""}) + (x < 0 ? "R" : "L");
    }
    case Format::TimeDifference:
        // The limits are strict: 5400 s gives "1.500 hours", 90 s gives "1.500 mins", and exactly
        // 3600 s gives "60.000 mins".
        if (std::fabs(v) > 3600.0) {
            return Number(v / 3600.0, {0.001, 0, Fill::Spaces, 3, " hours"});
        }
        if (std::fabs(v) > 60.0) {
            return Number(v / 60.0, {0.001, 0, Fill::Spaces, 3, " mins"});
        }
        return Number(v, {0.001, 0, Fill::Spaces, 3, " secs"});
    // The formats that remain need the integer value and are handled by the second switch.
    default:
        break;
    }

    // For angle and float elements this is the float value rounded to an int, and INT32_MIN if the
    // value is out of range.
    const int n = GetIntegerData();
    switch (format) {
    case Format::Integer:
        return std::to_string(n);
    case Format::Magnitude:
        // Through Magnitude, so INT_MIN does not overflow.
        return std::to_string(Magnitude(n));
    case Format::AnalogueCount:
        return std::to_string(Magnitude(n)) + " (0-1023)";
    case Format::Metres:
        return std::to_string(n) + " m";
    case Format::Hours:
        return std::to_string(n) + " hr";
    case Format::TimeOfDay:
        return TimeUtility::GetTimeString(n);
    case Format::DateFromDays:
        return DateFromDayCount(n);
    case Format::RaceTimer: {
        // Bytes [hours][minutes][seconds]: each byte on its own, since the
        // shifted value modulo 60 would mix the hours into the minutes.
        const uint32_t t = static_cast<uint32_t>(n) & 0xFFFFFF;
        // For example, 0x01020A gives hours 1, minutes 2 and seconds 10, written as "010210" with
        // no separators; only the minute and second bytes are reduced modulo 60.
        return TwoDigits(t >> 16) + TwoDigits(((t >> 8) & 0xFF) % 60) + TwoDigits((t & 0xFF) % 60);
    }
    case Format::Uptime:
        // For example, 90061 s is 1 day, 1 hour, 1 minute and 1 second: "1d 01:01:01".
        return std::to_string(n / 86400) + "d " + TwoDigits((n % 86400) / 3600) + ":" + TwoDigits((n % 3600) / 60) +
               ":" + TwoDigits(n % 60);
    case Format::LoaderVersion:
        // Otherwise the high byte is the major number and the low byte is a two-digit minor
        // number: 0x0203 gives "Ldr Ver: 2.03".
        if (n == 0xFFFF) {
            return "No Ldr Info";
        }
        return "Ldr Ver: " + std::to_string(n >> 8) + "." + TwoDigits(n & 0xFF);
    case Format::RowsLogged:
        // Zero or a negative count both show "Log Closed".
        return n > 0 ? "Rows Logged: " + std::to_string(n) : std::string("Log Closed");
    case Format::EngageStatus:
        return n != 0 ? "AUTO" : "STBY";
    case Format::DriveUnitStatus:
        // 2 gives OK, 1 gives COMMISSION, and any other value gives OFF.
        return n == 2 ? "OK" : (n == 1 ? "COMMISSION" : "OFF");
    case Format::LoggingStatus:
        return LogStatusText(n);
    case Format::CommissioningStatus:
        return n == 1 ? "OK" : "Not Done";
    case Format::PilotMode:
        return Pilot::GetStringForPilotMode(static_cast<ePilotMode>(n));
    case Format::DisplayHeartbeat:
        return n == 0 ? "No Heartbeat" : "Heartbeat Detected";
    case Format::ControllerConfigured:
        return n == 1 ? "OK" : "Not Configured";
    case Format::FastnetAlarm:
        // The test uses the float value but prints the rounded integer, so a float of 0.4 passes
        // the test and prints "0".
        return v > 0 ? std::to_string(n) : std::string("No Alarm");
    case Format::DateAndTime:
        // Values that no 64-bit second count can hold show "n/a" through DateText.
        return DateText(v, "%H:%M:%S %e %b %Y");
    case Format::SystemDate:
        return DateText(v, "%Y-%m-%d");
    case Format::Latitude:
        // The hooks may be empty, in which case PlainNumber is used.
        return CoordinateText(ValueTextHooks::GetDegreesText(), v, true);
    case Format::Longitude:
        return CoordinateText(ValueTextHooks::GetDegreesText(), v, false);
    case Format::NmeaLatitude:
        return CoordinateText(ValueTextHooks::GetNmeaText(), v, true);
    case Format::NmeaLongitude:
        return CoordinateText(ValueTextHooks::GetNmeaText(), v, false);
    default:
        return PlainNumber(v);
    }
}

std::string MetaDataElement::ToString() const
{
    return m_value;
}

std::string DataElement::ToString(unsigned short packedSender) const
{
    // Widened to unsigned for the channel range test.
    const unsigned field = m_fieldId;
    // An unset channel value (and a text) takes the element's own text.
    if (field < 0x7000 || field > 0x7FFF || std::isnan(GetFloatData())) {
        return ToString();
    }
    // Sender 0x30 sends its channels as plain numbers.
    if ((packedSender >> 8) == 0x30) {
        double value = GetFloatData();
        // The same near-zero clamp as PlainNumber uses.
        if (value > -0.0001 && value < 0.0001) {
            value = 0.0;
        }
        std::ostringstream text;
        // No std::fixed, so precision 4 means four significant digits in a width of 10: 123.456
        // gives "     123.5".
        text << std::setprecision(4) << std::setw(10) << value;
        return text.str();
    }
    const ValueTextHooks::ChannelText channelText = ValueTextHooks::GetChannelText();
    if (!channelText) {
        return ToString();
    }
    // The hook receives the channel index counted from 0x7000 (0x7005 gives 5), the sending node's
    // low byte, and the rounded integer value.
    return channelText(static_cast<int>(field - 0x7000), static_cast<unsigned char>(packedSender & 0xFF),
                       GetIntegerData());
}
