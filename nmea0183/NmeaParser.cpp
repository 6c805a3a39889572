/*
 * Turns the text of one NMEA 0183 sentence into a typed record, or into XDR measurements.
 * ParseSentenceType finds the type from the header, and the matching Parse method then fills the
 * record. Most Parse methods first zero their record, then read every field with one pattern
 * through NmeaUtility::ReadFields, and refuse the sentence unless the exact number of fields
 * converted. GGA, GLL and ZDA also pass their time text through ParseTimeField, and ZDA checks its
 * date too. ParseXDR walks the groups by index instead and appends to a list the caller owns.
 * Failures are written to the outside log through ParseError.
 */
#include "nmea0183/NmeaParser.h"

#include "core/EventLogger.h"
#include "core/OutsideLog.h"
#include "nmea0183/NmeaUtility.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

namespace {
// A time field has at most 10 characters; a longer one is cut here, which
// the time rule then refuses by its length.
constexpr std::size_t cTimeFieldCapacity = 16;
// An XDR value field longer than this ends the walk at that group.
constexpr std::size_t cMaxXdrValueLength = 8;

// The parsers' lines name no system error: whatever errno holds is stale.
template <typename... Args>
void ParseError(const char* format, Args... args)
{
    errno = 0;
    OutsideLog::Error(format, args...);
}

// True when the sentence's fields were read whole: exactly `required`
// conversions, none of them garbled. Otherwise the parser's line is logged.
bool ReadWhole(const NmeaUtility::FieldsRead& read, int required, const char* message)
{
    if (!read.malformed && read.count == required) {
        return true;
    }
    ParseError(message);
    return false;
}

// The type of the first row whose code begins `text`.
eNMEASentenceType FindType(const std::string& text)
{
    // The first matching row wins, so the order of All() matters when one code is a prefix of
    // another.
    for (const auto& row : NmeaSentenceTypes::All()) {
        if (text.compare(0, row.name.size(), row.name) == 0) {
            return row.type;
        }
    }
    return NON;
}

// Index of the first ',' or '*' at or after `from`, or `length`.
int FieldEnd(const char* sentence, int length, int from)
{
    int at = from;
    // An empty field gives back `from` itself.
    while (at < length && sentence[at] != ',' && sentence[at] != '*') {
        ++at;
    }
    return at;
}
}  // namespace

eNMEASentenceType NmeaParser::ParseSentenceType(std::string sentence)
{
    if (sentence.empty()) {
        return NON;
    }
    // substr(3) throws std::out_of_range for a text of one or two characters; the catch below
    // turns that into NON.
    try {
        // After the talker letters, else after the 'P' of a proprietary header.
        const eNMEASentenceType type = FindType(sentence.substr(3));
        if (type != NON) {
            return type;
        }
        // For "$PTCF,..." the first try looks at "CF,..." and this one at "TCF,...".
        return FindType(sentence.substr(2));
    } catch (const std::exception& failure) {
        ParseError("Exception caught in NMEA Parser %s", failure.what());
        return NON;
    }
}

std::string NmeaParser::GetSentenceStringFromType(eNMEASentenceType type)
{
    for (const auto& row : NmeaSentenceTypes::All()) {
        if (row.type == type) {
            return row.name;
        }
    }
    // A type with no row is named "NON", not left blank.
    return "NON";
}

std::vector<sentenceType_t> NmeaParser::GetSentenceTypes()
{
    return NmeaSentenceTypes::Handled();
}

bool NmeaParser::ParseTimeField(const char* text, _nmeaTIME* time)
{
    // The length is capped at the buffer size, so a longer text counts as 16 and falls to the
    // format error.
    const int length = static_cast<int>(strnlen(text, cTimeFieldCapacity));
    NmeaUtility::FieldsRead read{0, false};
    int needed = 0;
    // "hhmmss" needs three numbers; 8 to 10 characters need a fraction after the dot as a fourth.
    // A length of 7, such as "123519.", is refused.
    if (length == 6) {
        needed = 3;
        read = NmeaUtility::ReadFields(text, length, "%2d%2d%2d", &time->hour, &time->minute, &time->second);
    } else if (length >= 8 && length <= 10) {
        needed = 4;
        read = NmeaUtility::ReadFields(text, length, "%2d%2d%2d.%d", &time->hour, &time->minute,
                                            &time->second, &time->hundredths);
    } else {
        ParseError("Nmea: Parse time error (format error)!");
        return false;
    }
    // Only the format branch logs here; a count or range failure returns false quietly and leaves
    // logging to the caller.
    return !read.malformed && read.count == needed && NmeaTime::IsValidTimeOfDay(*time);
}

