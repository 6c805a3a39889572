#include "config/DataLogger.h"

#include "core/ConfigNames.h"
#include "core/Clock.h"
#include "core/ConfigManager.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/StringUtility.h"
#include "core/SystemPaths.h"
#include "core/TimeSync.h"
#include "core/TimeUtility.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

const char* const cThreadName = "OVP/DataLog";
constexpr eFieldId cLogStatusField = static_cast<eFieldId>(0x1A20);
constexpr std::chrono::milliseconds cRowPeriod(10);
constexpr std::chrono::milliseconds cStartDelay(1000);
constexpr std::chrono::milliseconds cWriteRetryPeriod(1000);
constexpr int cMaxValueAgeMs = 5000;
constexpr int cDampedSenderBit = 0x10000;

struct BuiltInColumn {
    uint16_t field;
    bool damped;
};
// All from the pilot itself (0x1F00).
constexpr BuiltInColumn cBuiltInColumns[] = {
    {0x0520, false}, {0x0711, false}, {0x1202, true},  {0x1302, false}, {0x1320, true},
    {0x1322, false}, {0x1327, true},  {0x1500, false}, {0x1A10, false}, {0x1A11, false},
    {0x1A14, false}, {0x1A16, false}, {0x1A17, false}, {0x1A18, false}, {0x1A19, false},
    {0x1A40, false}, {0x1A42, false}, {0x1A44, false}, {0x1A45, false}, {0x1A60, false},
};

// As stoi reads with base 0: leading blanks, 0x hex or leading-0 octal,
// trailing text ignored; false for no number or outside 32-bit signed range.
bool ParseConfigNumber(const std::string& text, int& value)
{
    try {
        value = std::stoi(text, nullptr, 0);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::out_of_range&) {
        return false;
    }
}

void BlockSigusr1InThisThread(sigset_t& set)
{
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsReadable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

std::mutex DataLogger::s_logLock;

DataLogger::DataLogger(ConfigManager* configManager, DataStore* dataStore, MessageQueue<DataItem>* messageQueue,
                       TimeSync* timeSync)
    : m_logFd(-1), m_configManager(configManager), m_dataStore(dataStore), m_messageQueue(messageQueue),
      m_timeSync(timeSync), m_writeFailed(false)
{
    LoadConfig();
    // Room for the widest row, so the 10 ms path does not grow it.
    m_row.reserve(32 + m_columns.size() * 24);
}

DataLogger::~DataLogger()
{
    // The thread reads the columns and the file; stop it before they go.
    StopThread();
    {
        std::lock_guard<std::mutex> lock(m_columnMutex);
        m_columns.clear();
        m_reads.clear();
    }
    std::lock_guard<std::mutex> lock(s_logLock);
    if (m_logFd >= 0) {
        ::close(m_logFd);
        m_logFd = -1;
    }
}

bool DataLogger::StartThread()
{
    return StartThreadWith([this] { LoggerThread(); }, "Failed to start Logger thread");
}

std::string DataLogger::GetStringForLogStatus(eLogStatus status)
{
    return LogStatusText(status);
}

void DataLogger::WriteLogFile(std::string text)
{
    std::lock_guard<std::mutex> lock(s_logLock);
    if (m_logFd >= 0 && !WriteText(text.data(), text.size())) {
        HandleWriteFailure(errno);
    }
}

void DataLogger::LoadConfig()
{
    std::lock_guard<std::mutex> lock(m_columnMutex);
    m_columns.clear();
    for (const BuiltInColumn& column : cBuiltInColumns) {
        m_columns.emplace(cPilotSenderAddress, static_cast<eFieldId>(column.field), column.damped);
    }
    if (m_configManager) {
        LoadConfiguredColumns();
    }
    m_reads.clear();
    for (const Column& column : m_columns) {
        m_reads.push_back(DataStoreRead{std::get<1>(column), std::get<0>(column), std::get<2>(column)});
    }
    m_values.assign(m_reads.size(), 0.0);
}

// m_columnMutex held.
void DataLogger::LoadConfiguredColumns()
{
    // Each item is field:sender[:sender...]; one column per sender.
    for (const std::string& item : m_configManager->GetStringList(Section::cLogging, Key::cLogConfiguration, ',')) {
        const std::vector<std::string> parts = string_split(item, ':');
        if (parts.size() < 2) {
            continue;
        }
        int fieldNumber = 0;
        if (!ParseConfigNumber(parts[0], fieldNumber)) {
            EventLogger::Error("Invalid logging configuration for field %04X", 0u);
            continue;
        }
        const auto field = static_cast<eFieldId>(fieldNumber & 0xFFFF);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            int senderNumber = 0;
            if (!ParseConfigNumber(parts[i], senderNumber)) {
                // Columns already taken from this item stay.
                EventLogger::Error("Invalid logging configuration for field %04X", static_cast<unsigned>(field));
                break;
            }
            m_columns.emplace(static_cast<unsigned short>(senderNumber & 0xFFFF), field,
                              (senderNumber & cDampedSenderBit) != 0);
        }
    }
}

