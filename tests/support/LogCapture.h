#pragma once
// Captures what the event log writes to stdout for one scope. A fatal
// assertion that leaves the scope early ends the capture too, so the next
// capture in the program still works.
#include <gtest/gtest.h>

#include <string>

class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStdout(); }
    ~LogCapture()
    {
        if (!m_taken) {
            testing::internal::GetCapturedStdout();
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The text so far; ends the capture.
    std::string Take()
    {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};