bool NmeaParser::ParseGGA(const char* sentence, int length, NmeaGGA* record)
{
    // Zeroing first means a rejected sentence leaves no values from an earlier sentence in the
    // record.
    NmeaSentence::ZeroGGA(record);
    char time[cTimeFieldCapacity] = {};
    const auto read = NmeaUtility::ReadFields(
        sentence, length, "$??GGA,%s,%f,%C,%f,%C,%d,%d,%f,%f,%C,%f,%C,%f,%d*", NmeaText(time), &record->latitude,
        &record->latitudeHemisphere, &record->longitude, &record->longitudeHemisphere, &record->fixQuality,
        &record->satellites, &record->horizontalDilution, &record->altitude, &record->altitudeUnit,
        &record->geoidSeparation, &record->separationUnit, &record->differentialAge, &record->differentialStation);
    // All 14 fields must convert; the time is taken as text and checked only after this.
    if (read.malformed || read.count != 14) {
        ParseError("NMEA: GPGGA parse error! Found %d fields", read.count);
        return false;
    }
    return ParseTimeField(time, &record->time);
}

bool NmeaParser::ParseGLL(const char* sentence, int length, NmeaGLL* record)
{
    NmeaSentence::ZeroGLL(record);
    char time[cTimeFieldCapacity] = {};
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??GLL,%f,%C,%f,%C,%s,%C,%C*", &record->latitude,
                                              &record->latitudeHemisphere, &record->longitude,
                                              &record->longitudeHemisphere, NmeaText(time), &record->status,
                                              &record->mode);
    if (read.malformed) {
        ParseError("NMEA: GPGLL parse error!");
        return false;
    }
    // With four fields the time is never parsed and stays zero.
    if (read.count == 4) {
        // An old-style GLL: position only.
        record->status = 'A';
        record->mode = 'A';
        return true;
    }
    // Six fields have no mode and keep the zeroed mode; seven carry one. Five, with a time but no
    // status, are refused.
    if (read.count != 6 && read.count != 7) {
        ParseError("NMEA: GPGLL parse error!");
        return false;
    }
    if (!ParseTimeField(time, &record->time)) {
        ParseError("NMEA: GLL time parse error!");
        return false;
    }
    return true;
}

bool NmeaParser::ParseVTG(const char* sentence, int length, NmeaVTG* record)
{
    NmeaSentence::ZeroVTG(record);
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??VTG,%f,%C,%f,%C,%f,%C,%f,%C*",
                                              &record->courseTrue, &record->trueLetter, &record->courseMagnetic,
                                              &record->magneticLetter, &record->speedKnots, &record->knotsLetter,
                                              &record->speedKmh, &record->kmhLetter);
    if (!ReadWhole(read, 8, "NMEA: GPVTG parse error!")) {
        return false;
    }
    // The four unit letters must match as well; a mismatch returns false without a log line.
    return record->trueLetter == 'T' && record->magneticLetter == 'M' && record->knotsLetter == 'N' &&
           record->kmhLetter == 'K';
}

bool NmeaParser::ParseVHW(const char* sentence, int length, NmeaVHW* record)
{
    NmeaSentence::ZeroVHW(record);
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??VHW,%f,%c,%f,%c,%f,%c,%f,%c*", &record->headingTrue,
                                              &record->trueLetter, &record->headingMagnetic, &record->magneticLetter,
                                              &record->speedKnots, &record->knotsLetter, &record->speedKmh,
                                              &record->kmhLetter);
    // Unlike VTG, the unit letters are taken as read.
    return ReadWhole(read, 8, "NMEA: VHW parse error!");
}

bool NmeaParser::ParseHDG(const char* sentence, int length, NmeaHDG* record)
{
    NmeaSentence::ZeroHDG(record);
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??HDG,%f,%f,%c,%f,%c*", &record->heading,
                                              &record->deviation, &record->deviationDirection, &record->variation,
                                              &record->variationDirection);
    return ReadWhole(read, 5, "NMEA: HDG parse error!");
}

bool NmeaParser::ParseHDM(const char* sentence, int length, NmeaHDM* record)
{
    NmeaSentence::ZeroHDM(record);
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??HDM,%f,%C*", &record->heading, &record->reference);
    return ReadWhole(read, 2, "NMEA: HDM parse error!");
}

bool NmeaParser::ParseHDT(const char* sentence, int length, NmeaHDT* record)
{
    NmeaSentence::ZeroHDT(record);
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??HDT,%f,%C*", &record->heading, &record->reference);
    return ReadWhole(read, 2, "NMEA: HDT parse error!");
}

bool NmeaParser::ParseROT(const char* sentence, int length, NmeaROT* record)
{
    NmeaSentence::ZeroROT(record);
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??ROT,%f,%c*", &record->rateDegreesPerMinute,
                                              &record->status);
    return ReadWhole(read, 2, "NMEA: ROT parse error!");
}

