#pragma once
#include "core/PriorityInheritanceMutex.h"
#include "core/StandardStreamWriter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

// The service's event log: every line goes to standard output and, with the UTC
// time of day, to $HOME/autopilot/logs/eventlogs/EventLog_DD_MM_YYYY.log.
// Any thread may log at any time; the file part runs under m_logMutex, which
// is innermost: callers may hold their own locks while logging.
//
// The directory, parents included, is made when the logger is built, which
// happens before a start as root gives up its rights; the privilege drop then
// hands the folders root made to the service's user (HandOverLogDirectory), so
// that user can open each new day's file.
//
// Standard output and standard error may take nothing for as long as they
// like (a pipe nobody reads, a paused terminal), so while the writers run no
// thread but one per descriptor waits on either (StandardStreamWriter): lines
// for them are queued, bounded, dropped and counted when the queue is full,
// and StopWriter gives both together at most cStandardStreamsStopWaitMs.
// Standard error gets only the reports made in the manner of perror
// (ReportOnStandardError); "Unable to open Log File" is reported once while
// the file cannot be opened, and again only after an open has worked since.
// When a thread for either cannot be made, standard error's lines are
// dropped and standard output's written at once.
//
// Lines of the steering threads (ThreadScheduling::IsSteeringThread) go, while
// the writers run, through a bounded queue (cQueueCapacity) to the file's
// writer thread, so those threads never wait for the disk, standard output or
// m_logMutex. A line that finds the queue full is dropped and counted, never
// written at once; the writer logs the count. m_queueMutex guards that queue,
// the dropped count and the writer's flags; it is held only to move a line in
// or out and to read the clock, and it lends a waiting steering thread's
// priority to its holder. Each queued line carries the time it was logged at.
// Whoever writes to the file (the writer, or any other thread logging) first
// takes every queued line and writes it before its own, and takes its own
// time in the same hold of m_queueMutex: lines reach the file in the order of
// their times, so a file's stamps never go back while the clock does not.
// Lock order: m_logMutex, then m_queueMutex, m_writtenMutex or a standard
// stream's locks.
//
// Code that may run under a lock a steering thread takes (a board-packet send
// under the instrument stack's lock or the alarm lock) logs with ErrorNoWait
// and LogEventNoWait: their lines take the queue whatever the thread, while
// the writer runs. Before the writers start and after they stop, every line
// is written at once (no steering thread runs then).
//
// Nothing outside the process may grow the log without bound, so every line
// (standard output and file alike) draws its bytes from one budget: a burst
// of burstBytes, refilled at bytesPerSecond, well under 1 MB a minute. Lines
// beyond it are held back and counted; the next line written follows one line
// giving their count. The day's file stops growing at dayFileBytes, with one
// line saying so, and writing resumes with the next day's file.
// m_budgetMutex guards the budget and is held only to count.
class EventLogger {
public:
    static EventLogger* GetInstance();

    template <typename... Args>
    static void LogEvent(const char* format, Args... args)
    {
        EventLine(false, format, args...);
    }

    template <typename... Args>
    static void LogEventNoWait(const char* format, Args... args)
    {
        EventLine(true, format, args...);
    }

    template <typename... Args>
    static void Error(const char* format, Args... args)
    {
        // errno first: the formatting below may change it.
        ErrorLine(errno, false, format, args...);
    }

    template <typename... Args>
    static void ErrorNoWait(const char* format, Args... args)
    {
        ErrorLine(errno, true, format, args...);
    }

    template <typename... Args>
    static void Debug(const char* format, Args... args)
    {
        // Called from the signal handler too: at the fixed level this returns
        // before any allocation or lock.
        if (GetInstance()->m_logLevel <= 1) {
            return;
        }
        const std::string text = Compose("Debug: ", nullptr, "Unable to format Debug message", format, args...);
        Emit(text, false);
    }

    void WriteLogFile(const char* text);

    // On standard error in the manner of perror ("text: " and the system's
    // text for errno), without waiting for it while the writers run. Any thread.
    static void ReportOnStandardError(const char* text);

    // By main and the application object: the writers start before the first
    // steering thread and stop after the last; StopWriter writes every queued
    // line to the file before it returns, and gives standard output and
    // standard error together at most cStandardStreamsStopWaitMs. Not from a
    // steering thread.
    void StartWriter();
    void StopWriter();

    static constexpr std::size_t cQueueCapacity = 1024;
    static constexpr int cStandardStreamsStopWaitMs = 200;
    // For tests that read standard output or standard error while the writers
    // run: waits until their threads have written every line handed to them
    // so far, at most `limitMs` each. True at once when no such thread runs.
    bool WaitStandardStreamsWritten(int limitMs);
    // For tests that read what steering threads log while the writers run:
    // waits until every line queued so far (and the count of those dropped)
    // has been handed to standard output and the file, by the writer or by a
    // thread that wrote ahead of it, at most `limitMs`. Standard output's own
    // thread is waited for apart (WaitStandardStreamsWritten).
    bool WaitQueuedLinesWritten(int limitMs);
    // Lines waiting for the writer.
    std::size_t QueuedLineCount();

