#pragma once
#include "core/NmeaSentenceTypes.h"

#include <vector>

// Sentence-type lookups; static and stateless, any thread.
class NmeaParser {
public:
    // A copy of the handled-sentence table (NmeaSentenceTypes::Handled).
    static std::vector<sentenceType_t> GetSentenceTypes();
};
