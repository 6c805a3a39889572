#include "config/DiagnosticLogger.h"

#include "core/EventLogger.h"
#include "core/SystemPaths.h"
#include "core/TimeUtility.h"

#include <cerrno>
#include <sys/stat.h>

const char* const DiagnosticLogger::cLogDirectory = "autopilot/logs/datalogs";
const char* const DiagnosticLogger::cLogFileNameSuffix = ".log";

DiagnosticLogger::DiagnosticLogger(MessageQueue<DataItem>* messageQueue)
    : m_messageQueue(messageQueue), m_lineCount(0), m_logging(false)
{
}

DiagnosticLogger::~DiagnosticLogger()
{
    CloseStream();
}

void DiagnosticLogger::StartLogging()
{
    if (m_logging) {
        return;
    }
    m_logging = true;
    m_lineCount = 0;
    // A failed open leaves the logger logging with no file; the error is in the event log.
    OpenLogFile();
}

void DiagnosticLogger::StopLogging()
{
    if (!m_logging) {
        return;
    }
    CloseStream();
    m_logging = false;
}

void DiagnosticLogger::CloseLogFile()
{
    CloseStream();
}

bool DiagnosticLogger::OpenLogFile()
{
    if (m_logFile.is_open()) {
        return true;
    }
    const std::string home = SystemPaths::HomeDirectory();
    if (home.empty()) {
        // Without HOME the path would land in the filesystem root.
        errno = ENOENT;
        EventLogger::Error("Unable to open Log File");
        return false;
    }
    const std::string directory = home + "/" + cLogDirectory;
    const std::string path =
        directory + "/" + FileNamePrefix() + "_" + TimeUtility::GetFileDateString() + cLogFileNameSuffix;

    // Only the last component; an existing directory is fine.
    mkdir(directory.c_str(), 0777);
    errno = 0;
    m_logFile.clear();
    m_logFile.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!m_logFile.is_open()) {
        EventLogger::Error("Unable to open Log File");
        return false;
    }
    return true;
}

void DiagnosticLogger::CloseStream()
{
    if (m_logFile.is_open()) {
        // Flush and close failures only mark the stream failed; nothing to report.
        m_logFile.flush();
        m_logFile.close();
    }
}

void DiagnosticLogger::AppendTrafficPageHead(std::string& page)
{
    page += "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">";
}

void DiagnosticLogger::AppendTrafficPageHeading(std::string& page, const char* title, const char* afterHeading)
{
    page += "\n        <th style=\"background-color:#bcbfc4;\">";
    page += title;
    page += "</th>";
    page += afterHeading;
}

void DiagnosticLogger::AppendTrafficPageHeadingsEnd(std::string& page)
{
    page += "\n    ";
}

void DiagnosticLogger::AppendTrafficPageTail(std::string& page)
{
    page += "</table></font></BODY></HTML>";
}