// s_logLock held. Quiet mode is the retry after a failed write: it reports
// only success, so a medium that stays away costs no log line or status.
void DataLogger::OpenLogFile(OpenMode mode)
{
    const bool announce = mode == OpenMode::Announce;
    std::string directory;
    eLogStatus openedStatus;
    const char* failureText;
    if (IsDirectory(SystemPaths::Resolve("/log"))) {
        directory = SystemPaths::Resolve("/log");
        openedStatus = eLogLogging;
        failureText = "Unable to open data log at /log";
    } else if (IsReadable(SystemPaths::Resolve("/media/datalogs/log.ini"))) {
        directory = SystemPaths::Resolve("/media/datalogs");
        openedStatus = eLogLoggingToUSB;
        failureText = "Unable to open data log at /media/datalogs";
    } else {
        if (announce) {
            EventLogger::Error("No suitable log location");
            PublishStatus(eLogNoDevice);
        }
        return;
    }

    const std::string path = directory + "/ovpilot.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (announce) {
            EventLogger::Error("%s", failureText);
            PublishStatus(eLogPermissionDenied);
        }
        return;
    }
    // Mode of the log file only; never of a device node the path may lead to.
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        fchmod(fd, 0666);
    }
    m_logFd = fd;
    if (announce) {
        PublishStatus(openedStatus);
    }

    // The columns change only before the thread starts; no column lock needed.
    std::string header = "Timestamp";
    for (const Column& column : m_columns) {
        const unsigned short sender = std::get<0>(column);
        header += ",";
        header += FieldLookup::GetStringForField(std::get<1>(column));
        if (sender != cPilotSenderAddress) {
            header += " - ";
            header += FieldLookup::GetStringForSenderId(static_cast<eSenderId>(sender >> 8));
            header += ":";
            header += std::to_string(sender & 0xFF);
        }
        if (std::get<2>(column)) {
            header += " - Damped";
        }
    }
    header += "\n";

    if (!WriteText(header.data(), header.size())) {
        if (announce) {
            HandleWriteFailure(errno);
        } else {
            ::close(m_logFd);
            m_logFd = -1;
        }
        return;
    }
    if (!announce) {
        PublishStatus(openedStatus);
    }
    m_writeFailed = false;
}

// s_logLock held.
void DataLogger::CloseLogFile()
{
    if (m_logFd >= 0) {
        // A failing close (medium gone) leaves nothing to do.
        ::close(m_logFd);
        m_logFd = -1;
    }
    PublishStatus(eLogInactive);
}

