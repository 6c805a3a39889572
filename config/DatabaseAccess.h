#pragma once
#include "core/ConfigManager.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Database {
// Under the home directory.
const std::string cDBPath = "autopilot/config/config.db";
}  // namespace Database

// One row of the table, names in the letter case to be stored.
struct DatabaseRow {
    std::string section;
    std::string key;
    std::string value;
};

// The only code that touches the configuration database: one SQLite file with
// one table, tblConfig (id, section, key, value), all text.
//
// Every operation opens the file, works and closes it again, so the file is
// never held open between operations (ResetDatabase alone leaves it open until
// the next operation ends). Section and key names are compared exactly but
// without regard to ASCII letter case; every value and name is a bound
// parameter. A table missing from the file is created on opening.
//
// Threads: the maintenance thread (writes), the web thread (reload, reset), the
// start-up thread (read, deletes). m_mutex is held for the whole of every
// operation; nothing is called back while it is held.
class DatabaseAccess {
public:
    DatabaseAccess();
    ~DatabaseAccess();
    DatabaseAccess(const DatabaseAccess&) = delete;
    DatabaseAccess& operator=(const DatabaseAccess&) = delete;

    // Every row into the map, names lower-cased; a failed read leaves the map
    // as it was.
    bool ReadDatabase(ConfigSectionMap& sections);
    // Rows whose section matches an SQL LIKE pattern (ASCII case ignored, "%"
    // and "_" are wildcards, "\" escapes). The pattern is the caller's own: text
    // from outside must go through EscapeLikePattern first.
    bool ReadSection(const std::string& sectionPattern, ConfigSectionMap& sections);
    // Replaces the row of (section, key) in place, keeping its id, or adds one.
    bool UpdateSectionAndKey(const std::string& section, const std::string& key, const std::string& value);
    // Deleting what is not stored succeeds.
    bool DeleteValue(const std::string& section, const std::string& key);
    bool DeleteSection(const std::string& section);
    // Drops and re-creates the table empty; the connection stays open.
    bool ResetDatabase();
    // Replaces every row with these, in order, in one transaction: on any
    // failure the table keeps its old rows. A later row of the same names
    // (any letter case) replaces an earlier one.
    bool ReplaceContents(const std::vector<DatabaseRow>& rows);

    bool OpenConnection();
    bool CloseConnection();

    // The text with "%", "_" and "\" made literal for ReadSection.
    static std::string EscapeLikePattern(const std::string& text);

private:
    struct Failure {
        std::string format;  // one %d for SQLite's result code
        int code = 0;
    };
    enum class ChangeKind { Write, DeleteKey, DeleteSection };

    bool Open(const char* failureText);
    void Close();
    // Runs `once` up to a few times while it fails with a passing condition
    // (busy, locked, I/O, corrupt); logs the last failure. Caller holds m_mutex.
    bool Attempt(const std::function<bool(Failure&)>& once);
    bool EnsureTable(Failure& failure);
    bool Change(ChangeKind kind, const std::vector<std::string>& parameters);
    bool ChangeOnce(ChangeKind kind, const std::vector<std::string>& parameters, Failure& failure);
    bool Read(const char* sql, const std::string* pattern, bool checkColumns, ConfigSectionMap& sections);
    bool ReplaceOnce(const std::vector<DatabaseRow>& rows, Failure& failure);
    bool ReadOnce(const char* sql, const std::string* pattern, bool checkColumns, ConfigSectionMap& rows,
                  Failure& failure);

    sqlite3* m_db;
    std::string m_path;
    std::mutex m_mutex;
};
