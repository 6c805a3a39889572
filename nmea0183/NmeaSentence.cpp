/*
 * Resets each parsed record to the values that stand for "not in the sentence", and each parser
 * calls the matching reset before reading fields. Numbers whose absence must be visible become
 * NaN; letters take fixed defaults. GGA alone starts from the current clock time, while GLL and
 * ZDA start from an all-zero time.
 */
#include "nmea0183/NmeaSentence.h"

#include <limits>

namespace {
// A quiet NaN fails every comparison, so a reset reading cannot pass a range check as if it were
// 0.
constexpr double cAbsent = std::numeric_limits<double>::quiet_NaN();
}

void NmeaSentence::ZeroGGA(NmeaGGA* record)
{
    // Unlike the other resets, a GGA without a time field keeps the moment it was parsed.
    NmeaTime::NmeaTimeNow(&record->time);
    record->latitude = cAbsent;
    record->latitudeHemisphere = 'N';
    record->longitude = cAbsent;
    record->longitudeHemisphere = 'E';
    record->fixQuality = 0;
    record->satellites = 0;
    record->horizontalDilution = 0.0;
    record->altitude = 0.0;
    record->altitudeUnit = 'M';
    record->geoidSeparation = 0.0;
    record->separationUnit = 'M';
    record->differentialAge = 0.0;
    record->differentialStation = 0;
}

void NmeaSentence::ZeroGLL(NmeaGLL* record)
{
    NmeaTime::NmeaZeroTime(&record->time);
    record->latitude = cAbsent;
    record->latitudeHemisphere = 'N';
    record->longitude = cAbsent;
    record->longitudeHemisphere = 'E';
    record->status = ' ';
    record->mode = ' ';
}

void NmeaSentence::ZeroVTG(NmeaVTG* record)
{
    *record = NmeaVTG{cAbsent, 'T', cAbsent, 'M', cAbsent, 'N', cAbsent, 'K'};
}

void NmeaSentence::ZeroVHW(NmeaVHW* record)
{
    *record = NmeaVHW{cAbsent, 'T', cAbsent, 'M', cAbsent, 'N', cAbsent, 'K'};
}

void NmeaSentence::ZeroHDG(NmeaHDG* record)
{
    *record = NmeaHDG{cAbsent, 0.0, ' ', 0.0, ' '};
}

void NmeaSentence::ZeroHDM(NmeaHDM* record)
{
    *record = NmeaHDM{cAbsent, ' '};
}

void NmeaSentence::ZeroHDT(NmeaHDT* record)
{
    *record = NmeaHDT{cAbsent, ' '};
}

void NmeaSentence::ZeroROT(NmeaROT* record)
{
    *record = NmeaROT{' ', cAbsent};
}

void NmeaSentence::ZeroTCF(NmeaTCF* record)
{
    // The second field is left as it was.
    record->value1 = cAbsent;
    record->heelAngle = cAbsent;
    record->pitchAngle = cAbsent;
    record->heelRate = cAbsent;
    record->pitchRate = cAbsent;
}

void NmeaSentence::ZeroVWR(NmeaVWR* record)
{
    *record = NmeaVWR{cAbsent, ' ', cAbsent, 'N', cAbsent, 'M', cAbsent, 'K'};
}

void NmeaSentence::ZeroZDA(NmeaZDA* record)
{
    NmeaTime::NmeaZeroTime(&record->time);
    record->zoneHours = 0;
    record->zoneMinutes = 0;
}
