/*
 * Implements the configuration database's reads, single-row writes and deletes, and its reset,
 * over one SQLite connection guarded by m_mutex. Reads, writes and deletes take the lock, open the
 * connection through Open, and run one pass (ChangeOnce or ReadOnce) through Attempt. Attempt
 * repeats a pass up to three times, 20 ms apart, while it fails with a busy, locked, I/O or
 * corrupt code, and then the connection is closed. Every pass first runs EnsureTable, so a file
 * without tblConfig gets one. Writes and deletes pick a ChangeStatement whose bind-failure texts
 * are indexed by parameter position, while reads gather lower-cased rows apart and merge them into
 * the caller's map only on success.
 */
#include "config/DatabaseAccess.h"

#include "core/EventLogger.h"
#include "core/StringUtility.h"
#include "core/SystemPaths.h"

#include <cerrno>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {
// IF NOT EXISTS lets EnsureTable run this before every pass. Column order matters: in a SELECT *
// the section, key and value are columns 1, 2 and 3, which ReadOnce reads by index.
const char* const cCreateTable =
    "CREATE TABLE IF NOT EXISTS tblConfig ( "
    "`id` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, "
    "`section` TEXT NOT NULL, "
    "`key` TEXT NOT NULL, "
    "`value` TEXT NOT NULL "
    ");";
// With checkColumns set, ReadOnce rejects this query's result unless the table has exactly four
// columns.
const char* const cReadAll = "SELECT * from tblConfig;";
// The one placeholder takes the caller's pattern, and ESCAPE '\' makes a backslash quote the next
// character, which is the form EscapeLikePattern produces.
const char* const cReadSection = "SELECT * FROM tblConfig WHERE section LIKE ? ESCAPE '\\'";
// The %d receives SQLite's result code, or 0 when the column count is wrong.
const char* const cReadFailed = "SQL config read failed: %d";

// Open logs one of these after its own line with the result code; reads use the second.
const char* const cNotConfigured = "Database is not configured to be used";
const char* const cNotConfiguredForReading = "ReadDatabase(): Database not configured for reading";

// Another connection (a tool of the web client, a restore) may hold the file
// for a moment. Waits are short and counted, so the maintenance thread, which
// holds the store's drain mutex meanwhile, is never stuck here.
constexpr int cBusyTimeoutMs = 50;
// At most three passes, so a passing failure adds at most two 20 ms pauses to SQLite's own busy
// waits of up to 50 ms per statement.
constexpr int cAttempts = 3;
constexpr std::chrono::milliseconds cRetryPause{20};

// bindFailures[i] is the message for placeholder i + 1, so it must have at least as many entries
// as the parameters Change passes for that statement.
struct ChangeStatement {
    const char* sql;
    const char* prepareFailure;
    const char* beginFailure;
    const char* executeFailure;
    std::vector<const char*> bindFailures;
};

// Names are compared exactly, ignoring ASCII case only: a "%" or "_" in a
// name is an ordinary character and never reaches other rows.
const ChangeStatement cWrite{
    // The row of the same names is replaced in place and keeps its id; with no
    // such row the sub-select gives NULL and SQLite assigns a new id.
    "INSERT OR REPLACE INTO tblConfig (id, section, key, value) "
    "VALUES ((SELECT id FROM tblConfig WHERE section = ? COLLATE NOCASE AND key = ? COLLATE NOCASE), ?, ?, ?)",
    "Failed to prepare INSERT statement: %d",
    "Failed to being transaction: %d",
    "Failed to execute INSERT statement: %d",
    {"Failed to bind parameter 1 in INSERT statement: %d", "Failed to bind parameter 2 in INSERT statement: %d",
     "Failed to bind parameter 3 in INSERT statement: %d", "Failed to bind parameter 4 in INSERT statement: %d",
     "Failed to bind parameter 5 in INSERT statement: %d"}};
// Placeholders are the section, then the key.
const ChangeStatement cDeleteKey{"DELETE FROM tblConfig WHERE section = ? COLLATE NOCASE AND key = ? COLLATE NOCASE",
                                 "Failed to prepare DELETE statement: %d",
                                 "Failed to begin transaction: %d",
                                 "Failed to execute DELETE statement: %d",
                                 {"Failed to bind section for DELETE: %d", "Failed to bind key for DELETE: %d"}};
