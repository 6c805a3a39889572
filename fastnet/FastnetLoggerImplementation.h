#pragma once
#include "config/DiagnosticLogger.h"
#include "fastnet/FastnetLogger.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

// The most recent Fastnet frames, sent and received, as hexadecimal text
// with the time each was stored, for the Fastnet traffic page. Memory only:
// no file is written.
//
// Threads: StoreSentence from the bus thread (receive handler) and from the
// Fastnet output and maintenance threads (sender); GetHTMLString and
// ClearLoggingMessages from the web thread. m_loggerMutex (the base's)
// guards m_frames; the text of a frame is built before it is taken, and no
// other lock is taken while it is held.
class FastnetLoggerImplementation : public FastnetLogger, public DiagnosticLogger {
public:
    static constexpr std::size_t cMaxFrames = 33;

    explicit FastnetLoggerImplementation(MessageQueue<DataItem>* messageQueue);

    void StoreSentence(std::vector<unsigned char> const& frame) override;
    std::string GetHTMLString() override;
    void ClearLoggingMessages() override;
    std::string FileNamePrefix() override;

    // Each byte as two upper-case hex digits and a blank, with "-- " after
    // the five header bytes when a body follows.
    static std::string FrameText(std::vector<unsigned char> const& frame);

private:
    // (milliseconds since the epoch, frame text), oldest first; at most cMaxFrames.
    std::deque<std::pair<int64_t, std::string>> m_frames;
};
