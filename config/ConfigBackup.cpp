#include "config/ConfigManagerImplementation.h"

#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/OutsideLog.h"
#include "core/StringUtility.h"
#include "core/SystemPaths.h"
#include "core/TimeUtility.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Settings reload, backup, restore and factory reset; called from the web
// interface's threads while components read the store from theirs.

namespace {
const char* const cArchiveDirectory = "/autopilot/config/archive/";
const char* const cBackupSuffix = ".dbbackup";
const char* const cDefaultBackupName = "archive";
const char* const cFactoryDefaultFile = "config.default";
// Key lines before the first header land here.
const char* const cGenericSection = "generic";
const std::string_view cByteOrderMark = "\xEF\xBB\xBF";
// Room for the date and suffix a backup name gets, within any file system's
// limit on one name.
constexpr std::size_t cMaxArchiveNameLength = 100;

// Sections re-read for each area; LIKE patterns.
const std::map<unsigned, std::vector<const char*>> cReloadPatterns = {
    {1, {"heading", "headingsource%"}},
    {2, {"alarms"}},
    {4, {"damping"}},
    {6, {"settings"}},
    {7, {"nmea%"}},
    {11, {"speed", "speedsource%"}},
    {13, {"gnss", "last known position", "gnsssource%"}},
    {15, {"% board%"}},
    {16, {"heel"}},
    {18, {"settings"}},
    {22, {"autopilot"}},
    {23, {"tillersource%"}},
    {24, {"rate", "rotsource%"}},
    {25, {"rudder", "ruddersettings"}},
    {26, {"advanced"}},
    {27, {"commissioning"}},
    {28, {"logging"}},
    {29, {"time"}},
    {30, {"wind", "windsource%"}},
};

// The unit's identity and network settings, which a restore or factory reset
// keeps; in the order they are written back.
const std::string* const cKeptSettings[] = {
    &Key::cSerialNumber, &Key::cIPAddress,       &Key::cType,           &Key::cNetmask, &Key::cGateway,
    &Key::cTemperatureFile, &Key::cUpdateDate, &Key::cBoardUpdateFile, &Key::cVersion,
};

// Names arrive in web requests: only a plain name inside the archive
// directory is used, never a path to somewhere else.
bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name.size() > cMaxArchiveNameLength || name.find("..") != std::string::npos ||
        name == ".") {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// Empty when HOME is unset, so nothing is opened elsewhere.
std::string ArchivePath(const std::string& fileName)
{
    const std::string home = SystemPaths::HomeDirectory();
    return home.empty() ? std::string() : home + cArchiveDirectory + fileName;
}

bool HoldsLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// The INI format has no escaping, and some names and values come from devices
// on the boat's networks, so a setting goes into a backup only when the
// restore reads its lines back as written: a line break would let it add
// sections or keys to whatever the backup is restored into; every bracket of a
// header line is dropped; a NUL byte loses its line (and a header's, its
// section); a line beginning with "#", ";" or "/" is a comment and one
// beginning with "[" a header; a key line is split at its first "=", and one
// with an empty name is not restored. Null when the lines read back as
// written, else why they would not.
const char* UnsafeHeaderLine(const std::string& section)
{
    if (section.empty()) {
        return "its section has no name";
    }
    if (HoldsLineBreak(section)) {
        return "its section's name holds a line break";
    }
    if (section.find_first_of("[]") != std::string::npos) {
        return "its section's name holds \"[\" or \"]\"";
    }
    if (section.find('\0') != std::string::npos) {
        return "its section's name holds a NUL byte";
    }
    return nullptr;
}

const char* UnsafeKeyLine(const std::string& key, const std::string& value)
{
    if (HoldsLineBreak(key) || HoldsLineBreak(value)) {
        return "its name or value holds a line break";
    }
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
        return "its name or value holds a NUL byte";
    }
    if (key.empty()) {
        return "its name is empty";
    }
    if (key[0] == '[') {
        return "its name begins with \"[\"";
    }
    if (key[0] == '#' || key[0] == ';' || key[0] == '/') {
        return "its name begins with \"#\", \";\" or \"/\", which mark a comment";
    }
    if (key.find('=') != std::string::npos) {
        return "its name holds \"=\"";
    }
    return nullptr;
}

