#pragma once
#include "config/DiagnosticLogger.h"
#include "nmea2000/stack/N2kMsg.h"

#include <string>

// The NMEA 2000 member of the traffic logs. Unlike the NMEA 0183 and Fastnet
// logs it keeps no store: the receive handler and the sender report every
// message, and nothing of it is kept (the bus diagnostics come from the
// device list instead).
//
// Threads: StoreSentence from the bus thread and the sending threads; it
// touches no state, so nothing is locked.
class N2kLogger : public DiagnosticLogger {
public:
    explicit N2kLogger(MessageQueue<DataItem>* messageQueue) : DiagnosticLogger(messageQueue) {}

    void ClearLoggingMessages() override;
    // The traffic-log page frame with no rows; nothing asks for it.
    std::string GetHTMLString() override;
    std::string FileNamePrefix() override;

    void StoreSentence(const tN2kMsg& message);
};
