/*
 * Keeps the settings as an in-memory map of lower-cased section and key names, mirrored in a
 * database, and sends the bus a notice when an area changes. Writers only queue records. A drain
 * pass, holding m_drainMutex, takes the whole queue and applies each record in a fixed order: it
 * prepares the map node, writes the database, commits the node to the map, then announces the
 * area. Records that fail go back to the front of the queue. Readers lower-case the names and read
 * only the map under m_mapMutex; the numeric getters return the caller's default when a value is
 * absent or cannot be parsed.
 */
#include "config/ConfigManagerImplementation.h"

#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/OutsideLog.h"
#include "core/StringUtility.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <thread>

namespace {
// The start and shutdown drains must neither wait for ever on a database that
// refuses writes nor give up on a moment's lock by another connection.
constexpr int cDrainPasses = 3;
// Three passes means DrainQueue sleeps at most twice, about 200 ms in all, before it reports
// failure.
constexpr std::chrono::milliseconds cDrainPause{100};

// A queued record's place in the map, built before the database is written:
// everything that can fail (allocation) happens first, so once the database
// holds the record the map takes it without any chance of failing, and the
// two never disagree.
struct PendingEntry {
    // A node extracted from a one-element map still owns its allocation, so linking it into
    // m_sections later needs no new memory.
    ConfigSectionMap::node_type section;
    ConfigSection::node_type key;
};

// Lower-cases both names to match the map's keys. The section node carries an empty ConfigSection,
// and the key node carries a copy of the value. Any allocation failure is thrown here, before the
// database is touched.
PendingEntry PrepareEntry(const DatabaseRecord& record)
{
    ConfigSectionMap sectionHolder;
    sectionHolder.emplace(string_tolower(record.section), ConfigSection());
    ConfigSection keyHolder;
    keyHolder.emplace(string_tolower(record.key), record.value);
    // Each holder has exactly one element, so begin() is the entry that was just placed.
    return PendingEntry{sectionHolder.extract(sectionHolder.begin()), keyHolder.extract(keyHolder.begin())};
}

// No allocation: nodes are linked in, or the new value swapped into place.
void CommitEntry(ConfigSectionMap& sections, PendingEntry& entry) noexcept
{
    // When the section already exists, the prepared section node goes unused and is freed along
    // with the entry.
    auto section = sections.find(entry.section.key());
    if (section == sections.end()) {
        section = sections.insert(std::move(entry.section)).position;
    }
    ConfigSection& keys = section->second;
    const auto key = keys.find(entry.key.key());
    if (key == keys.end()) {
        keys.insert(std::move(entry.key));
    } else {
        // Swapping strings does not allocate: the old value moves into the entry and is freed when
        // the entry goes out of scope.
        key->second.swap(entry.key.mapped());
    }
}

// The strto functions set end to start when nothing was converted, as for "" or "abc".
bool NoDigits(const char* start, const char* end)
{
    return end == start;
}
}  // namespace

// The database is read first because UpdateDefaultValues and ApplyDatabasePatches check the loaded
// map. Their records carry no area, so this drain sends no notices.
ConfigManagerImplementation::ConfigManagerImplementation(MessageQueue<DataItem>* bus, std::size_t maxQueuedRecords)
    : m_database(std::make_unique<DatabaseAccess>()), m_messageQueue(bus), m_maxQueuedRecords(maxQueuedRecords)
{
    // Nothing else runs yet: no lock needed. A missing or unreadable database
    // leaves the map empty.
    m_database->ReadDatabase(m_sections);
    UpdateDefaultValues();
    ApplyDatabasePatches();
    // Complete before any component reads; what the database refuses now is
    // left to the maintenance thread.
    DrainQueue(true);
}

