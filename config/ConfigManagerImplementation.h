#pragma once
#include "config/DatabaseAccess.h"
#include "core/ConfigManager.h"
#include "core/Identifiers.h"
#include "core/MessageQueue.h"
#include "core/PriorityInheritanceMutex.h"

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class DataItem;

// One queued write; names in the caller's letter case. Area 0 announces
// nothing.
struct DatabaseRecord {
    std::string section;
    std::string key;
    std::string value;
    eConfigId configId;
};

// The configuration store: every setting in memory, loaded from the database
// once at construction; writes queued and drained by the maintenance thread.
//
// Threads: getters, QueueDatabaseUpdate and the deletions from any thread;
// ProcessQueue from the maintenance thread (and the constructor and
// destructor); ConfigUpdated, BackupDatabase, RestoreDatabase and
// FactoryReset from the web interface's threads.
// QueueDatabaseUpdate never waits for the disk: callers hold their own locks
// and some run on the 10 ms path. A drain takes the records out of the queue
// and writes them with m_queueMutex free.
// Locks, always taken in this order: m_drainMutex (one drain pass, reload or
// restore at a time, so records reach the database in queue order), then the
// database's own mutex, then m_mapMutex (guards m_sections), then the bus's
// lock inside PublishData. The database mutex and m_mapMutex are never held
// together. m_queueMutex (guards m_queue) is held only to move records in or
// out, with nothing taken inside it. The deletions take neither m_drainMutex
// nor m_queueMutex.
class ConfigManagerImplementation : public ConfigManager {
public:
    // Each queued setting is distinct (a setting queued again replaces its
    // record), so this is reached only when the database refuses writes for
    // long while ever new settings come; far more than the defaults of a
    // fresh start.
    static constexpr std::size_t cMaxQueuedRecords = 4096;

    // The bus is used only to publish change notices and may be null. Tests
    // may set a smaller bound on the queue.
    explicit ConfigManagerImplementation(MessageQueue<DataItem>* bus,
                                         std::size_t maxQueuedRecords = cMaxQueuedRecords);
    // Writes what is still queued (announcing nothing); a record the database
    // refuses is named in an Error line.
    ~ConfigManagerImplementation() override;
    ConfigManagerImplementation(const ConfigManagerImplementation&) = delete;
    ConfigManagerImplementation& operator=(const ConfigManagerImplementation&) = delete;

    bool DeleteKey(std::string section, std::string key) override;
    bool DeleteSection(std::string section) override;
    bool GetBoolValue(std::string section, std::string key) override;
    double GetDoubleValue(std::string section, std::string key, double defaultValue) override;
    int GetIntValue(std::string section, std::string key, int defaultValue) override;
    long GetLongValue(std::string section, std::string key, long defaultValue) override;
    std::string GetStringValue(std::string section, std::string key) override;
    uint64_t GetUint64Value(std::string section, std::string key) override;
    ConfigSection GetSection(std::string section) override;
    ConfigSectionMap GetSectionsForPrefix(std::string prefix) override;
    std::vector<std::string> GetStringList(const std::string& section, const std::string& key,
                                           char separator) override;
    // A setting already queued (names in any letter case) gets the new value
    // in its place; the queue is bounded, and a new setting beyond the bound
    // is dropped with one Error line per spell of drops.
    void QueueDatabaseUpdate(const std::string& section, const std::string& key, const std::string& value,
                             eConfigId area) override;
    // Records waiting for the database.
    std::size_t QueuedRecordCount();

    // One drain pass: queued records in order, each into the database and the
    // map as one step, then its change notice. Stops at the first record the
    // database refuses, which goes back to the front of the queue with those
    // after it, ahead of any queued meanwhile. True when the queue is empty
    // afterwards.
    bool ProcessQueue();