bool NmeaParser::ParseTCF(const char* sentence, int length, NmeaTCF* record)
{
    NmeaSentence::ZeroTCF(record);
    const auto read = NmeaUtility::ReadFields(sentence, length, "$?TCF,%f,%c,%f,%f,%f,%f*", &record->value1,
                                              &record->letter2, &record->heelAngle, &record->pitchAngle,
                                              &record->heelRate, &record->pitchRate);
    return ReadWhole(read, 6, "NMEA: TCF parse error!");
}

bool NmeaParser::ParseVWR(const char* sentence, int length, NmeaVWR* record)
{
    NmeaSentence::ZeroVWR(record);
    // One pattern reads both VWR and VWT, and the record does not say which it was.
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??VW?,%f,%c,%f,%c,%f,%c,%f,%c*", &record->windAngle,
                                              &record->side, &record->speedKnots, &record->knotsLetter,
                                              &record->speedMs, &record->msLetter, &record->speedKmh,
                                              &record->kmhLetter);
    return ReadWhole(read, 8, "NMEA: VWR/VWT parse error!");
}

bool NmeaParser::ParseZDA(const char* sentence, int length, NmeaZDA* record)
{
    NmeaSentence::ZeroZDA(record);
    char time[cTimeFieldCapacity] = {};
    int day = 0;
    int month = 0;
    int year = 0;
    const auto read = NmeaUtility::ReadFields(sentence, length, "$??ZDA,%s,%d,%d,%d,%d,%d*", NmeaText(time), &day,
                                              &month, &year, &record->zoneHours, &record->zoneMinutes);
    // The six fields are time, day, month, year and zone hours and minutes.
    if (read.malformed || read.count != 6) {
        ParseError("NMEA: ZDA Sentence parse error! Found %d fields", read.count);
        return false;
    }
    if (!ParseTimeField(time, &record->time)) {
        ParseError("NMEA: ZDA time parse error!");
        return false;
    }
    // Summed wide: three fields near the 32-bit limits must not wrap.
    if (static_cast<long long>(day) + month + year < 1) {
        // An all-zero date, or one whose fields sum below one, is refused without a log line; the
        // record keeps the parsed time with a zero date.
        return false;
    }
    // The date goes into the record only after the time and the sum check pass.
    record->time.day = day;
    record->time.month = month;
    record->time.year = year;
    // A date out of range is refused rather than carried into the next month
    // or year.
    if (!NmeaTime::IsValid(record->time)) {
        ParseError("NMEA: ZDA time parse error!");
        return false;
    }
    return true;
}

bool NmeaParser::ParseXDR(const char* sentence, int length, std::list<NmeaXDR>& measurements)
{
    // The list is not cleared on any path: measurements from earlier calls stay, and the result
    // also counts them.
    if (sentence == nullptr || length < 6 || std::memcmp(sentence + 3, "XDR", 3) != 0) {
        return !measurements.empty();
    }
    // Groups of type, value, units and name; every index is tested against the
    // length before it is read.
    int at = 7;
    // The walk goes on only while a type letter is followed by a comma.
    while (at + 1 < length && sentence[at + 1] == ',') {
        const char type = sentence[at];
        const int valueStart = at + 2;
        const int valueEnd = FieldEnd(sentence, length, valueStart);
        if (valueEnd - valueStart > static_cast<int>(cMaxXdrValueLength)) {
            break;
        }
        // The units follow the value's comma; a '*' there starts the checksum.
        if (valueEnd >= length || sentence[valueEnd] != ',') {
            break;
        }
        // One units character, its comma, then the name.
        const int unitsAt = valueEnd + 1;
        // The units character and the comma after it are taken by position, not by search.
        const int nameStart = unitsAt + 2;
        // nameStart equal to length is allowed and gives an empty name.
        if (nameStart > length) {
            break;
        }
        const int nameEnd = FieldEnd(sentence, length, nameStart);
        // An oversized name ends the walk, but the groups already read are kept.
        if (nameEnd - nameStart > static_cast<int>(NmeaXDR::cMaxNameLength)) {
            break;
        }
        const double value = NmeaUtility::nmea_atof(sentence + valueStart, valueEnd - valueStart);
        // A value that reads as NaN drops only its own group, and the walk moves on.
        if (!std::isnan(value)) {
            measurements.push_back(NmeaXDR{type, value, sentence[unitsAt],
                                           std::string(sentence + nameStart, sentence + nameEnd)});
        }
        // The next group starts just past the name's delimiter; if that was the '*', the checksum
        // digits fail the loop test.
        at = nameEnd + 1;
    }
    return !measurements.empty();
}
