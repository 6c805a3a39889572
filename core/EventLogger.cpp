#include "core/EventLogger.h"

#include "core/ProcessPrivileges.h"
#include "core/SystemPaths.h"
#include "core/TimeUtility.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
const char* const cLogDirectoryBelowHome[] = {"autopilot", "logs", "eventlogs"};

// Walks from HOME down the log directory's folders, making each that is
// missing when `make` is set, and hands every folder reached to `visit` as an
// open descriptor. A folder that is a symbolic link ends the walk: run as root
// in a home the service's user controls, nothing outside it is made or changed.
void WalkLogDirectory(const std::string& home, bool make, const std::function<void(int)>& visit)
{
    if (home.empty()) {
        return;
    }
    int parent = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* name : cLogDirectoryBelowHome) {
        if (parent < 0) {
            return;
        }
        if (make) {
            // A failure shows up later as "Unable to open Log File".
            ::mkdirat(parent, name, 0777);
        }
        const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(parent);
        if (folder >= 0 && visit) {
            visit(folder);
        }
        parent = folder;
    }
    if (parent >= 0) {
        ::close(parent);
    }
}

std::string LogFileName()
{
    return std::string("EventLog") + "_" + TimeUtility::GetFileDateString() + ".log";
}

void HandOverIfRootOwned(int fd, uid_t user, gid_t group)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == 0) {
        ProcessPrivileges::Get().ChangeOwner(fd, user, group);
    }
}
}  // namespace

EventLogger* EventLogger::GetInstance()
{
    static EventLogger instance;
    return &instance;
}

EventLogger::EventLogger() : m_logLevel(1)
{
    // Without HOME the directory text stays empty and the files land in "/".
    const std::string home = SystemPaths::HomeDirectory();
    if (!home.empty()) {
        m_logDirectory = home + "/" + "autopilot/logs/eventlogs";
    }
    // Parents included: on a fresh home every line would be lost otherwise.
    WalkLogDirectory(home, true, nullptr);
}

void EventLogger::HandOverLogDirectory(uid_t user, gid_t group)
{
    std::size_t depth = 0;
    WalkLogDirectory(SystemPaths::HomeDirectory(), false, [user, group, &depth](int folder) {
        HandOverIfRootOwned(folder, user, group);
        // The day's file, when the banner made it before the drop: the running
        // service (the user) must still be able to append to it.
        if (++depth == std::size(cLogDirectoryBelowHome)) {
            const int file = ::openat(folder, LogFileName().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (file >= 0) {
                HandOverIfRootOwned(file, user, group);
                ::close(file);
            }
        }
    });
}

EventLogger::~EventLogger()
{
    CloseLogFile();
}

std::string EventLogger::Compose(const char* prefix, const int* errnoValue, const char* failureText,
                                 const char* format, ...)
{
    std::string formatted;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = format ? std::vsnprintf(nullptr, 0, format, measure) : 0;
    va_end(measure);
    if (length == 0) {
        std::perror(failureText);
    } else if (length < 0) {
        // A format the library refuses: keep the format itself so nothing is lost.
        formatted = format;
    } else {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        formatted.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);

    std::string text = prefix;
    text += formatted;
    if (errnoValue) {
        text += " ";
        if (*errnoValue > 0) {
            char reason[256];
            text += strerror_r(*errnoValue, reason, sizeof reason);
        }
    }
    return text;
}

void EventLogger::Emit(const std::string& text)
{
    // One locked stdio call per line, so lines of different threads do not
    // split each other on standard output.
    flockfile(stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    funlockfile(stdout);
    GetInstance()->WriteLogFile(text.c_str());
}

void EventLogger::WriteLogFile(const char* text)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_lastMessage == text) {
        return;
    }
    m_lastMessage = text;

    std::string line = "[" + TimeUtility::GetEventLogTimeString() + "]" + text;
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    OpenLogFile();
    if (m_logFile.is_open()) {
        m_logFile << line;
        m_logFile.flush();
        CloseLogFile();
    }
}

void EventLogger::OpenLogFile()
{
    const std::string path = m_logDirectory + "/" + LogFileName();
    m_logFile.clear();
    m_logFile.open(path, std::ios::out | std::ios::app);
    if (m_logFile.is_open()) {
        chmod(path.c_str(), 0666);
    } else {
        std::perror("Unable to open Log File");
    }
}

void EventLogger::CloseLogFile()
{
    if (m_logFile.is_open()) {
        m_logFile.close();
    }
}
