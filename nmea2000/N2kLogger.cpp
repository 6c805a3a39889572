/*
 * Keeps nothing: clearing and storing do nothing, and the page is only the traffic-log frame with
 * no rows.
 */
#include "nmea2000/N2kLogger.h"

void N2kLogger::ClearLoggingMessages() {}

std::string N2kLogger::GetHTMLString()
{
    std::string page;
    AppendTrafficPageHead(page);
    AppendTrafficPageTail(page);
    return page;
}

std::string N2kLogger::FileNamePrefix()
{
    return "CANbusLog";
}

void N2kLogger::StoreSentence(const tN2kMsg&) {}
