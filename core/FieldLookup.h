#pragma once
#include "core/Identifiers.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Display names of fields and senders and the reload-area names. Filled during
// static initialisation and never written afterwards, so any thread may read
// them without a lock; lookups must never insert.
extern const std::map<eFieldId, std::string> fieldIdMap;
extern const std::map<eSenderId, std::string> senderIdMap;
extern const std::map<std::string, eConfigId> reloadMap;

// Texts for identifiers, and identifiers for texts. Any thread.
class FieldLookup {
public:
    // Empty above 0x2FFF (statistics, sentence types, Fastnet channels);
    // "Unknown" where there is no row.
    static std::string GetStringForField(eFieldId field);
    static std::string GetStringForSenderId(eSenderId sender);
    // Which unit of a sender a packed address (sender << 8 | instance) names,
    // e.g. "NMEA Port 2", "Address 35", "Node 5"; "Internal" by default.
    static std::string GetInstanceStringForSenderPair(unsigned short packedSender);
    // Area of a reload key, in any letter case; 0 when no key matches.
    static eConfigId GetConfigIdFromString(const std::string& key);
    // A field of its own for each NMEA 0183 sentence type (per transducer type
    // for "XDR"), handed out from 0x4001 on first sight. The text starts with
    // the start character. 0 for a text too short to hold its type.
    static eFieldId GetFieldIdForNMEASentence(const std::string& sentence);

private:
    // Guards the two members below: the NMEA 0183 parser calls in from
    // several threads.
    static std::mutex m_nmeaMutex;
    static std::map<int32_t, eFieldId> m_nmeaFields;
    static uint16_t m_nmeaFieldId;
};

namespace Sender {
// The sender a configured source name stands for, by the first known
// fragment found in it (in any letter case); 0 when none is found.
eSenderId GetSenderIdFromString(std::string text);
}  // namespace Sender
