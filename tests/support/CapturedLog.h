#pragma once
// Standard output (where the event log writes) captured for one test step.
// The capture ends with Take(), or when the object goes, so an assertion that
// leaves a test early does not leave a capture open for the next test.
#include "core/EventLogger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// Ends a capture begun with testing::internal::CaptureStdout. While the event
// log's writers run, a steering thread's line waits in the queue for the
// writer thread, which hands it to standard output's own thread: the capture
// ends once both have written every line logged so far, so none of them
// lands in a later capture or is missed. (A line another thread of the test
// logs is there only once that thread has logged it: wait for that first.)
inline std::string CapturedStdoutWritten()
{
    EventLogger* logger = EventLogger::GetInstance();
    EXPECT_TRUE(logger->WaitQueuedLinesWritten(10000)) << "lines still queued for the event log's writer after 10 s";
    EXPECT_TRUE(logger->WaitStandardStreamsWritten(10000)) << "the standard streams still writing after 10 s";
    return testing::internal::GetCapturedStdout();
}

class CapturedLog {
public:
    CapturedLog() { testing::internal::CaptureStdout(); }
    ~CapturedLog()
    {
        if (!m_taken) {
            CapturedStdoutWritten();
        }
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string Take()
    {
        m_taken = true;
        return CapturedStdoutWritten();
    }

private:
    bool m_taken = false;
};

// The lines of a captured log, without their line feeds.
inline std::vector<std::string> LogLines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
