#pragma once
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/types.h>

// The service's event log: every line goes to standard output and, with the UTC
// time of day, to $HOME/autopilot/logs/eventlogs/EventLog_DD_MM_YYYY.log.
// Any thread may log at any time; the file part runs under m_logMutex, which
// is innermost: callers may hold their own locks while logging.
//
// The directory, parents included, is made when the logger is built, which
// happens before a start as root gives up its rights; the privilege drop then
// hands the folders root made to the service's user (HandOverLogDirectory), so
// that user can open each new day's file.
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

    void OpenLogFile();
    void CloseLogFile();

    // printf-style formatting of any length; a zero-length result reports
    // failureText on standard error the way perror does.
    static std::string Compose(const char* prefix, const int* errnoValue, const char* failureText,
                               const char* format, ...);
    static void Emit(const std::string& text);

    std::mutex m_logMutex;
    std::fstream m_logFile;
    std::string m_logDirectory;
    int m_logLevel;
    std::string m_lastMessage;
};
