/*
 * Keeps the newest sentence of each type from each packed sender, with the wall-clock milliseconds
 * when it was stored, and renders them as one HTML table. StoreSentence overwrites in place, so
 * the store grows only with new (type, sender) pairs. Storing, the page build and clearing all
 * hold the base's mutex.
 */
#include "nmea0183/NmeaLoggerImplementation.h"

#include "core/FieldLookup.h"
#include "core/StringUtility.h"
#include "core/TimeUtility.h"
#include "nmea0183/NmeaParser.h"

NmeaLoggerImplementation::NmeaLoggerImplementation(MessageQueue<DataItem>* messageQueue)
    : DiagnosticLogger(messageQueue)
{
}

void NmeaLoggerImplementation::StoreSentence(eNMEASentenceType type, unsigned short sender,
                                             const std::string& sentence)
{
    // The time is read before locking, so waiting on a page build does not shift it.
    const long now = static_cast<long>(TimeUtility::CurrentTimestampMilliseconds());
    std::lock_guard<PriorityInheritanceMutex> lock(m_loggerMutex);
    // operator[] creates the maps and entry on first use; a repeat replaces both sentence and
    // time.
    m_store[type][sender] = std::make_pair(sentence, now);
}

std::string NmeaLoggerImplementation::GetHTMLString()
{
    std::string page;
    AppendTrafficPageHead(page);
    for (const char* title : {"Message<br>Type", "Sender", "Port", "Message", "System Time"}) {
        AppendTrafficPageHeading(page, title, " ");
    }
    AppendTrafficPageHeadingsEnd(page);

    std::lock_guard<PriorityInheritanceMutex> lock(m_loggerMutex);
    unsigned rowCount = 0;
    for (const auto& typeEntry : m_store) {
        bool firstOfType = true;
        for (const auto& senderEntry : typeEntry.second) {
            ++rowCount;
            // Shading counts rows across all types: the first, third and so on are grey.
            page += rowCount % 2 == 1 ? "<tr style=\"background-color:#e6e6e6;\">" : "<tr>";
            page += "<td>";
            // Only the first row of each type shows the type name.
            if (firstOfType) {
                page += NmeaParser::GetSentenceStringFromType(typeEntry.first);
                firstOfType = false;
            }
            page += "</td><td>";
            // The high byte is the sender id, so 0x2314 gives id 0x23.
            page += FieldLookup::GetStringForSenderId(static_cast<eSenderId>(senderEntry.first >> 8));
            page += "</td><td>";
            page += FieldLookup::GetInstanceStringForSenderPair(senderEntry.first);
            page += "</td><td>";
            page += HtmlEscape(senderEntry.second.first);
            page += "</td><td align=\"right\">";
            page += TimeUtility::GetTimeString_ms(static_cast<int64_t>(senderEntry.second.second));
            page += "</td></tr>";
        }
    }
    AppendTrafficPageTail(page);
    return page;
}

void NmeaLoggerImplementation::ClearLoggingMessages()
{
    ClearHeldSentences();
}

bool NmeaLoggerImplementation::ClearHeldSentences()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_loggerMutex);
    const bool held = !m_store.empty();
    m_store.clear();
    return held;
}

std::string NmeaLoggerImplementation::FileNamePrefix()
{
    return "NMEALog";
}