// The "chartdata" section is never backed up, and a restore does not keep it.
bool LeftOutByDesign(const std::string& section)
{
    return string_compare_insensitive(section, Section::cChartData);
}

// A setting the backup file cannot hold, and why.
struct UnheldSetting {
    std::string section;
    std::string key;
    std::string value;
    const char* why;
};

// The one rule for both sides: a backup leaves these out, and a restore of a
// backup keeps them, since no file can have held them. In the map's order.
std::vector<UnheldSetting> SettingsNoFileCanHold(const ConfigSectionMap& sections)
{
    std::vector<UnheldSetting> unheld;
    for (const auto& [section, keys] : sections) {
        if (LeftOutByDesign(section)) {
            continue;
        }
        const char* sectionWhy = UnsafeHeaderLine(section);
        for (const auto& [key, value] : keys) {
            if (const char* why = sectionWhy ? sectionWhy : UnsafeKeyLine(key, value)) {
                unheld.push_back(UnheldSetting{section, key, value, why});
            }
        }
    }
    return unheld;
}

// One line per backup, not limited per kind as other lines of outside text
// are, so that every setting left out is named however many there are: the
// whole count, then the names grouped by why, up to cMaxNamesBytes, then how
// many more did not fit. Each name is quoted and escaped: names come from
// devices and web clients, and one must not read as two or as another group.
constexpr std::size_t cMaxNamesBytes = 4096;
void NameSettingsLeftOut(const std::vector<UnheldSetting>& unheld)
{
    if (unheld.empty()) {
        return;
    }
    std::vector<const char*> reasons;
    for (const UnheldSetting& setting : unheld) {
        if (std::find(reasons.begin(), reasons.end(), setting.why) == reasons.end()) {
            reasons.push_back(setting.why);
        }
    }
    std::string names;
    std::size_t named = 0;
    bool full = false;
    for (const char* why : reasons) {
        std::string group;
        for (const UnheldSetting& setting : unheld) {
            if (setting.why != why) {
                continue;
            }
            const std::string name = OutsideLog::Quote(setting.section) + " / " + OutsideLog::Quote(setting.key);
            const std::string separator = group.empty() ? (names.empty() ? "" : "; ") : ", ";
            if (names.size() + group.size() + separator.size() + name.size() > cMaxNamesBytes) {
                full = true;
                break;
            }
            group += separator + name;
            ++named;
        }
        if (!group.empty()) {
            names += group + " (" + why + ")";
        }
        if (full) {
            break;
        }
    }
    if (named < unheld.size()) {
        names += (names.empty() ? "" : "; ") + std::string("and ") + std::to_string(unheld.size() - named) + " more";
    }
    errno = 0;
    EventLogger::Error("%zu settings not backed up: %s", unheld.size(), names.c_str());
}

// How the database tells names apart (case-insensitive, up to a NUL byte,
// and by length): two names alike in this are one row.
std::string DatabaseName(const std::string& name)
{
    return string_tolower(name.substr(0, name.find('\0'))) + '/' + std::to_string(name.size());
}

// The file name came with a request: only it is cut.
std::string ShownPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameStart) + OutsideLog::Cut(std::string_view(path).substr(nameStart));
}

// Files and bytes the archive holds, leaving out `replaced`.
struct ArchiveUse {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
};
ArchiveUse MeasureArchive(const std::string& directory, const std::string& replaced)
{
    ArchiveUse use;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
        std::error_code ignored;
        if (entry.path().filename() == replaced || entry.is_directory(ignored)) {
            continue;
        }
        ++use.files;
        if (entry.is_regular_file(ignored)) {
            use.bytes += entry.file_size(ignored);
        }
    }
    return use;
}

