#pragma once
#include "core/EventLogger.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// Event-log lines that outside input can cause: web requests, packets from
// boards and instruments, and settings a web client wrote. A client that
// repeats a request must not be able to fill the disk or standard output
// through them, so:
//  - text that came from outside goes into a line only through Cut or Quote:
//    at most cShownChars characters, control bytes shown as '?' or escaped (a
//    line break would forge a line of its own), and a longer text marked as
//    cut with its size;
//  - each kind of line (its format text) is rate-limited: a burst of
//    cBurstLines, then one line per cLineInterval. The lines held back are
//    counted, and the next line of that kind that is written follows one line
//    giving their count.
// The event logger's own byte budget and day-file cap bound everything else.
//
// Threads: any thread, steering threads included (the board reader). The
// kinds' table is guarded by a priority-inheriting mutex held only to count;
// nothing is written under it. Not for the 10 ms path.
class OutsideLog {
public:
    static constexpr std::size_t cShownChars = 64;
    static constexpr unsigned cBurstLines = 10;
    static constexpr std::chrono::milliseconds cLineInterval{1000};
    // Kinds beyond this many share one budget (formats are literals, so this
    // is never reached in practice).
    static constexpr std::size_t cMaxKinds = 256;

    static std::string Cut(std::string_view outsideText);
    // For a line that lists names: the text within double quotes, cut as Cut
    // cuts it (the mark follows the closing quote), a quote or backslash as
    // \" or \\, CR, LF and tab as \r, \n and \t, any other control byte as
    // \xNN, so that no two names show alike and none can close its quotes.
    static std::string Quote(std::string_view outsideText);

    template <typename... Args>
    static void LogEvent(const char* format, Args... args)
    {
        if (Admit(format)) {
            EventLogger::LogEvent(format, args...);
        }
    }

    template <typename... Args>
    static void Error(const char* format, Args... args)
    {
        const int savedErrno = errno;
        if (Admit(format)) {
            errno = savedErrno;
            EventLogger::Error(format, args...);
        }
    }

    // Forgets every kind's count and budget; for tests that start afresh.
    static void Reset();

private:
    // True when a line of this kind may be written now; logs the count of
    // those held back first.
    static bool Admit(const char* kind);
};