// Up to three passes with no notices. If the passes fail, whatever is still queued is only logged.
ConfigManagerImplementation::~ConfigManagerImplementation()
{
    // Settings queued after the last maintenance pass must not vanish.
    if (DrainQueue(false)) {
        return;
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
    for (const DatabaseRecord& record : m_queue) {
        errno = 0;  // the database's own lines say why
        // Names and values may come from devices on the boat's networks.
        EventLogger::Error("Configuration not saved at shutdown: section %s key %s value %s",
                           OutsideLog::Cut(record.section).c_str(), OutsideLog::Cut(record.key).c_str(),
                           OutsideLog::Cut(record.value).c_str());
    }
}

void ConfigManagerImplementation::QueueDatabaseUpdate(const std::string& section, const std::string& key,
                                                      const std::string& value, eConfigId area)
{
    DatabaseRecord record{section, key, value, area};
    // Only the first drop after the queue fills is logged. The flag clears once a record fits
    // again. For example, with a cap of 100 and a full queue, three dropped updates give one error
    // line.
    bool firstDrop = false;
    std::size_t queued = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
        // Newest first: a setting queued again is usually the one queued last.
        for (auto queuedRecord = m_queue.rbegin(); queuedRecord != m_queue.rend(); ++queuedRecord) {
            if (SameSetting(*queuedRecord, record)) {
                MergeInto(*queuedRecord, std::move(record));
                return;
            }
        }
        if (m_queue.size() >= m_maxQueuedRecords) {
            firstDrop = !m_dropping;
            m_dropping = true;
            queued = m_queue.size();
        } else {
            m_dropping = false;
            m_queue.push_back(std::move(record));
        }
    }
    // The error is logged after the queue mutex is released, so a slow log does not hold up other
    // writers.
    if (firstDrop) {
        errno = 0;
        EventLogger::Error("Configuration queue full (%zu settings waiting for the database): section %s key %s "
                           "not saved",
                           queued, section.c_str(), key.c_str());
    }
}

// Names are compared case-insensitively. For example, heading/Mode with area 1 and HEADING/mode
// with no area are one setting, but area 1 and area 2 stay as two records so that both notices go
// out.
bool ConfigManagerImplementation::SameSetting(const DatabaseRecord& queued, const DatabaseRecord& record)
{
    // Two different areas both announced: each notice is kept.
    const bool areasAgree =
        queued.configId == record.configId || queued.configId == eConfigNone || record.configId == eConfigNone;
    return areasAgree && string_compare_insensitive(queued.key, record.key) &&
           string_compare_insensitive(queued.section, record.section);
}

// The newer value always wins. Its area is used unless it has none, in which case the queued
// record's area is kept.
void ConfigManagerImplementation::MergeInto(DatabaseRecord& queued, DatabaseRecord&& record)
{
    // A notice either record was to give still goes out.
    const eConfigId area = record.configId != eConfigNone ? record.configId : queued.configId;
    queued = std::move(record);
    queued.configId = area;
}

std::size_t ConfigManagerImplementation::QueuedRecordCount()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
    return m_queue.size();
}

// A single announcing pass. False means a record failed and is still queued, ahead of newer
// records.
bool ConfigManagerImplementation::ProcessQueue()
{
    return DrainPass(true);
}

bool ConfigManagerImplementation::DrainQueue(bool announce)
{
    // Passes are numbered from 1. The pause comes only between passes, never after the last one.
    for (int pass = 1;; ++pass) {
        if (DrainPass(announce)) {
            return true;
        }
        if (pass == cDrainPasses) {
            return false;
        }
        std::this_thread::sleep_for(cDrainPause);
    }
}

bool ConfigManagerImplementation::DrainPass(bool announce)
{
    // The drain lock is held for the whole pass, so ConfigUpdated and Restore, which take it too,
    // never run between a record's database write and its map commit.
    std::lock_guard<std::mutex> drainLock(m_drainMutex);
    // Records queued while a batch is being written are taken in the next round. True is returned
    // only once the queue is found empty.
    for (;;) {
        std::deque<DatabaseRecord> taken;
        {
            std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
            if (m_queue.empty()) {
                return true;
            }
            // Taking the whole queue by swap keeps the queue mutex free during database writes, so
            // writers can keep queueing.
            taken.swap(m_queue);
        }
        while (!taken.empty()) {
            // The records before the failed one are already applied. The failed record and
            // everything after it are returned in order.
            if (!ApplyRecord(taken.front(), announce)) {
                Requeue(std::move(taken));
                return false;
            }
            taken.pop_front();
        }
    }
}