// On standard error in the manner of perror, and as the caller's reason.
void ReportSystemError(const char* text, std::string* reason)
{
    const int error = errno;
    EventLogger::ReportOnStandardError(text);
    if (reason) {
        *reason = std::string(text) + ": " + std::strerror(error);
    }
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(fd, text.data() + written, text.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return true;
}

// Reads the file's INI lines into sections. False when it cannot be opened or
// read to its end. Symbolic links are not followed.
bool ReadIniFile(const std::string& path, ConfigSectionMap& sections)
{
    EventLogger::Debug("Reading configuration file %s", path.c_str());
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        OutsideLog::Error("Unable to open configuration file %s", ShownPath(path).c_str());
        return false;
    }
    std::string text;
    char buffer[8192];
    bool readToEnd = false;
    for (;;) {
        const ssize_t result = ::read(fd, buffer, sizeof buffer);
        if (result > 0) {
            text.append(buffer, static_cast<std::size_t>(result));
        } else if (result == 0) {
            readToEnd = true;
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    if (!readToEnd) {
        OutsideLog::Error("Unable to read configuration file %s", ShownPath(path).c_str());
        return false;
    }

    std::string section = cGenericSection;
    // The database compares names as C text and would merge names that differ
    // only after a NUL byte: such a line is not used, nor are the keys of such
    // a section.
    bool sectionUsable = true;
    // Editors on other systems may begin a saved file with a UTF-8 byte-order
    // mark, which would otherwise hide a first section header.
    std::size_t start = text.compare(0, cByteOrderMark.size(), cByteOrderMark) == 0 ? cByteOrderMark.size() : 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // An empty line, comments, and lines whose first byte is NUL.
        if (line.empty() || line[0] == '\0' || line[0] == '#' || line[0] == '/' || line[0] == ';') {
            continue;
        }
        std::string cleaned;
        for (const char c : line) {
            if (c != '\r') {
                cleaned.push_back(c);
            }
        }
        const bool holdsNul = cleaned.find('\0') != std::string::npos;
        if (!cleaned.empty() && cleaned[0] == '[') {
            section.clear();
            for (const char c : cleaned) {
                if (c != '[' && c != ']') {
                    section.push_back(c);
                }
            }
            sectionUsable = !holdsNul;
            continue;
        }
        // A name never holds "=" (a backup refuses one that does); a value may.
        const std::size_t equals = cleaned.find('=');
        if (equals != std::string::npos && sectionUsable && !holdsNul) {
            sections[section][cleaned.substr(0, equals)] = cleaned.substr(equals + 1);
        }
    }
    return true;
}
}  // namespace

void ConfigManagerImplementation::ConfigUpdated(eConfigId area)
{
    const auto patterns = cReloadPatterns.find(area);
    if (patterns != cReloadPatterns.end()) {
        // No drain pass in between: a record it writes to the database and
        // then to the map could otherwise be undone here by an older read.
        std::lock_guard<std::mutex> drainLock(m_drainMutex);
        for (const char* pattern : patterns->second) {
            ConfigSectionMap read;
            if (!m_database->ReadSection(string_tolower(std::string(pattern)), read)) {
                continue;
            }
            std::lock_guard<PriorityInheritanceMutex> mapLock(m_mapMutex);
            for (auto& [section, keys] : read) {
                m_sections[section] = std::move(keys);
            }
        }
    }
    Announce(area);
}

bool ConfigManagerImplementation::BackupDatabase(std::string name, std::string* reason)
{
    if (name.empty()) {
        name = cDefaultBackupName;
    }
    if (!IsPlainFileName(name)) {
        errno = 0;
        OutsideLog::Error("Backup refused: \"%s\" is not a plain file name", OutsideLog::Cut(name).c_str());
        if (reason) {
            *reason = "\"" + OutsideLog::Cut(name) + "\" is not a plain file name";
        }
        return false;
    }
    const std::string fileName = name + "_" + TimeUtility::GetFileDateString() + cBackupSuffix;
    const std::string path = ArchivePath(fileName);
    const ArchiveUse use = path.empty() ? ArchiveUse{} : MeasureArchive(ArchivePath(""), fileName);
    // A file of the same name and day is replaced, so it is not counted.
    if (use.files >= cMaxArchiveFiles || use.bytes >= cMaxArchiveBytes) {
        const std::string cap = use.files >= cMaxArchiveFiles ? std::to_string(cMaxArchiveFiles) + " files"
                                                              : std::to_string(cMaxArchiveBytes) + " bytes";
        errno = 0;
        OutsideLog::Error("Backup refused: the archive holds %zu files, %ju bytes (the cap is %s)", use.files,
                          use.bytes, cap.c_str());
        if (reason) {
            *reason = "the archive holds " + std::to_string(use.files) + " files, " + std::to_string(use.bytes) +
                      " bytes (the cap is " + cap + "): no more are kept";
        }
        return false;
    }
    OutsideLog::LogEvent("Backup database to file %s", OutsideLog::Cut(name).c_str());

    if (!path.empty()) {
        // A fresh home has no archive yet; a failure shows in the open below.
        std::error_code ignored;
        std::filesystem::create_directories(ArchivePath(""), ignored);
    }
    return WriteSettingsFile(path, reason);
}

