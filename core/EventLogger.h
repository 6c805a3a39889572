#pragma once
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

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
// Lines of the steering threads (ThreadScheduling::IsSteeringThread) go, while
// the writer thread runs, through a bounded queue to that thread, so those
// threads never wait for the disk, standard output or m_logMutex; each line
// keeps the time it was logged at and the queue keeps their order. Other
// threads, and every thread while no writer runs, write at once. A line that
// finds the queue full is dropped and counted; the writer logs the count.
// m_queueMutex guards the queue, the dropped count and the writer's flags,
// and is held only to move lines in or out.
class EventLogger {
public:
    static EventLogger* GetInstance();

    template <typename... Args>
    static void LogEvent(const char* format, Args... args)
    {
        const std::string text = Compose(" ", nullptr, "Unable to format LogEvent message", format, args...);
        Emit(text);
    }

    template <typename... Args>
    static void Error(const char* format, Args... args)
    {
        // errno first: the formatting below may change it.
        const int savedErrno = errno;
        if (GetInstance()->m_logLevel <= 0) {
            return;
        }
        const std::string text =
            Compose(" Error: ", &savedErrno, "Unable to format Error message", format, args...);
        Emit(text);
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
        Emit(text);
    }

    void WriteLogFile(const char* text);

    // By the application object: the writer thread starts before the first
    // steering thread and stops after the last; StopWriter writes every
    // queued line before it returns. Not from a steering thread.
    void StartWriter();
    void StopWriter();

    static constexpr std::size_t cQueueCapacity = 1024;
    // Lines waiting for the writer.
    std::size_t QueuedLineCount();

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

    // The file of the UTC day of `loggedAtSeconds`.
    void OpenLogFile(int64_t loggedAtSeconds);
    void CloseLogFile();

    // printf-style formatting of any length; a zero-length result reports
    // failureText on standard error the way perror does.
    static std::string Compose(const char* prefix, const int* errnoValue, const char* failureText,
                               const char* format, ...);
    static void Emit(const std::string& text);

    struct QueuedLine {
        std::string text;
        int64_t loggedAtSeconds;
    };
    // Standard output and the file, as logged at `loggedAtSeconds` (now when null).
    void WriteLine(const std::string& text, const int64_t* loggedAtSeconds);
    void WriteFileLine(const char* text, const int64_t* loggedAtSeconds);
    // True when the line was taken by the queue (or dropped there).
    bool Enqueue(const std::string& text);
    void WriterThread();

    std::mutex m_logMutex;
    std::fstream m_logFile;
    std::string m_logDirectory;
    int m_logLevel;
    std::string m_lastMessage;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<QueuedLine> m_queue;
    std::size_t m_dropped = 0;
    bool m_writerRunning = false;
    bool m_writerStopping = false;
    std::thread m_writer;
};
