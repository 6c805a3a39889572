#include "core/EventLogger.h"

#include "core/Clock.h"
#include "core/ProcessPrivileges.h"
#include "core/SystemPaths.h"
#include "core/ThreadScheduling.h"
#include "core/TimeUtility.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <chrono>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {
constexpr std::size_t cFileLineExtraBytes = 11;
// At least the length of the held-back line with its time stamp.
constexpr std::size_t cHeldBackNoteBytes = 96;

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

// The file of the UTC day of `seconds`.
std::string LogFileName(int64_t seconds)
{
    return std::string("EventLog") + "_" + TimeUtility::GetFileDateString(seconds) + ".log";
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
            const int file = ::openat(folder, LogFileName(TimeUtility::CurrentTimestampSeconds()).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (file >= 0) {
                HandOverIfRootOwned(file, user, group);
                ::close(file);
            }
        }
    });
}

EventLogger::~EventLogger()
{
    StopWriter();
    CloseLogFile();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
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
        ReportOnStandardError(failureText);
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

void EventLogger::Emit(const std::string& text, bool noWait)
{
    EventLogger* logger = GetInstance();
    if ((noWait || ThreadScheduling::IsSteeringThread()) && logger->Enqueue(text)) {
        return;
    }
    logger->WriteNow(text);
}

void EventLogger::SetLimits(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(m_budgetMutex);
    m_limits = limits;
    m_dayFileBytes.store(limits.dayFileBytes);
    m_budgetBytes = static_cast<double>(limits.burstBytes);
    m_budgetRefilledNs = 0;
    m_heldBack = 0;
}

bool EventLogger::TakeBudget(std::size_t bytes, std::size_t& heldBack)
{
    const int64_t now = Clock::SteadyNs();
    std::lock_guard<std::mutex> lock(m_budgetMutex);
    // The first line, or a clock set back, starts the refill from here.
    if (m_budgetRefilledNs != 0 && now > m_budgetRefilledNs) {
        const double seconds = static_cast<double>(now - m_budgetRefilledNs) / 1e9;
        m_budgetBytes = std::min(static_cast<double>(m_limits.burstBytes),
                                 m_budgetBytes + seconds * static_cast<double>(m_limits.bytesPerSecond));
    }
    m_budgetRefilledNs = now;
    // The line that gives the count of those held back is paid for too.
    const double cost = static_cast<double>(bytes + (m_heldBack != 0 ? cHeldBackNoteBytes : 0));
    if (m_budgetBytes < cost) {
        ++m_heldBack;
        return false;
    }
    m_budgetBytes -= cost;
    heldBack = m_heldBack;
    m_heldBack = 0;
    return true;
}

void EventLogger::Deliver(const std::string& text, int64_t loggedAtSeconds)
{
    std::size_t heldBack = 0;
    // As the file's line costs: "[HH:MM:SS]", the text and the line feed;
    // standard output's is shorter.
    if (!TakeBudget(text.size() + cFileLineExtraBytes, heldBack)) {
        return;
    }
    std::string note;
    if (heldBack != 0) {
        const int noError = 0;
        note = Compose(" Error: ", &noError, "Unable to format Error message",
                       "Event log: %zu lines held back over the rate limit", heldBack);
    }
    std::string lines;
    if (!note.empty()) {
        lines = note + '\n';
    }
    lines += text;
    lines += '\n';
    m_standardOutput.Write(std::move(lines));
    if (!note.empty()) {
        WriteFileLine(note, loggedAtSeconds);
    }
    WriteFileLine(text, loggedAtSeconds);
}

void EventLogger::WriteNow(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    Deliver(text, WriteQueuedAhead());
}

int64_t EventLogger::WriteQueuedAhead()
{
    std::deque<QueuedLine> queued;
    std::size_t dropped = 0;
    int64_t now = 0;
    TakeQueued(queued, dropped, now, nullptr);
    WriteTaken(queued, dropped, now);
    return now;
}

void EventLogger::TakeQueued(std::deque<QueuedLine>& lines, std::size_t& dropped, int64_t& nowSeconds, bool* last)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
    lines.swap(m_queue);
    dropped = m_dropped;
    m_dropped = 0;
    // In the same hold as the queued lines' own times: no line can be queued
    // later with an earlier time than this.
    nowSeconds = TimeUtility::CurrentTimestampSeconds();
    if (last) {
        // Taken with the last lines: from here on every line is written at once.
        *last = m_writerStopping;
        if (m_writerStopping) {
            m_writerRunning = false;
        }
    }
}

void EventLogger::WriteTaken(const std::deque<QueuedLine>& lines, std::size_t dropped, int64_t nowSeconds)
{
    for (const QueuedLine& queued : lines) {
        Deliver(queued.text, queued.loggedAtSeconds);
    }
    if (dropped != 0) {
        const int noError = 0;
        Deliver(Compose(" Error: ", &noError, "Unable to format Error message",
                        "Event log queue full: %zu lines dropped", dropped),
                nowSeconds);
    }
    if (!lines.empty() || dropped != 0) {
        std::lock_guard<std::mutex> lock(m_writtenMutex);
        m_queuedLinesWritten += lines.size() + dropped;
        m_writtenChanged.notify_all();
    }
}