// Every taken record is older than anything now queued. An older record whose setting has been
// queued again is dropped, but it passes its area on if the newer record has none. For example,
// taken [a=1 area 4] and queued [a=2 no area] become [a=2 area 4]. The remaining records go to the
// front in their original order.
void ConfigManagerImplementation::Requeue(std::deque<DatabaseRecord>&& taken)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
    std::deque<DatabaseRecord> kept;
    for (DatabaseRecord& record : taken) {
        auto newer = m_queue.begin();
        while (newer != m_queue.end() && !SameSetting(record, *newer)) {
            ++newer;
        }
        if (newer == m_queue.end()) {
            kept.push_back(std::move(record));
        } else if (newer->configId == eConfigNone) {
            newer->configId = record.configId;
        }
    }
    m_queue.insert(m_queue.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

// If preparing the entry fails, false is returned before the database is written, so the database
// and the map still agree.
bool ConfigManagerImplementation::ApplyRecord(const DatabaseRecord& record, bool announce)
{
    PendingEntry entry;
    try {
        entry = PrepareEntry(record);
    } catch (const std::exception& e) {
        errno = 0;
        EventLogger::Error("Failed to insert value into section map: %s", e.what());
        return false;
    }
    // This failure is logged only at debug level; the caller requeues the record.
    if (!m_database->UpdateSectionAndKey(record.section, record.key, record.value)) {
        EventLogger::Debug("Database write failed for section %s", record.section.c_str());
        return false;
    }
    // A record without a section or key name is written to the file only.
    if (!record.section.empty() && !record.key.empty()) {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mapMutex);
        CommitEntry(m_sections, entry);
    }
    // After the map holds the value: a receiver reading on the notice sees it.
    if (announce && record.configId != eConfigNone) {
        Announce(record.configId);
    }
    return true;
}

void ConfigManagerImplementation::Announce(eConfigId area)
{
    // Without a bus, no notice is sent and the change is still stored.
    if (!m_messageQueue) {
        return;
    }
    m_messageQueue->PublishData(
        DataItem(eSenderConfigNotice, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, area));
}

// Expects names that are already lower-cased. An absent key and an empty value both give an empty
// string.
std::string ConfigManagerImplementation::_getValue(const std::string& section, const std::string& key)
{
    std::string value;
    std::lock_guard<PriorityInheritanceMutex> lock(m_mapMutex);
    try {
        const auto foundSection = m_sections.find(section);
        if (foundSection != m_sections.end()) {
            const auto foundKey = foundSection->second.find(key);
            if (foundKey != foundSection->second.end()) {
                value = foundKey->second;
            }
        }
    } catch (const std::exception& e) {
        errno = 0;
        EventLogger::Error("Failed to read value from section map: %s", e.what());
    }
    return value;
}

// True for a key that is present even when its value is empty, which _getValue cannot tell apart
// from an absent key.
bool ConfigManagerImplementation::_keyExists(const std::string& section, const std::string& key)
{
    const auto foundSection = m_sections.find(section);
    return foundSection != m_sections.end() && foundSection->second.count(key) != 0;
}

bool ConfigManagerImplementation::_deleteKey(const std::string& section, const std::string& key)
{
    // The database is changed first. The map loses the key only after the database delete
    // succeeds, so the map never lacks a key the database still holds.
    if (!m_database->DeleteValue(section, key)) {
        return false;
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_mapMutex);
    const auto foundSection = m_sections.find(section);
    if (foundSection != m_sections.end()) {
        foundSection->second.erase(key);
    }
    return true;
}

bool ConfigManagerImplementation::_deleteSection(const std::string& section)
{
    if (!m_database->DeleteSection(section)) {
        return false;
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_mapMutex);
    m_sections.erase(section);
    return true;
}

bool ConfigManagerImplementation::DeleteKey(std::string section, std::string key)
{
    string_tolower(section);
    string_tolower(key);
    return _deleteKey(section, key);
}

bool ConfigManagerImplementation::DeleteSection(std::string section)
{
    string_tolower(section);
    return _deleteSection(section);
}

std::string ConfigManagerImplementation::GetStringValue(std::string section, std::string key)
{
    string_tolower(section);
    string_tolower(key);
    return _getValue(section, key);
}

// A value that holds "true" anywhere, or is exactly on, enable, enabled or 1, reads as true. An
// absent key reads as false.
bool ConfigManagerImplementation::GetBoolValue(std::string section, std::string key)
{
    std::string text = GetStringValue(std::move(section), std::move(key));
    string_tolower(text);
    if (text.find("true") != std::string::npos) {
        return true;
    }
    return text == "on" || text == "enable" || text == "enabled" || text == "1";
}