    // Settings changed in the database from outside: re-reads the sections of
    // one area (none for an area without any) and publishes its change notice.
    void ConfigUpdated(eConfigId area);
    // Writes every section but "chartdata" to archive/<name>_DD_MM_YYYY.dbbackup
    // ("archive" for the empty name), making the archive directory when it is
    // missing. A setting that a restore would not read back as it is (its
    // names or value holding what the file cannot carry, or its section
    // nameless) is left out, and one Error line per backup, "N settings not
    // backed up: ...", gives their count and names them. False, with
    // nothing replaced, when the name is not a plain file name, the archive
    // holds too many files or bytes, or the file could not be written whole;
    // then `reason`, when given, says why, with the name cut (OutsideLog::Cut).
    bool BackupDatabase(std::string name, std::string* reason = nullptr);
    // A client that asks for backup after backup must not fill the disk: a
    // backup is refused while the archive holds this many files or bytes.
    // Nothing here removes backups, so the file cap leaves room for a daily
    // backup under one name for more than ten years.
    static constexpr std::size_t cMaxArchiveFiles = 4096;
    static constexpr std::uintmax_t cMaxArchiveBytes = 64ull * 1024 * 1024;
    // Writes the settings as a backup does, to `path`: what the factory-default
    // file is made of. False when it could not be written whole; then
    // `reason`, when given, says why.
    bool WriteSettingsFile(const std::string& path, std::string* reason = nullptr);
    // Removes the partial files ("*.dbbackup.partial") that backups cut short
    // left in the archive directory; one written in the last cUnfinishedBackupAge
    // may belong to a backup under way in another process and stays.
    void RemoveUnfinishedBackups();
    static constexpr std::chrono::seconds cUnfinishedBackupAge{10};
    // Adds the settings of an INI file to the map, names exactly as read.
    bool LoadFromFile(std::string path);
    // Replaces every setting with those of the backup archive/<name> in one
    // database transaction, keeping the unit's identity and network settings,
    // and every setting that a backup leaves out as no file can hold it (where
    // the file does not set the same names); "chartdata" goes. False, with
    // nothing changed, for a name that is not a plain file name, a missing or
    // unreadable file, or a database that refuses the new contents.
    bool RestoreDatabase(std::string name);
    // The factory reset: as RestoreDatabase from archive/config.default, but
    // only the unit's identity and network settings are kept; every other
    // setting is the factory file's, and writes still queued when it replaces
    // the database are dropped (their count in its event line); those queued
    // afterwards are written. A reset that fails changes nothing, the queue
    // included.
    bool FactoryReset();

private:
    bool Restore(const std::string& name, bool keepUnheld);
    // The shared shape of the numeric getters: absent gives the default, and a
    // text `parse` refuses gives a debug line and the default.
    template <typename T, typename Parse>
    T GetNumber(std::string section, std::string key, T defaultValue, const char* typeName, Parse parse);
    // Start-up steps that queue records with area 0; called only from the
    // constructor, before the start drain.
    void UpdateDefaultValues();
    void ApplyDatabasePatches();
    void MoveDeadband(const std::string& fromSection);
    void MoveSection(const std::string& fromSection, const std::string& toSection,
                     const std::set<std::string>& keysThatStay);

    // Names used unchanged (the caller lower-cases).
    std::string _getValue(const std::string& section, const std::string& key);
    bool _deleteKey(const std::string& section, const std::string& key);
    bool _deleteSection(const std::string& section);
    // No lock: only while the constructor runs.
    bool _keyExists(const std::string& section, const std::string& key);

    // Repeated passes until the queue is empty, at most cDrainPasses of them.
    bool DrainQueue(bool announce);
    bool DrainPass(bool announce);
    bool ApplyRecord(const DatabaseRecord& record, bool announce);
    // Puts records taken out of the queue back at its front, ahead of those
    // queued meanwhile; a setting queued again meanwhile keeps only its newer
    // value. Takes m_queueMutex.
    void Requeue(std::deque<DatabaseRecord>&& taken);
    void Announce(eConfigId area);
    // The same setting, with areas that one record can announce.
    static bool SameSetting(const DatabaseRecord& queued, const DatabaseRecord& record);
    static void MergeInto(DatabaseRecord& queued, DatabaseRecord&& record);

    ConfigSectionMap m_sections;
    PriorityInheritanceMutex m_mapMutex;
    std::unique_ptr<DatabaseAccess> m_database;
    MessageQueue<DataItem>* m_messageQueue;
    std::deque<DatabaseRecord> m_queue;
    PriorityInheritanceMutex m_queueMutex;
    // A record was dropped at the bound and none accepted since; guarded by m_queueMutex.
    bool m_dropping = false;
    const std::size_t m_maxQueuedRecords;
    std::mutex m_drainMutex;
};
