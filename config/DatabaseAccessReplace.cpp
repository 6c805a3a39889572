/*
 * Replaces the whole configuration table in one transaction. ReplaceContents opens the connection,
 * has Attempt repeat ReplaceOnce on passing failures, and rolls back whatever a failed pass left
 * open, both before the next pass and before closing. ReplaceOnce takes the write lock, ensures
 * the table exists, deletes every row, and inserts the given rows through one prepared statement
 * that is reset for each row.
 */
#include "config/DatabaseAccess.h"

#include "core/EventLogger.h"

#include <sqlite3.h>


namespace {
// As the store's write: a later row of the same names replaces the earlier.
const char* const cInsert =
    "INSERT OR REPLACE INTO tblConfig (id, section, key, value) "
    "VALUES ((SELECT id FROM tblConfig WHERE section = ? COLLATE NOCASE AND key = ? COLLATE NOCASE), ?, ?, ?)";

// The text is copied by SQLite. The caller reads a failing bind's code back with sqlite3_errcode.
bool BindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}
}  // namespace

bool DatabaseAccess::ReplaceContents(const std::vector<DatabaseRow>& rows)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Open("Database is not configured to be used")) {
        return false;
    }
    const bool done = Attempt([&](Failure& failure) {
        const bool replaced = ReplaceOnce(rows, failure);
        // The rollback restores the old rows, so each pass starts from them and a final failure
        // leaves them in place.
        if (!replaced && sqlite3_get_autocommit(m_db) == 0) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return replaced;
    });
    Close();
    return done;
}

bool DatabaseAccess::ReplaceOnce(const std::vector<DatabaseRow>& rows, Failure& failure)
{
    // IMMEDIATE: the write lock is taken before the old rows go, so no other
    // connection can slip in between the delete and the inserts.
    int result = sqlite3_exec(m_db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        failure = {"Failed to begin transaction: %d", result};
        return false;
    }
    // This runs inside the transaction, so a table created here is also undone by a rollback.
    if (!EnsureTable(failure)) {
        return false;
    }
    if ((result = sqlite3_exec(m_db, "DELETE FROM tblConfig;", nullptr, nullptr, nullptr)) != SQLITE_OK) {
        failure = {"Failed to execute DELETE statement: %d", result};
        return false;
    }
    sqlite3_stmt* insert = nullptr;
    if ((result = sqlite3_prepare_v2(m_db, cInsert, -1, &insert, nullptr)) != SQLITE_OK) {
        failure = {"Failed to prepare INSERT statement: %d", result};
        return false;
    }
    bool done = true;
    for (const DatabaseRow& row : rows) {
        // Rewinds the statement after the previous row's step; the five binds below then replace
        // every parameter.
        sqlite3_reset(insert);
        if (!BindText(insert, 1, row.section) || !BindText(insert, 2, row.key) || !BindText(insert, 3, row.section) ||
            !BindText(insert, 4, row.key) || !BindText(insert, 5, row.value)) {
            failure = {"Failed to bind parameter in INSERT statement: %d", sqlite3_errcode(m_db)};
            done = false;
            break;
        }
        // For names already inserted in this pass, the sub-select finds that row's id, so the
        // later row replaces the earlier one.
        if ((result = sqlite3_step(insert)) != SQLITE_DONE) {
            failure = {"Failed to execute INSERT statement: %d", result};
            done = false;
            break;
        }
    }
    sqlite3_finalize(insert);
    // Commits only after every insert succeeded. Otherwise ReplaceContents' rollback undoes the
    // delete as well.
    if (done && (result = sqlite3_exec(m_db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr)) != SQLITE_OK) {
        failure = {"Failed to end transaction: %d", result};
        done = false;
    }
    return done;
}