bool ConfigManagerImplementation::WriteSettingsFile(const std::string& path, std::string* reason)
{
    std::string text;
    std::vector<UnheldSetting> unheld;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mapMutex);
        unheld = SettingsNoFileCanHold(m_sections);
        for (const auto& [section, keys] : m_sections) {
            if (LeftOutByDesign(section) || UnsafeHeaderLine(section)) {
                continue;
            }
            text += "\r\n[" + section + "]\r\n";
            for (const auto& [key, value] : keys) {
                if (!UnsafeKeyLine(key, value)) {
                    text += key + "=" + value + "\r\n";
                }
            }
        }
    }
    NameSettingsLeftOut(unheld);

    // Written beside the file and renamed over it once complete, so a failed
    // write never leaves a cut-short file (which a restore would take for a
    // whole one) in place of an earlier one.
    const std::string partialPath = path.empty() ? std::string() : path + ".partial";
    const int fd = partialPath.empty()
                       ? -1
                       : ::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd < 0) {
        if (partialPath.empty()) {
            errno = ENOENT;
        }
        ReportSystemError("Unable to open database backup file", reason);
        return false;
    }
    ::fchmod(fd, 0664);
    bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (!written) {
        ReportSystemError("Unable to write database backup file", reason);
    }
    if (::close(fd) != 0 && written) {
        ReportSystemError("Unable to write database backup file", reason);
        written = false;
    }
    if (written && ::rename(partialPath.c_str(), path.c_str()) != 0) {
        ReportSystemError("Unable to write database backup file", reason);
        written = false;
    }
    if (!written) {
        ::unlink(partialPath.c_str());
    }
    return written;
}

void ConfigManagerImplementation::RemoveUnfinishedBackups()
{
    const std::string archive = ArchivePath("");
    if (archive.empty()) {
        return;
    }
    const std::string suffix = std::string(cBackupSuffix) + ".partial";
    std::error_code error;
    std::filesystem::directory_iterator entries(archive, error);
    if (error) {
        return;  // no archive yet
    }
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            !entry.is_regular_file(error)) {
            continue;
        }
        const auto written = std::filesystem::last_write_time(entry.path(), error);
        if (error || now - written < cUnfinishedBackupAge) {
            continue;
        }
        if (std::filesystem::remove(entry.path(), error)) {
            EventLogger::LogEvent("Removed unfinished backup file %s", OutsideLog::Cut(name).c_str());
        }
    }
}

bool ConfigManagerImplementation::LoadFromFile(std::string path)
{
    ConfigSectionMap read;
    if (!ReadIniFile(path, read)) {
        return false;
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_mapMutex);
    for (auto& [section, keys] : read) {
        for (auto& [key, value] : keys) {
            m_sections[section][key] = std::move(value);
        }
    }
    return true;
}

bool ConfigManagerImplementation::RestoreDatabase(std::string name)
{
    return Restore(name, true);
}

bool ConfigManagerImplementation::FactoryReset()
{
    return Restore(cFactoryDefaultFile, false);
}

