#pragma once
#include "config/DiagnosticLogger.h"
#include "nmea0183/NmeaLogger.h"

#include <map>
#include <string>
#include <utility>

// The NMEA 0183 traffic log: the latest sentence of each type from each
// sender, received or sent, for the diagnostics page. Memory only.
//
// Threads: StoreSentence on the bus thread (receive) and the NMEA 0183 output
// thread (transmit); GetHTMLString and ClearLoggingMessages on the web thread.
// m_loggerMutex (from the base) guards m_store, for the whole page build; no
// other lock is taken while it is held.
class NmeaLoggerImplementation : public NmeaLogger, public DiagnosticLogger {
public:
    explicit NmeaLoggerImplementation(MessageQueue<DataItem>* messageQueue);
    ~NmeaLoggerImplementation() override = default;

    // Replaces the entry of (type, sender) with the sentence and the current time.
    void StoreSentence(eNMEASentenceType type, unsigned short sender, const std::string& sentence) override;
    // One table row per entry, by type and then sender, ascending; the
    // sentences are HTML-escaped, as any talker on a port writes them.
    std::string GetHTMLString() override;
    void ClearLoggingMessages() override;
    // Empties the log as ClearLoggingMessages does; true when it held any
    // sentence.
    bool ClearHeldSentences();
    std::string FileNamePrefix() override;

private:
    // type -> packed sender -> (sentence, milliseconds since the epoch)
    std::map<eNMEASentenceType, std::map<unsigned short, std::pair<std::string, long>>> m_store;
};
