/*
 * Tests the configuration database layer against a real SQLite file in the test home, checking
 * results both through DatabaseAccess and through a second raw connection that sees the rows
 * exactly as stored. The fixture deletes the file before each test, so every test starts from an
 * empty database. The tests cover case-insensitive rewrites that keep the row id, LIKE wildcards
 * matched literally except in ReadSection, a recreated table, rows with NULL skipped, a lock held
 * by another connection, and a missing HOME.
 */
#include "config/DatabaseAccess.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {
std::string DatabaseFile()
{
    // This is the same file DatabaseAccess writes, as the raw connection's view of its rows shows.
    return TestHome() + "/" + Database::cDBPath;
}

// A second connection, as another program would open the file.
class RawDatabase {
public:
    // sqlite3_open creates a missing file but not missing directories, so one test makes the
    // parent directory first. The result is unchecked: a failed open shows up as later failures.
    RawDatabase() { sqlite3_open(DatabaseFile().c_str(), &m_db); }
    ~RawDatabase() { sqlite3_close(m_db); }
    // A fatal assertion inside a helper returns only from Exec, not from the test. The SQL is
    // added to the failure message.
    void Exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    // Every row as "id|section|key|value", in id order.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        // Ordering by id lets a test check that a rewrite kept its row's original id.
        sqlite3_prepare_v2(m_db, "SELECT id, section, key, value FROM tblConfig ORDER BY id", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < 4; ++column) {
                const unsigned char* text = sqlite3_column_text(statement, column);
                // NULL columns print as the text NULL, and the first column has no leading
                // separator, giving for example 1|other|key|x.
                row += (column ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

// Each test begins without a database file.
class DatabaseAccessTest : public ::testing::Test {
protected:
    // Removing a file that does not exist just returns false, so the first test needs no special
    // case.
    void SetUp() override { std::filesystem::remove(DatabaseFile()); }
};

TEST_F(DatabaseAccessTest, RewriteKeepsRowIdAndTakesNewLetterCase)
{
    DatabaseAccess database;
    ASSERT_TRUE(database.UpdateSectionAndKey("other", "key", "x"));
    ASSERT_TRUE(database.UpdateSectionAndKey("autopilot", "pilotmode", "0"));
    // Same names in another letter case: row 2 is rewritten in place, taking the new spelling and
    // value.
    ASSERT_TRUE(database.UpdateSectionAndKey("Autopilot", "PilotMode", "2"));

    RawDatabase raw;
    EXPECT_EQ(raw.Rows(), (std::vector<std::string>{"1|other|key|x", "2|Autopilot|PilotMode|2"}));

    ConfigSectionMap sections;
    ASSERT_TRUE(database.ReadDatabase(sections));
    // ReadDatabase hands back lower-cased names, so the stored Autopilot is found only as
    // autopilot.
    EXPECT_EQ(sections["autopilot"]["pilotmode"], "2");
    EXPECT_EQ(sections.count("Autopilot"), 0u);
}

// The ids run a_c 1–2, abc 3–4, a%c 5–6 and aXc 7–8, with k_y before key in each pair. Read as
// patterns, "A_C" would also match abc and aXc, and "K_Y" would also match key. Only row 1
// changes, only row 5 is deleted for a%c, and only rows 3–4 go with ABC.
TEST_F(DatabaseAccessTest, WildcardCharactersInNamesMatchOnlyThemselves)
{
    DatabaseAccess database;
    for (const char* section : {"a_c", "abc", "a%c", "aXc"}) {
        ASSERT_TRUE(database.UpdateSectionAndKey(section, "k_y", "old"));
        ASSERT_TRUE(database.UpdateSectionAndKey(section, "key", "old"));
    }
    // Each change must reach exactly the rows named, in any letter case.
    ASSERT_TRUE(database.UpdateSectionAndKey("A_C", "K_Y", "new"));
    ASSERT_TRUE(database.DeleteValue("a%c", "k_y"));
    ASSERT_TRUE(database.DeleteSection("ABC"));
    // As a pattern, "a%" would match every section's key row.
    ASSERT_TRUE(database.DeleteValue("a%", "key"));  // nothing of that name: still succeeds

    RawDatabase raw;
    EXPECT_EQ(raw.Rows(), (std::vector<std::string>{"1|A_C|K_Y|new", "2|a_c|key|old", "6|a%c|key|old",
                                                    "7|aXc|k_y|old", "8|aXc|key|old"}));
}

TEST_F(DatabaseAccessTest, ReadSectionTakesPatternsAndEscapedNames)
{
    DatabaseAccess database;
    for (const char* section : {"headingsource0", "HeadingSource1", "myheadingsource0", "head_x", "headyx"}) {
        ASSERT_TRUE(database.UpdateSectionAndKey(section, "k", section));
    }
    ConfigSectionMap found;
    // Here the argument is a LIKE pattern, matched without regard to case. headingsource0 and
    // HeadingSource1 match, but myheadingsource0 does not, so two sections come back, keyed in
    // lower case.
    ASSERT_TRUE(database.ReadSection("headingsource%", found));
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(found["headingsource1"]["k"], "HeadingSource1");

    ConfigSectionMap literal;
    // Escaping makes the underscore literal, so headyx, which "head_x" would match as a pattern,
    // is excluded.
    ASSERT_TRUE(database.ReadSection(DatabaseAccess::EscapeLikePattern("head_x"), literal));
    EXPECT_EQ(literal.size(), 1u);
    EXPECT_EQ(literal.count("head_x"), 1u);
}

TEST_F(DatabaseAccessTest, FileWithoutTableGetsOneAndAcceptsWrites)
{
    {
        DatabaseAccess creator;  // creates the file
        ASSERT_TRUE(creator.OpenConnection());
        ASSERT_TRUE(creator.CloseConnection());
    }
    RawDatabase raw;
    // This leaves a valid file with no tblConfig, so the reads and writes below must cope with the
    // table being absent.
    raw.Exec("DROP TABLE IF EXISTS tblConfig; CREATE TABLE unrelated (a TEXT);");

    DatabaseAccess database;
    ConfigSectionMap sections;
    EXPECT_TRUE(database.ReadDatabase(sections));
    EXPECT_TRUE(sections.empty());
    ASSERT_TRUE(database.UpdateSectionAndKey("gnss", "latitude", "50.1"));
    // The table is created again on the write, and its ids restart at 1.
    EXPECT_EQ(raw.Rows(), (std::vector<std::string>{"1|gnss|latitude|50.1"}));
}

TEST_F(DatabaseAccessTest, ReadsSkipRowsWithNullAndResetEmptiesTable)
{
    std::filesystem::create_directories(std::filesystem::path(DatabaseFile()).parent_path());
    RawDatabase raw;
    // A table made elsewhere, without the NOT NULL constraints.
    raw.Exec("CREATE TABLE tblConfig (id INTEGER PRIMARY KEY, section TEXT, key TEXT, value TEXT);"
             "INSERT INTO tblConfig (section, key, value) VALUES ('Speed', 'Offset', NULL), ('Speed', 'Damping', '3'),"
             " (NULL, 'a', 'b');");
    DatabaseAccess database;
    // The existing entry shows that ReadDatabase merges into the map rather than clearing it
    // first.
    ConfigSectionMap sections{{"speed", {{"kept", "1"}}}};
    ASSERT_TRUE(database.ReadDatabase(sections));
    // Both the row with a NULL value and the row with a NULL section are skipped. Only Damping
    // arrives, in lower case.
    EXPECT_EQ(sections, (ConfigSectionMap{{"speed", {{"damping", "3"}, {"kept", "1"}}}}));

    ConfigSectionMap bySection;
    ASSERT_TRUE(database.ReadSection("speed", bySection));
    EXPECT_EQ(bySection, (ConfigSectionMap{{"speed", {{"damping", "3"}}}}));

    ASSERT_TRUE(database.ResetDatabase());
    ConfigSectionMap afterReset;
    EXPECT_TRUE(database.ReadDatabase(afterReset));
    EXPECT_TRUE(afterReset.empty());
    EXPECT_TRUE(database.UpdateSectionAndKey("speed", "damping", "4"));
}

TEST_F(DatabaseAccessTest, LockedDatabaseFailsInBoundedTimeAndRecovers)
{
    DatabaseAccess database;
    ASSERT_TRUE(database.UpdateSectionAndKey("wind", "leeway", "1"));

    RawDatabase locker;
    // The raw connection holds an exclusive lock, so every operation below must give up and report
    // failure.
    locker.Exec("BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(database.UpdateSectionAndKey("wind", "leeway", "2"));
    EXPECT_FALSE(database.DeleteValue("wind", "leeway"));
    ConfigSectionMap sections{{"wind", {{"leeway", "previous"}}}};
    EXPECT_FALSE(database.ReadDatabase(sections));
    EXPECT_EQ(sections["wind"]["leeway"], "previous");  // a failed read changes nothing
    // The ten-second bound checks that a lock produces a timely failure rather than an endless
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    locker.Exec("COMMIT");

    ASSERT_TRUE(database.UpdateSectionAndKey("wind", "leeway", "3"));
    ASSERT_TRUE(database.ReadDatabase(sections));
    EXPECT_EQ(sections["wind"]["leeway"], "3");
}

TEST_F(DatabaseAccessTest, WithoutHomeEveryOperationFails)
{
    const std::string home = TestHome();
    unsetenv("HOME");
    DatabaseAccess database;
    // HOME is restored before any operation, yet all of them fail and no file appears. The path is
    // fixed when the object is constructed.
    setenv("HOME", home.c_str(), 1);

    ConfigSectionMap sections;
    EXPECT_FALSE(database.UpdateSectionAndKey("settings", "Version", "1"));
    EXPECT_FALSE(database.ReadDatabase(sections));
    EXPECT_FALSE(database.DeleteSection("settings"));
    EXPECT_FALSE(database.ResetDatabase());
    EXPECT_FALSE(std::filesystem::exists(DatabaseFile()));
}
}  // namespace
