#pragma once
// Standard output (where the event log writes) captured for one test step.
// The capture ends with Take(), or when the object goes, so an assertion that
// leaves a test early does not leave a capture open for the next test.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

class CapturedLog {
public:
    CapturedLog() { testing::internal::CaptureStdout(); }
    ~CapturedLog()
    {
        if (!m_taken) {
            testing::internal::GetCapturedStdout();
        }
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string Take()
    {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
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