bool ConfigManagerImplementation::Restore(const std::string& name, bool keepUnheld)
{
    if (!IsPlainFileName(name)) {
        errno = 0;
        OutsideLog::Error("Restore refused: \"%s\" is not a plain file name", OutsideLog::Cut(name).c_str());
        return false;
    }
    const std::string path = ArchivePath(name);
    struct stat info {};
    const bool found = !path.empty() && ::lstat(path.c_str(), &info) == 0;
    if (!found || !S_ISREG(info.st_mode)) {
        // The system's reason only when the look-up itself failed.
        if (found || path.empty()) {
            errno = 0;
        }
        OutsideLog::Error("Unable to locate backup file %s", OutsideLog::Cut(name).c_str());
        return false;
    }
    OutsideLog::LogEvent("Begin restore of database from file %s", OutsideLog::Cut(name).c_str());

    std::vector<std::string> keptValues;
    for (const std::string* key : cKeptSettings) {
        keptValues.push_back(GetStringValue(Section::cSettings, *key));
    }

    ConfigSectionMap fileSections;
    if (!ReadIniFile(path, fileSections)) {
        OutsideLog::LogEvent("Configuration in file %s is invalid. Restore cancelled.", OutsideLog::Cut(name).c_str());
        return false;
    }

    // Database, then map, with no drain pass between them (the same lock
    // order as a drain); records still queued are written after a restore.
    // The processor restarts after a restore, so the database must never be
    // left empty: the old contents stay until the new ones are committed
    // whole. Holding the drain lock, no record is half written or taken out
    // of the queue by a pass: every record not yet written is in the queue.
    std::lock_guard<std::mutex> drainLock(m_drainMutex);
    // A factory reset means to lose them: only the unit's own settings stay.
    std::vector<UnheldSetting> unheld;
    if (keepUnheld) {
        std::lock_guard<PriorityInheritanceMutex> mapLock(m_mapMutex);
        unheld = SettingsNoFileCanHold(m_sections);
    }
    std::vector<DatabaseRow> rows;
    std::set<std::pair<std::string, std::string>> fileNames;
    for (const auto& [section, keys] : fileSections) {
        for (const auto& [key, value] : keys) {
            rows.push_back(DatabaseRow{section, key, value});
            fileNames.emplace(DatabaseName(section), DatabaseName(key));
        }
    }
    const std::size_t fileRowCount = rows.size();
    // Settings no backup can have held stay, unless the file sets the same
    // names; of two the database cannot tell apart, the later stays, as the
    // database keeps it.
    std::map<std::pair<std::string, std::string>, std::size_t> keptRow;
    for (const UnheldSetting& setting : unheld) {
        const auto names = std::make_pair(DatabaseName(setting.section), DatabaseName(setting.key));
        if (fileNames.count(names) != 0) {
            continue;
        }
        const DatabaseRow row{setting.section, setting.key, setting.value};
        const auto earlier = keptRow.find(names);
        if (earlier != keptRow.end()) {
            rows[earlier->second] = row;
        } else {
            keptRow.emplace(names, rows.size());
            rows.push_back(row);
        }
    }
    // The unit's own settings come last, so they override what the file holds.
    for (std::size_t i = 0; i < keptValues.size(); ++i) {
        rows.push_back(DatabaseRow{Section::cSettings, *cKeptSettings[i], keptValues[i]});
    }
    // The map as the database will read back: names lower-cased, and rows of
    // the file without a section or key name left out as a drain pass leaves
    // them; a setting kept from the map stays in it as it was.
    ConfigSectionMap restored;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DatabaseRow& row = rows[i];
        if (i >= fileRowCount || (!row.section.empty() && !row.key.empty())) {
            restored[string_tolower(row.section)][string_tolower(row.key)] = row.value;
        }
    }

    // A factory reset drops what was queued before it: a user's command
    // just before the reset must not outlive it. Taken before the database
    // is replaced, so that whatever is queued from then on is written after.
    std::deque<DatabaseRecord> dropped;
    if (!keepUnheld) {
        std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
        dropped.swap(m_queue);
    }
    if (!m_database->ReplaceContents(rows)) {
        // Nothing changed, so nothing queued is lost either.
        Requeue(std::move(dropped));
        errno = 0;  // the database's own line says why
        OutsideLog::Error("Restore from file %s failed: settings left unchanged", OutsideLog::Cut(name).c_str());
        return false;
    }
    {
        std::lock_guard<PriorityInheritanceMutex> mapLock(m_mapMutex);
        m_sections.swap(restored);
    }
    if (!keepUnheld) {
        // A web client may repeat the reset: a rate-limited line.
        OutsideLog::LogEvent("Factory reset done: %zu queued settings dropped, not written", dropped.size());
    }
    return true;
}
