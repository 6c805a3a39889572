#pragma once
#include "core/NmeaSentenceTypes.h"
#include "nmea0183/NmeaSentence.h"

#include <list>
#include <string>
#include <vector>

// Sentence-type lookups and the parsers of the handled sentences. Static and
// stateless: any thread.
//
// A parser takes one sentence whose header and checksum passed, from its '$'
// to the end of the checksum field (no CR/LF); the length bounds every read.
// It resets the record, reads the fields, and returns false with the
// sentence's error line in the event log when they do not fit. Units stay as
// the sentence sends them.
class NmeaParser {
public:
    // The type by the code after the two talker letters, else by the code after
    // "$P" (a proprietary header); NON when neither is in the table.
    static eNMEASentenceType ParseSentenceType(std::string sentence);
    // The three-letter code; "NON" for a type without a row.
    static std::string GetSentenceStringFromType(eNMEASentenceType type);
    // A copy of the handled-sentence table (NmeaSentenceTypes::Handled).
    static std::vector<sentenceType_t> GetSentenceTypes();

    static bool ParseGGA(const char* sentence, int length, NmeaGGA* record);
    static bool ParseGLL(const char* sentence, int length, NmeaGLL* record);
    static bool ParseVTG(const char* sentence, int length, NmeaVTG* record);
    static bool ParseVHW(const char* sentence, int length, NmeaVHW* record);
    static bool ParseHDG(const char* sentence, int length, NmeaHDG* record);
    static bool ParseHDM(const char* sentence, int length, NmeaHDM* record);
    static bool ParseHDT(const char* sentence, int length, NmeaHDT* record);
    static bool ParseROT(const char* sentence, int length, NmeaROT* record);
    static bool ParseTCF(const char* sentence, int length, NmeaTCF* record);
    // VWR and VWT.
    static bool ParseVWR(const char* sentence, int length, NmeaVWR* record);
    static bool ParseZDA(const char* sentence, int length, NmeaZDA* record);
    // Appends one element per measurement (type, value, units, name). Reading
    // stops at the first group that does not fit: a value over 8 or a name
    // over 32 characters, or a group cut by the end of the text; the groups
    // before it are kept. A value that is not a number skips its group. True
    // when the list is not empty afterwards.
    static bool ParseXDR(const char* sentence, int length, std::list<NmeaXDR>& measurements);

private:
    // hhmmss with an optional fraction (8 to 10 characters) into the hour,
    // minute, second and hundredths of `time`.
    static bool ParseTimeField(const char* text, _nmeaTIME* time);
};