// Removes every key of the section, whatever their letter case.
const ChangeStatement cDeleteSection{"DELETE FROM tblConfig WHERE section = ? COLLATE NOCASE",
                                     "Failed to prepare DELETE statement: %d",
                                     "Failed to begin transaction: %d",
                                     "Failed to execute DELETE statement: %d",
                                     {"Failed to bind section for DELETE: %d"}};

// Masks extended codes down to the primary code: SQLITE_BUSY_SNAPSHOT (517) & 0xFF gives 5,
// SQLITE_BUSY, so it counts as passing.
bool IsTransient(int code)
{
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
        return true;
    default:
        return false;
    }
}

// The byte count is taken after the text call, so it measures the converted text, and embedded NUL
// bytes are kept. A NULL column gives an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    const int bytes = sqlite3_column_bytes(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)) : std::string();
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the statement. The
// result code is handed back for the failure message.
bool BindText(sqlite3_stmt* statement, int index, const std::string& text, int& result)
{
    result = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return result == SQLITE_OK;
}
}  // namespace

// With HOME unset, m_path stays empty and every later Open fails with a logged error.
DatabaseAccess::DatabaseAccess() : m_db(nullptr)
{
    const std::string home = SystemPaths::HomeDirectory();
    if (home.empty()) {
        // Opening "" would give SQLite's private temporary database, and every
        // setting written would vanish at the end of the operation.
        errno = 0;
        EventLogger::Error("HOME is not set: configuration database unavailable");
        return;
    }
    m_path = home + "/" + Database::cDBPath;
}

// Closes a connection that ResetDatabase or OpenConnection left open.
DatabaseAccess::~DatabaseAccess()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Close();
}

// For example, "a_b%" becomes "a\_b\%", which cReadSection then matches only literally.
std::string DatabaseAccess::EscapeLikePattern(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    return escaped;
}

bool DatabaseAccess::OpenConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Open(cNotConfigured);
}

// Returns false when sqlite3_close refused and the handle was kept.
bool DatabaseAccess::CloseConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Close();
    return m_db == nullptr;
}

bool DatabaseAccess::Open(const char* failureText)
{
    // A connection left open by ResetDatabase or OpenConnection is reused; the operation's Close
    // then ends it.
    if (m_db) {
        return true;
    }
    if (m_path.empty()) {
        errno = 0;
        // SQLite was not called; SQLITE_CANTOPEN is only the code shown in the log.
        EventLogger::Error("Cannot open SQL Database connection: %d", SQLITE_CANTOPEN);
        errno = 0;
        EventLogger::Error(failureText);
        return false;
    }
    // A fresh home has no configuration directory yet.
    std::error_code ignored;
    // Errors are ignored here; if the directory is still missing, the open below fails and reports
    // it.
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ignored);

    // On failure sqlite3_open_v2 may still return a handle, which is why the failure path closes
    // m_db before clearing it.
    const int result = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        // The system's reason only when a system call failed.
        errno = m_db ? sqlite3_system_errno(m_db) : 0;
        EventLogger::Error("Cannot open SQL Database connection: %d", result);
        errno = 0;
        EventLogger::Error(failureText);
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Lets each statement wait up to 50 ms for another connection's lock before returning
    // SQLITE_BUSY to Attempt.
    sqlite3_busy_timeout(m_db, cBusyTimeoutMs);
    return true;
}

void DatabaseAccess::Close()
{
    if (!m_db) {
        return;
    }
    const int result = sqlite3_close(m_db);
    if (result == SQLITE_OK) {
        m_db = nullptr;
    } else {
        errno = 0;
        EventLogger::Error("Cannot close SQL Database connection: %d", result);
    }
}

bool DatabaseAccess::EnsureTable(Failure& failure)
{
    // A new or foreign file may lack the table; without it no write could
    // ever succeed. On a file that has it this changes nothing.
    const int result = sqlite3_exec(m_db, cCreateTable, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        failure = {"Failed to check configuration table: %d", result};
        return false;
    }
    return true;
}

