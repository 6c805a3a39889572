#pragma once
// Helpers for the tests of the store's start-up, backup, restore and reload:
// another program's view of the database file, a bus that records, and the
// event log as text.
#include "support/RecordingBus.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

inline std::string DatabaseFile()
{
    return TestHome() + "/autopilot/config/config.db";
}

inline std::string ArchiveDirectory()
{
    return TestHome() + "/autopilot/config/archive/";
}

// Every test starts with no database, no archive and no board name.
inline void ResetConfigFiles()
{
    std::filesystem::remove(DatabaseFile());
    std::filesystem::remove_all(ArchiveDirectory());
    std::filesystem::create_directories(ArchiveDirectory());
    std::filesystem::remove(TestRoot() + "/sys/devices/virtual/dmi/id/board_name");
}

// One stored row as another program sees it.
struct Row {
    long long id;
    std::string section;
    std::string key;
    std::string value;
    bool operator==(const Row& other) const
    {
        return std::tie(id, section, key, value) == std::tie(other.id, other.section, other.key, other.value);
    }
};
inline std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.id << " [" << row.section << "] " << row.key << "=" << row.value;
}

class RawDatabase {
public:
    RawDatabase()
    {
        std::filesystem::create_directories(TestHome() + "/autopilot/config");
        sqlite3_open(DatabaseFile().c_str(), &m_db);
        Exec("CREATE TABLE IF NOT EXISTS tblConfig (`id` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, "
             "`section` TEXT NOT NULL, `key` TEXT NOT NULL, `value` TEXT NOT NULL);");
    }
    ~RawDatabase() { sqlite3_close(m_db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void Exec(const std::string& sql)
    {
        ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    void Insert(const std::string& section, const std::string& key, const std::string& value)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO tblConfig (section, key, value) VALUES (?, ?, ?)", -1, &statement,
                           nullptr);
        sqlite3_bind_text(statement, 1, section.data(), static_cast<int>(section.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 3, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    // The value of the row whose names match exactly, letter case included.
    std::string Value(const std::string& section, const std::string& key)
    {
        std::string value = "<absent>";
        for (const Row& row : Rows()) {
            if (row.section == section && row.key == key) {
                value = row.value;
            }
        }
        return value;
    }
    std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT id, section, key, value FROM tblConfig ORDER BY id", -1, &statement,
                           nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.push_back(Row{sqlite3_column_int64(statement, 0),
                               reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                               reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)),
                               reinterpret_cast<const char*>(sqlite3_column_text(statement, 3))});
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

// `count` settings in section "notes" that no backup file can hold (their
// names begin with "#"), each name 85 bytes: more than one line can name.
inline void InsertLongUnheldNames(std::size_t count)
{
    RawDatabase db;
    db.Exec("BEGIN");
    for (std::size_t i = 0; i < count; ++i) {
        db.Insert("notes", "#" + std::to_string(1000 + i) + std::string(80, 'x'), "v");
    }
    db.Exec("COMMIT");
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline std::string ReadEventLogs()
{
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(TestHome() + "/autopilot/logs/eventlogs")) {
        text += ReadFile(entry.path().string());
    }
    return text;
}

// The last line naming the settings a backup left out; empty when none.
inline std::string LeftOutLine(const std::string& log)
{
    const std::size_t at = log.rfind(" settings not backed up: ");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = log.rfind('\n', at) + 1;
    return log.substr(start, log.find('\n', at) - start);
}

// Why `line` says the setting shown as `name` was left out: the text in
// parentheses after its group; "<not named>" when the line does not name it.
inline std::string ReasonFor(const std::string& line, const std::string& name)
{
    for (const char* before : {": ", ", ", "; "}) {
        for (const char* after : {", ", " ("}) {
            const std::size_t at = line.find(before + name + after);
            if (at == std::string::npos) {
                continue;
            }
            const std::size_t open = line.find(" (", at + std::strlen(before) + name.size());
            const std::size_t close = line.find(')', open);
            if (open != std::string::npos && close != std::string::npos) {
                return line.substr(open + 2, close - open - 2);
            }
        }
    }
    return "<not named>";
}

// One setting as the line names it, read back from its quoted form: the shown
// bytes of each name with the escapes undone, and its whole size (which a cut
// name's mark gives).
struct NamedSetting {
    std::string section;
    std::size_t sectionSize;
    std::string key;
    std::size_t keySize;
    std::string why;
    bool operator<(const NamedSetting& other) const
    {
        return std::tie(section, sectionSize, key, keySize, why) <
               std::tie(other.section, other.sectionSize, other.key, other.keySize, other.why);
    }
    bool operator==(const NamedSetting& other) const { return !(*this < other) && !(other < *this); }
};

struct ReadLeftOutLine {
    bool read = false;
    // Where reading stopped, when it did not reach the end.
    std::string failure;
    std::size_t count = 0;
    std::vector<NamedSetting> named;
    std::size_t more = 0;
};

// Reads `line` as a reader would who knows only the line's form: the count,
// then quoted names in groups, each group's reason, and "and M more".
inline ReadLeftOutLine ReadLeftOut(const std::string& line)
{
    ReadLeftOutLine result;
    const std::string marker = " settings not backed up: ";
    std::size_t at = line.find(marker);
    std::size_t digits = at;
    while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') {
        --digits;
    }
    if (at == std::string::npos || digits == at) {
        result.failure = "no count";
        return result;
    }
    result.count = std::stoul(line.substr(digits, at - digits));
    at += marker.size();
    const auto fail = [&](const char* what) {
        result.failure = std::string(what) + " at " + std::to_string(at) + ": " + line.substr(at, 40);
        return result;
    };
    const auto take = [&](const std::string& text) {
        if (line.compare(at, text.size(), text) != 0) {
            return false;
        }
        at += text.size();
        return true;
    };
    const auto hex = [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - '0'; };
    const auto quoted = [&](std::string& name, std::size_t& size) {
        if (!take("\"")) {
            return false;
        }
        name.clear();
        for (;;) {
            if (at >= line.size()) {
                return false;
            }
            const char c = line[at++];
            if (c == '"') {
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                return false;  // never shown raw
            }
            if (c != '\\') {
                name += c;
                continue;
            }
            if (at >= line.size()) {
                return false;
            }
            const char escaped = line[at++];
            if (escaped == '"' || escaped == '\\') {
                name += escaped;
            } else if (escaped == 'r' || escaped == 'n' || escaped == 't') {
                name += escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : '\t';
            } else if (escaped == 'x' && at + 2 <= line.size()) {
                name += static_cast<char>(hex(line[at]) * 16 + hex(line[at + 1]));
                at += 2;
            } else {
                return false;
            }
        }
        size = name.size();
        if (take("...(cut, ")) {
            const std::size_t end = line.find(" bytes)", at);
            if (end == std::string::npos) {
                return false;
            }
            size = std::stoul(line.substr(at, end - at));
            at = end + 7;
        }
        return true;
    };
    bool first = true;
    while (at < line.size() && line.substr(at) != " ") {
        if (!first && !take("; ")) {
            return fail("no \"; \" between groups");
        }
        first = false;
        if (take("and ")) {
            result.more = std::stoul(line.substr(at));
            at = std::min(line.find_first_not_of("0123456789", at), line.size());
            if (!take(" more") || (at < line.size() && line.substr(at) != " ")) {
                return fail("not \"and M more\" at the end");
            }
            break;
        }
        std::vector<NamedSetting> group;
        do {
            NamedSetting setting;
            if (!quoted(setting.section, setting.sectionSize) || !take(" / ") ||
                !quoted(setting.key, setting.keySize)) {
                return fail("no quoted section / key");
            }
            group.push_back(setting);
        } while (take(", "));
        if (!take(" (")) {
            return fail("no reason");
        }
        const std::size_t close = line.find(')', at);
        if (close == std::string::npos) {
            return fail("reason not closed");
        }
        for (NamedSetting& setting : group) {
            setting.why = line.substr(at, close - at);
            result.named.push_back(setting);
        }
        at = close + 1;
    }
    result.read = true;
    return result;
}