    struct Limits {
        std::size_t burstBytes;
        std::size_t bytesPerSecond;
        std::uintmax_t dayFileBytes;
    };
    // At most 256 KiB + 60 s x 8 KiB = 736 KiB in any minute.
    static constexpr Limits cDefaultLimits{256 * 1024, 8 * 1024, 32ull * 1024 * 1024};
    // For tests: other limits, with a full budget. The burst must hold a line
    // and the one that counts the held-back lines (96 bytes) together.
    void SetLimits(const Limits& limits);

    // Gives the folders of the log directory below HOME that root owns, and
    // the day's file when root owns it, to user and group, through
    // ProcessPrivileges. Called as root, before the drop; nothing is reached
    // through a symbolic link.
    void HandOverLogDirectory(uid_t user, gid_t group);

private:
    EventLogger();
    ~EventLogger();
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    void OpenLogFile(const std::string& path);
    void CloseLogFile();

    // printf-style formatting of any length; a zero-length result reports
    // failureText on standard error (ReportOnStandardError).
    static std::string Compose(const char* prefix, const int* errnoValue, const char* failureText,
                               const char* format, ...);
    // `noWait`: through the queue whatever the thread, while the writer runs.
    static void Emit(const std::string& text, bool noWait);

    template <typename... Args>
    static void EventLine(bool noWait, const char* format, Args... args)
    {
        const std::string text = Compose(" ", nullptr, "Unable to format LogEvent message", format, args...);
        Emit(text, noWait);
    }

    template <typename... Args>
    static void ErrorLine(int savedErrno, bool noWait, const char* format, Args... args)
    {
        if (GetInstance()->m_logLevel <= 0) {
            return;
        }
        const std::string text =
            Compose(" Error: ", &savedErrno, "Unable to format Error message", format, args...);
        Emit(text, noWait);
    }

    struct QueuedLine {
        std::string text;
        int64_t loggedAtSeconds;
    };

    // Writes `text` (and what the queue holds before it) as logged now.
    void WriteNow(const std::string& text);
    // m_logMutex held: writes the queued lines, and returns the time for the
    // line that follows them.
    int64_t WriteQueuedAhead();
    // m_logMutex held: moves the queued lines out and reads the clock for the
    // line about to be written, in one hold of m_queueMutex.
    void TakeQueued(std::deque<QueuedLine>& lines, std::size_t& dropped, int64_t& nowSeconds, bool* last);
    // m_logMutex held: the queued lines and their dropped count, then nothing more.
    void WriteTaken(const std::deque<QueuedLine>& lines, std::size_t dropped, int64_t nowSeconds);
    // m_logMutex held: standard output and the file, within the budget.
    void Deliver(const std::string& text, int64_t loggedAtSeconds);
    // m_logMutex held.
    void WriteFileLine(const std::string& text, int64_t loggedAtSeconds);
    // True when the line was taken by the queue (or dropped there).
    bool Enqueue(const std::string& text);
    void WriterThread();
    void Wake();
    // Takes the line's bytes from the budget; false when it is held back.
    // `heldBack` gets the count of lines held back before this one.
    bool TakeBudget(std::size_t bytes, std::size_t& heldBack);

    std::mutex m_logMutex;
    std::fstream m_logFile;
    std::string m_logDirectory;
    int m_logLevel;
    std::string m_lastMessage;
    // Under m_logMutex: the last open of the file failed and was reported.
    bool m_logFileUnusable = false;

    PriorityInheritanceMutex m_queueMutex;
    std::deque<QueuedLine> m_queue;
    std::size_t m_dropped = 0;
    // Under m_queueMutex: the lines the queue took, dropped ones too.
    uint64_t m_linesQueued = 0;
    bool m_writerRunning = false;
    bool m_writerStopping = false;
    // Wakes the writer: an eventfd, written without any lock and never waited on.
    int m_wakeFd = -1;
    std::thread m_writer;

    StandardStreamWriter m_standardOutput{STDOUT_FILENO, "OVP/StdOut", "standard output",
                                          StandardStreamWriter::WithoutThread::WriteAtOnce};
    StandardStreamWriter m_standardError{STDERR_FILENO, "OVP/StdErr", "standard error",
                                         StandardStreamWriter::WithoutThread::Drop};

    // The queued lines (dropped ones counted) written so far, for
    // WaitQueuedLinesWritten; the mutex is held only to count or wait, never
    // while writing (a writer stalled on the file holds m_logMutex).
    std::mutex m_writtenMutex;
    std::condition_variable m_writtenChanged;
    uint64_t m_queuedLinesWritten = 0;

    std::mutex m_budgetMutex;
    Limits m_limits = cDefaultLimits;
    double m_budgetBytes = static_cast<double>(cDefaultLimits.burstBytes);
    int64_t m_budgetRefilledNs = 0;
    std::size_t m_heldBack = 0;

    std::atomic<std::uintmax_t> m_dayFileBytes{cDefaultLimits.dayFileBytes};
    // Under m_logMutex: the day's file that reached dayFileBytes.
    std::string m_fullFile;
};