bool DatabaseAccess::UpdateSectionAndKey(const std::string& section, const std::string& key, const std::string& value)
{
    // Section and key are bound twice: first for the id sub-select, then as the stored names. A
    // row found as "Foo"/"bar" by a write of "foo"/"BAR" is rewritten in the caller's letter case.
    return Change(ChangeKind::Write, {section, key, section, key, value});
}

bool DatabaseAccess::DeleteValue(const std::string& section, const std::string& key)
{
    return Change(ChangeKind::DeleteKey, {section, key});
}

bool DatabaseAccess::DeleteSection(const std::string& section)
{
    return Change(ChangeKind::DeleteSection, {section});
}

bool DatabaseAccess::Change(ChangeKind kind, const std::vector<std::string>& parameters)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Open(cNotConfigured)) {
        return false;
    }
    const bool done = Attempt([&](Failure& failure) { return ChangeOnce(kind, parameters, failure); });
    // Closes even a connection that was open before the call.
    Close();
    return done;
}

bool DatabaseAccess::Attempt(const std::function<bool(Failure&)>& once)
{
    Failure failure;
    for (int attempt = 1; attempt <= cAttempts; ++attempt) {
        // Each pass starts from an empty failure, so only the last pass's failure is logged.
        failure = Failure();
        if (once(failure)) {
            return true;
        }
        // A failure that is not passing is logged after its first pass; a passing one is logged
        // after the third.
        if (!IsTransient(failure.code) || attempt == cAttempts) {
            break;
        }
        std::this_thread::sleep_for(cRetryPause);
    }
    // The result code says what failed; errno here is whatever an earlier,
    // unrelated call left.
    errno = 0;
    EventLogger::Error(failure.format.c_str(), failure.code);
    return false;
}

bool DatabaseAccess::ChangeOnce(ChangeKind kind, const std::vector<std::string>& parameters, Failure& failure)
{
    const ChangeStatement& statement =
        kind == ChangeKind::Write ? cWrite : (kind == ChangeKind::DeleteKey ? cDeleteKey : cDeleteSection);
    if (!EnsureTable(failure)) {
        return false;
    }
    sqlite3_stmt* prepared = nullptr;
    bool done = false;
    // A length of -1 makes SQLite read the SQL up to its terminator.
    int result = sqlite3_prepare_v2(m_db, statement.sql, -1, &prepared, nullptr);
    if (result != SQLITE_OK) {
        failure = {statement.prepareFailure, result};
    } else if ((result = sqlite3_exec(m_db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr)) != SQLITE_OK) {
        failure = {statement.beginFailure, result};
    } else {
        bool bound = true;
        // Binding stops at the first failure, with parameter i going to placeholder i + 1.
        for (std::size_t i = 0; i < parameters.size() && bound; ++i) {
            if (!BindText(prepared, static_cast<int>(i) + 1, parameters[i], result)) {
                failure = {statement.bindFailures.at(i), result};
                bound = false;
            }
        }
        if (bound) {
            // These statements return no rows, so one step must give SQLITE_DONE.
            if ((result = sqlite3_step(prepared)) != SQLITE_DONE) {
                failure = {statement.executeFailure, result};
            } else if ((result = sqlite3_exec(m_db, "END TRANSACTION", nullptr, nullptr, nullptr)) != SQLITE_OK) {
                failure = {"Failed to end transaction: %d", result};
            } else {
                done = true;
            }
        }
    }
    sqlite3_finalize(prepared);
    // Leave no half-done transaction behind before the next attempt; the
    // table is as it was before this one.
    if (!done && sqlite3_get_autocommit(m_db) == 0) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return done;
}

bool DatabaseAccess::ReadDatabase(ConfigSectionMap& sections)
{
    return Read(cReadAll, nullptr, true, sections);
}

bool DatabaseAccess::ReadSection(const std::string& sectionPattern, ConfigSectionMap& sections)
{
    return Read(cReadSection, &sectionPattern, false, sections);
}

