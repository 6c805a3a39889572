/*
 * Keeps a bounded, time-stamped history of Fastnet frames as hexadecimal text and renders it as
 * the traffic page of the diagnostic logger base. StoreSentence formats a frame outside the lock
 * and then appends it under the base's mutex, evicting the oldest entry at the limit.
 * GetHTMLString reads the same deque under that mutex, and ClearLoggingMessages empties it.
 */
#include "fastnet/FastnetLoggerImplementation.h"

#include "core/TimeUtility.h"

#include <mutex>

namespace {
constexpr std::size_t cHeaderSize = 5;
}  // namespace

FastnetLoggerImplementation::FastnetLoggerImplementation(MessageQueue<DataItem>* messageQueue)
    : DiagnosticLogger(messageQueue)
{
}

std::string FastnetLoggerImplementation::FrameText(std::vector<unsigned char> const& frame)
{
    static const char cDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(frame.size() * 3 + 3);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        text += cDigits[frame[i] >> 4];
        text += cDigits[frame[i] & 0x0F];
        text += ' ';
        // A seven-byte frame 01 02 03 04 05 06 07 becomes "01 02 03 04 05 -- 06 07 "; a frame of
        // exactly five bytes gets no separator, and an empty frame gives an empty string.
        if (i + 1 == cHeaderSize && frame.size() > cHeaderSize) {
            text += "-- ";
        }
    }
    return text;
}

void FastnetLoggerImplementation::StoreSentence(std::vector<unsigned char> const& frame)
{
    std::string text = FrameText(frame);
    std::lock_guard<PriorityInheritanceMutex> lock(m_loggerMutex);
    // Removing one entry before adding keeps the deque at cMaxFrames at most: the 34th frame
    // pushes out the first.
    if (m_frames.size() >= cMaxFrames) {
        m_frames.pop_front();
    }
    m_frames.emplace_back(TimeUtility::CurrentTimestampMilliseconds(), std::move(text));
}

std::string FastnetLoggerImplementation::GetHTMLString()
{
    std::string page;
    AppendTrafficPageHead(page);
    AppendTrafficPageHeading(page, "System Time", "");
    AppendTrafficPageHeading(page, "Message", "");
    AppendTrafficPageHeadingsEnd(page);
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_loggerMutex);
        for (const auto& entry : m_frames) {
            page += "<tr><td align=\"left\">";
            page += TimeUtility::GetTimeString_ms(entry.first);
            page += "</td><td align=\"left\">";
            page += entry.second;
            page += "</td></tr>";
        }
    }
    AppendTrafficPageTail(page);
    return page;
}

void FastnetLoggerImplementation::ClearLoggingMessages()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_loggerMutex);
    m_frames.clear();
}

std::string FastnetLoggerImplementation::FileNamePrefix()
{
    return "FastnetLog";
}