// s_logLock held. Every byte reaches the file or the write counts as failed.
// A failed write takes back the part of the text it did write, so no cut row
// is left for the next header to run on from.
bool DataLogger::WriteText(const char* text, std::size_t length)
{
    std::size_t written = 0;
    while (written < length) {
        const ssize_t result = ::write(m_logFd, text + written, length - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        const int error = result < 0 ? errno : EIO;
        if (written > 0) {
            TakeBack(written);
        }
        errno = error;
        return false;
    }
    return true;
}

// s_logLock held. Cuts the file back by the bytes of a failed write (appended
// last, the log being opened for appending); only a regular file is cut.
void DataLogger::TakeBack(std::size_t written)
{
    struct stat info;
    if (fstat(m_logFd, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size >= static_cast<off_t>(written)) {
        // Nothing more to do when this fails too: the medium is gone.
        (void)::ftruncate(m_logFd, info.st_size - static_cast<off_t>(written));
    }
}

// s_logLock held. A write that fails (medium full or pulled) must not leave
// the status saying "Logging" while rows vanish; the error is logged once per
// failure, not once per row.
void DataLogger::HandleWriteFailure(int error)
{
    if (!m_writeFailed) {
        m_writeFailed = true;
        errno = error;
        EventLogger::Error("Unable to write data log, logging stopped");
    }
    CloseLogFile();
    m_nextRetry = Clock::Steady() + cWriteRetryPeriod;
}

void DataLogger::PublishStatus(eLogStatus status)
{
    if (!m_messageQueue) {
        return;
    }
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    // A state, valid until the next one: it does not age.
    item.AddIntegerDataElement(cLogStatusField, status, false);
    m_messageQueue->PublishData(std::move(item));
}

// 10 ms path: no disk I/O, no allocation once m_row has its capacity.
void DataLogger::BuildRow()
{
    m_row.clear();
    const int64_t offsetMs = m_timeSync ? m_timeSync->GetSystemTimeOffset() : 0;
    const auto stampMs = static_cast<unsigned long long>(TimeUtility::CurrentUTTimeOfDay(offsetMs) * 1000);
    // Wide enough for any double in fixed notation.
    char cell[352];
    int length = std::snprintf(cell, sizeof cell, "%llu", stampMs);
    m_row.append(cell, static_cast<std::size_t>(length));

    std::lock_guard<std::mutex> columnLock(m_columnMutex);
    if (m_dataStore) {
        m_dataStore->RetrieveFloatDataList(m_reads, cMaxValueAgeMs, m_values.data());
    } else {
        m_values.assign(m_values.size(), std::numeric_limits<double>::quiet_NaN());
    }
    for (const double value : m_values) {
        m_row.push_back(',');
        length = std::snprintf(cell, sizeof cell, "%.6f", value);
        if (length > 0) {
            m_row.append(cell, std::min(static_cast<std::size_t>(length), sizeof cell - 1));
        }
    }
    m_row.push_back('\n');
}

void DataLogger::LogRow()
{
    {
        std::lock_guard<std::mutex> lock(s_logLock);
        if (m_logFd < 0) {
            // Nothing is read or built for a closed log.
            if (m_writeFailed && Clock::Steady() >= m_nextRetry) {
                m_nextRetry = Clock::Steady() + cWriteRetryPeriod;
                OpenLogFile(OpenMode::Quiet);
            }
            return;
        }
    }
    BuildRow();
    std::lock_guard<std::mutex> lock(s_logLock);
    // Closed meanwhile by an outside SIGUSR1 that found no location: dropped.
    if (m_logFd >= 0 && !WriteText(m_row.data(), m_row.size())) {
        HandleWriteFailure(errno);
    }
}

void DataLogger::ReopenLogFile()
{
    std::lock_guard<std::mutex> lock(s_logLock);
    CloseLogFile();
    OpenLogFile();
}

void DataLogger::LoggerThread()
{
    SetThreadName(cThreadName);
    EventLogger::Debug("#%s Thread Started", cThreadName);

    // main blocks SIGUSR1 for the whole process; make sure of it here too so
    // that the signal to the waiting thread can never take the default action.
    sigset_t sigusr1;
    BlockSigusr1InThisThread(sigusr1);

    {
        std::lock_guard<std::mutex> lock(s_logLock);
        OpenLogFile();
    }

    std::thread signalWaiter;
    try {
        signalWaiter = std::thread([this] { SignalWaitThread(); });
    } catch (const std::system_error&) {
        EventLogger::Error("Unable to start data log signal thread");
    }

    for (auto waited = std::chrono::milliseconds(0); waited < cStartDelay && running; waited += cRowPeriod) {
        std::this_thread::sleep_for(cRowPeriod);
    }

    while (running) {
        const Clock::SteadyTime deadline = Clock::Steady() + cRowPeriod;
        LogRow();
        // Late rows are not made up.
        const auto remaining = deadline - Clock::Steady();
        if (remaining > Clock::SteadyTime::duration::zero()) {
            std::this_thread::sleep_for(remaining);
        }
    }

    if (signalWaiter.joinable()) {
        // Sent from our own process: the waiter takes it as the order to end.
        pthread_kill(signalWaiter.native_handle(), SIGUSR1);
        signalWaiter.join();
    }
    {
        std::lock_guard<std::mutex> lock(s_logLock);
        CloseLogFile();
    }
    EventLogger::Debug("#%s Thread Exit", cThreadName);
}

void DataLogger::SignalWaitThread()
{
    sigset_t sigusr1;
    BlockSigusr1InThisThread(sigusr1);
    const pid_t ownProcess = getpid();
    for (;;) {
        siginfo_t info;
        if (sigwaitinfo(&sigusr1, &info) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (info.si_pid == ownProcess) {
            return;
        }
        ReopenLogFile();
    }
}