bool DatabaseAccess::Read(const char* sql, const std::string* pattern, bool checkColumns, ConfigSectionMap& sections)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Open(cNotConfiguredForReading)) {
        return false;
    }
    // Rows are gathered apart and handed over only after a complete read, so
    // a read that fails leaves the caller's map as it was.
    ConfigSectionMap rows;
    const bool done = Attempt([&](Failure& failure) {
        // Clearing at the start of each pass drops any rows a failed earlier pass gathered.
        rows.clear();
        return ReadOnce(sql, pattern, checkColumns, rows, failure);
    });
    if (done) {
        // Merges rather than replaces: sections and keys not in the database stay in the caller's
        // map, and values that were read overwrite theirs.
        for (auto& [section, keys] : rows) {
            ConfigSection& target = sections[section];
            for (auto& [key, value] : keys) {
                target[key] = std::move(value);
            }
        }
    }
    Close();
    return done;
}

bool DatabaseAccess::ReadOnce(const char* sql, const std::string* pattern, bool checkColumns, ConfigSectionMap& rows,
                              Failure& failure)
{
    if (!EnsureTable(failure)) {
        return false;
    }
    sqlite3_stmt* prepared = nullptr;
    int result = sqlite3_prepare_v2(m_db, sql, -1, &prepared, nullptr);
    if (result != SQLITE_OK) {
        failure = {cReadFailed, result};
        sqlite3_finalize(prepared);
        return false;
    }
    // Only the SELECT * read checks this, because a table of another shape would put other data in
    // columns 1 to 3.
    if (checkColumns && sqlite3_column_count(prepared) != 4) {
        failure = {cReadFailed, 0};
        sqlite3_finalize(prepared);
        return false;
    }
    if (pattern && !BindText(prepared, 1, *pattern, result)) {
        failure = {"Failed to bind section for SELECT: %d", result};
        sqlite3_finalize(prepared);
        return false;
    }
    bool done = false;
    for (;;) {
        result = sqlite3_step(prepared);
        if (result == SQLITE_ROW) {
            // Rows with a NULL section, key or value are skipped.
            if (sqlite3_column_type(prepared, 1) == SQLITE_NULL || sqlite3_column_type(prepared, 2) == SQLITE_NULL ||
                sqlite3_column_type(prepared, 3) == SQLITE_NULL) {
                continue;
            }
            std::string section = ColumnText(prepared, 1);
            std::string key = ColumnText(prepared, 2);
            // Names are lower-cased, so stored rows that differ only in letter case fall together
            // and the later step's value wins.
            rows[string_tolower(section)][string_tolower(key)] = ColumnText(prepared, 3);
        } else if (result == SQLITE_DONE || result == SQLITE_ERROR) {
            // A plain SQL error ends the read with the rows read so far.
            done = true;
            break;
        } else {
            // Busy, locked, corrupt, I/O: never step again on the same answer.
            failure = {cReadFailed, result};
            break;
        }
    }
    sqlite3_finalize(prepared);
    return done;
}

bool DatabaseAccess::ResetDatabase()
{
    // Not retried through Attempt: the drop, the create and the delete each run once.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Open(cNotConfigured)) {
        return false;
    }
    // The connection stays open; the next operation closes it.
    if (sqlite3_exec(m_db, "DROP TABLE IF EXISTS tblConfig;", nullptr, nullptr, nullptr) == SQLITE_OK) {
        if (sqlite3_exec(m_db, cCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
            errno = 0;
            EventLogger::Error("Failed to recreate table after DROP. Configuration is likely to be broken");
            return false;
        }
        return true;
    }
    EventLogger::Debug("Unable to drop config database");
    // When the table cannot be dropped, it is emptied instead.
    if (sqlite3_exec(m_db, "DELETE FROM tblConfig;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        errno = 0;
        EventLogger::Error(
            "Database restore failed. Configuration may be inconsitent. Recommend restarting OVPilot and web browser");
        return false;
    }
    // The table already exists here, so the result is not checked.
    sqlite3_exec(m_db, cCreateTable, nullptr, nullptr, nullptr);
    return true;
}
