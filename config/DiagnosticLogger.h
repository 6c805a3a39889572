#pragma once
#include "core/MessageQueue.h"
#include "core/PriorityInheritanceMutex.h"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

class DataItem;

// Common base of the network traffic loggers (NMEA 2000, Fastnet, NMEA 0183).
// Each concrete logger keeps its own store of recent messages and renders it
// for the diagnostics page; this base holds what they share and the optional
// raw-traffic file under $HOME/autopilot/logs/datalogs.
//
// Threads: the file operations take no lock; whoever switches file logging on
// and off must not race the thread that writes the file. m_loggerMutex is for
// the concrete loggers' message stores (receive path vs. web thread).
class DiagnosticLogger {
public:
    static const char* const cLogDirectory;       // under HOME
    static const char* const cLogFileNameSuffix;

    explicit DiagnosticLogger(MessageQueue<DataItem>* messageQueue);
    virtual ~DiagnosticLogger();
    DiagnosticLogger(const DiagnosticLogger&) = delete;
    DiagnosticLogger& operator=(const DiagnosticLogger&) = delete;

    // Empties the store of recent messages.
    virtual void ClearLoggingMessages() = 0;
    // The recent messages as an HTML fragment for the diagnostics page.
    virtual std::string GetHTMLString() = 0;
    // First part of the log-file name, e.g. "NMEALog".
    virtual std::string FileNamePrefix() = 0;

    // Idle -> logging: resets the line count and opens a fresh file. Does
    // nothing while already logging (also when the open had failed).
    void StartLogging();
    // Logging -> idle: closes the file.
    void StopLogging();
    // Closes the file but stays in the logging state (line limit reached).
    void CloseLogFile();
    // Opens $HOME/autopilot/logs/datalogs/<prefix>_DD_MM_YYYY.log, truncating
    // it. True when the file is open afterwards.
    bool OpenLogFile();

    // The page frame the traffic-log pages share: head, one column heading
    // each, tail. A heading is a line break, eight spaces and the th element;
    // `afterHeading` follows its closing tag (one space on the NMEA page,
    // nothing on the Fastnet page). After the last heading the page writes
    // TrafficPageHeadingsEnd(). The headings are not enclosed in a row.
    static void AppendTrafficPageHead(std::string& page);
    static void AppendTrafficPageHeading(std::string& page, const char* title, const char* afterHeading);
    static void AppendTrafficPageHeadingsEnd(std::string& page);
    static void AppendTrafficPageTail(std::string& page);

protected:
    MessageQueue<DataItem>* m_messageQueue;  // not owned; for the line-count items
    std::ofstream m_logFile;
    uint32_t m_lineCount;  // lines written since logging was last started
    bool m_logging;
    PriorityInheritanceMutex m_loggerMutex;

private:
    void CloseStream();
};
