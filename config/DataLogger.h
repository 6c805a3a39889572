#pragma once
#include "core/DataStore.h"
#include "core/IThread.h"
#include "core/Identifiers.h"
#include "core/LogStatus.h"
#include "core/MessageQueue.h"

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class ConfigManager;
class DataItem;
class TimeSync;


// Writes a CSV row of chosen data-store values every 10 ms to the data log:
// "/log/ovpilot.log" when /log is a directory, otherwise
// "/media/datalogs/ovpilot.log" when the stick carries a readable "log.ini".
// An outside SIGUSR1 closes and reopens the file (choosing the location
// afresh); main blocks SIGUSR1 in every thread so that only this logger's
// signal-waiting thread takes it.
//
// Threads: "OVP/DataLog" builds and writes the rows; its signal-waiting thread
// reopens the file. Locks: m_columnMutex, then the data store's own lock inside
// its list read, for one row's reads; s_logLock, taken alone, for every use of
// the file and of the write-failure state.
class DataLogger : public IThread {
public:
    // Packed sender, field, damped. The set's order is the column order.
    using Column = std::tuple<unsigned short, eFieldId, bool>;

    DataLogger(ConfigManager* configManager, DataStore* dataStore, MessageQueue<DataItem>* messageQueue,
               TimeSync* timeSync);
    ~DataLogger() override;

    bool StartThread() override;

    static std::string GetStringForLogStatus(eLogStatus status);

    // Appends the text to the data log when it is open.
    void WriteLogFile(std::string text);

    // One row: the columns read in one hold of the store's lock, appended to
    // the log. While the log is closed no row is built. The logger thread
    // calls it every 10 ms; otherwise call it only while the thread is not
    // running (the benchmark and tests do).
    void LogRow();
    // Closes the log and opens it again at the location found now, as an
    // outside SIGUSR1 does.
    void ReopenLogFile();

private:
    enum class OpenMode { Announce, Quiet };

    void LoadConfig();
    void LoadConfiguredColumns();
    void OpenLogFile(OpenMode mode = OpenMode::Announce);
    void CloseLogFile();
    void LoggerThread();
    void SignalWaitThread();

    void BuildRow();
    bool WriteText(const char* text, std::size_t length);
    void TakeBack(std::size_t written);
    void HandleWriteFailure(int error);
    void PublishStatus(eLogStatus status);

    // One process-wide lock around the file, shared with the signal-waiting thread.
    static std::mutex s_logLock;

    int m_logFd;  // -1 while closed
    // Under m_columnMutex: the columns, the same as one list read of the
    // store, and room for its values.
    std::set<Column> m_columns;
    std::vector<DataStoreRead> m_reads;
    std::vector<double> m_values;
    std::mutex m_columnMutex;
    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    MessageQueue<DataItem>* m_messageQueue;
    TimeSync* m_timeSync;

    // Row under construction; its capacity is kept from row to row.
    std::string m_row;

    // Under s_logLock. Set by a failed write, cleared once the file is open
    // again with its header written; while set, a closed file is retried
    // quietly once a second so logging resumes when the medium returns.
    bool m_writeFailed;
    std::chrono::steady_clock::time_point m_nextRetry;
};