// Steering threads: the line is copied in and the clock read, nothing else.
bool EventLogger::Enqueue(const std::string& text)
{
    QueuedLine queued{text, 0};
    bool wasEmpty = false;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
        if (!m_writerRunning) {
            return false;
        }
        ++m_linesQueued;
        if (m_queue.size() >= cQueueCapacity) {
            // The writer was woken when the first of these lines came.
            ++m_dropped;
            return true;
        }
        queued.loggedAtSeconds = TimeUtility::CurrentTimestampSeconds();
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(queued));
    }
    if (wasEmpty) {
        Wake();
    }
    return true;
}

void EventLogger::Wake()
{
    // The counter cannot fill up: the writer reads it to 0 at every wake.
    const uint64_t one = 1;
    const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    (void)written;
}

std::size_t EventLogger::QueuedLineCount()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
    return m_queue.size();
}

void EventLogger::StartWriter()
{
    m_standardOutput.Start();
    m_standardError.Start();
    std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
    if (m_writerRunning) {
        return;
    }
    if (m_wakeFd < 0) {
        // Kept for the process's life. Without it no writer starts and every
        // line is written at once.
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
        if (m_wakeFd < 0) {
            return;
        }
    }
    m_writerStopping = false;
    try {
        m_writer = std::thread([this] { WriterThread(); });
    } catch (const std::system_error&) {
        // Without the writer every line is written at once, as before it starts.
        return;
    }
    m_writerRunning = true;
}

void EventLogger::StopWriter()
{
    bool writerRunning = false;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
        writerRunning = m_writerRunning;
        m_writerStopping = true;
    }
    if (writerRunning) {
        Wake();
        m_writer.join();
    }

    // Both at once: both are told before either is waited for, so one stuck
    // in its write leaves the other the whole time to end and be joined.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cStandardStreamsStopWaitMs);
    m_standardOutput.BeginStop();
    m_standardError.BeginStop();
    m_standardOutput.Stop(deadline);
    m_standardError.Stop(deadline);
}

bool EventLogger::WaitStandardStreamsWritten(int limitMs)
{
    const bool output = m_standardOutput.WaitWritten(limitMs);
    return m_standardError.WaitWritten(limitMs) && output;
}

bool EventLogger::WaitQueuedLinesWritten(int limitMs)
{
    uint64_t queued = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
        queued = m_linesQueued;
    }
    std::unique_lock<std::mutex> lock(m_writtenMutex);
    return m_writtenChanged.wait_for(lock, std::chrono::milliseconds(limitMs),
                                     [this, queued] { return m_queuedLinesWritten >= queued; });
}

void EventLogger::ReportOnStandardError(const char* text)
{
    char reason[256];
    const char* reasonText = strerror_r(errno, reason, sizeof reason);
    GetInstance()->m_standardError.Write(std::string(text) + ": " + reasonText + "\n");
}

void EventLogger::WriterThread()
{
    prctl(PR_SET_NAME, "OVP/EventLog", 0, 0, 0);
    for (;;) {
        uint64_t wakes = 0;
        if (::read(m_wakeFd, &wakes, sizeof wakes) < 0 && errno != EINTR && errno != EAGAIN) {
            // Cannot happen with a valid eventfd; never spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::deque<QueuedLine> queued;
        std::size_t dropped = 0;
        int64_t now = 0;
        bool last = false;
        TakeQueued(queued, dropped, now, &last);
        WriteTaken(queued, dropped, now);
        if (last) {
            return;
        }
    }
}

void EventLogger::WriteLogFile(const char* text)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    WriteFileLine(text, WriteQueuedAhead());
}

// m_logMutex held.
void EventLogger::WriteFileLine(const std::string& text, int64_t seconds)
{
    if (m_lastMessage == text) {
        return;
    }
    m_lastMessage = text;

    std::string line = "[" + TimeUtility::GetEventLogTimeString(seconds) + "]" + text;
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }

    // The file's size is asked each time: it may be moved or removed from outside.
    const std::string path = m_logDirectory + "/" + LogFileName(seconds);
    struct stat info {};
    const std::uintmax_t size = ::stat(path.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    const std::uintmax_t cap = m_dayFileBytes.load();
    if (size + line.size() > cap) {
        if (m_fullFile == path) {
            return;
        }
        m_fullFile = path;
        line = "[" + TimeUtility::GetEventLogTimeString(seconds) + "] Error: Event log file reached " +
               std::to_string(cap) + " bytes: nothing more is written to it today\n";
    }
    OpenLogFile(path);
    if (m_logFile.is_open()) {
        m_logFile << line;
        m_logFile.flush();
        CloseLogFile();
    }
}

void EventLogger::OpenLogFile(const std::string& path)
{
    m_logFile.clear();
    m_logFile.open(path, std::ios::out | std::ios::app);
    if (m_logFile.is_open()) {
        chmod(path.c_str(), 0666);
        m_logFileUnusable = false;
    } else if (!m_logFileUnusable) {
        // Once, not for every line while the folder stays unusable.
        m_logFileUnusable = true;
        ReportOnStandardError("Unable to open Log File");
    }
}

void EventLogger::CloseLogFile()
{
    if (m_logFile.is_open()) {
        m_logFile.close();
    }
}