template <typename T, typename Parse>
T ConfigManagerImplementation::GetNumber(std::string section, std::string key, T defaultValue, const char* typeName,
                                         Parse parse)
{
    string_tolower(section);
    string_tolower(key);
    const std::string text = _getValue(section, key);
    // An absent key and an empty value both give defaultValue. A value that fails to parse is
    // logged at debug level and also gives the default.
    if (text.empty()) {
        return defaultValue;
    }
    T value{};
    if (!parse(text, value)) {
        EventLogger::Debug("Invalid %s at %s - %s", typeName, section.c_str(), key.c_str());
        return defaultValue;
    }
    return value;
}

double ConfigManagerImplementation::GetDoubleValue(std::string section, std::string key, double defaultValue)
{
    return GetNumber(std::move(section), std::move(key), defaultValue, "double",
                     [](const std::string& text, double& value) {
                         char* end = nullptr;
                         errno = 0;
                         value = std::strtod(text.c_str(), &end);
                         // Only a leading number is needed: "1.5kn" gives 1.5. A value out of
                         // range sets ERANGE and gives the default.
                         return !NoDigits(text.c_str(), end) && errno != ERANGE;
                     });
}

int ConfigManagerImplementation::GetIntValue(std::string section, std::string key, int defaultValue)
{
    return GetNumber(std::move(section), std::move(key), defaultValue, "int", [](const std::string& text, int& value) {
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts prefixes, so "0x10" gives 16 and "010" gives 8. "3000000000" fits a long
        // long but is above INT_MAX, so it gives the default.
        const long long number = std::strtoll(text.c_str(), &end, 0);
        value = static_cast<int>(number);
        return !NoDigits(text.c_str(), end) && errno != ERANGE && number >= INT_MIN && number <= INT_MAX;
    });
}

long ConfigManagerImplementation::GetLongValue(std::string section, std::string key, long defaultValue)
{
    return GetNumber(std::move(section), std::move(key), defaultValue, "long",
                     [](const std::string& text, long& value) {
                         char* end = nullptr;
                         errno = 0;
                         // Base 0 here as well, so hexadecimal and octal prefixes are read the
                         // same way as in GetIntValue.
                         value = std::strtol(text.c_str(), &end, 0);
                         return !NoDigits(text.c_str(), end) && errno != ERANGE;
                     });
}

uint64_t ConfigManagerImplementation::GetUint64Value(std::string section, std::string key)
{
    return GetNumber<uint64_t>(std::move(section), std::move(key), 0, "uint64_t",
                               [](const std::string& text, uint64_t& value) {
                                   // strtoull would turn "-1" into the largest value; a
                                   // unique identifier is never negative.
                                   const auto sign = text.find_first_not_of(" \t\n\v\f\r");
                                   char* end = nullptr;
                                   errno = 0;
                                   // Base 10 only. A minus sign after leading white space is
                                   // refused, so " -1" gives 0 rather than the largest value.
                                   value = std::strtoull(text.c_str(), &end, 10);
                                   return !NoDigits(text.c_str(), end) && errno != ERANGE &&
                                          !(sign != std::string::npos && text[sign] == '-');
                               });
}

// Returns a copy, so the caller holds no lock while using it. An absent section gives an empty
// one.
ConfigSection ConfigManagerImplementation::GetSection(std::string section)
{
    string_tolower(section);
    std::lock_guard<PriorityInheritanceMutex> lock(m_mapMutex);
    const auto found = m_sections.find(section);
    return found != m_sections.end() ? found->second : ConfigSection();
}

ConfigSectionMap ConfigManagerImplementation::GetSectionsForPrefix(std::string prefix)
{
    string_tolower(prefix);
    // For example, the prefix "nmea" takes "nmea", "nmea1" and "nmea2", and the loop stops at the
    // first name that does not begin with it. Each section is copied whole.
    ConfigSectionMap matching;
    std::lock_guard<PriorityInheritanceMutex> lock(m_mapMutex);
    // Names are ordered bytewise, so all names with the prefix follow one
    // another from its lower bound on.
    for (auto it = m_sections.lower_bound(prefix);
         it != m_sections.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        matching.insert(*it);
    }
    return matching;
}

std::vector<std::string> ConfigManagerImplementation::GetStringList(const std::string& section, const std::string& key,
                                                                    char separator)
{
    // GetStringValue lower-cases the names, so callers may pass them in any case.
    return string_split(GetStringValue(section, key), separator);
}
