/*
 * Backs ConfigManager with a mutex-guarded map of lower-cased section names to lower-cased keys
 * and text values, plus an ordered log of queued writes. Set fills the map without logging.
 * QueueDatabaseUpdate logs each write and also stores it, unless the fake was built with
 * QueuedWrites::Hidden. Every typed getter reads through GetStringValue and parses its copy
 * outside the lock; GetIntValue goes one step further, through GetLongValue. Writes and TakeWrites
 * expose the log for checks.
 */
#pragma once
// Settings held in memory for tests and benchmarks. Getters read the stored
// text the way the real store does (names in any letter case, numbers parsed
// from the text, the default when absent or unreadable); every queued write is
// recorded. Any thread may call any member.
#include "core/ConfigManager.h"
#include "core/StringUtility.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

class FakeConfigManager : public ConfigManager {
public:
    struct Write {
        std::string section, key, value;
        eConfigId area;
        // Compares all four fields, so a test can compare whole vectors of writes with ==.
        bool operator==(const Write& other) const
        {
            return std::tie(section, key, value, area) == std::tie(other.section, other.key, other.value, other.area);
        }
    };

    // Whether a queued write can be read back: at once, or never (as in the
    // real store before its drain).
    enum class QueuedWrites { Visible, Hidden };

    explicit FakeConfigManager(QueuedWrites queuedWrites = QueuedWrites::Visible) : m_queuedWrites(queuedWrites) {}

    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Names are lower-cased on store and on look-up alike, which is what makes any letter case
        // match.
        m_sections[string_tolower(section)][string_tolower(key)] = value;
    }

    // The queued writes so far, in order; TakeWrites also forgets them.
    std::vector<Write> Writes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    // Matches the key exactly as queued, case included, unlike the look-ups, and filters a copy
    // taken under the lock.
    std::vector<Write> Writes(const std::string& key)
    {
        std::vector<Write> matching;
        for (const Write& write : Writes()) {
            if (write.key == key) {
                matching.push_back(write);
            }
        }
        return matching;
    }
    std::vector<Write> TakeWrites()
    {
        std::vector<Write> writes;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping under the lock empties the log in one step, so a concurrent write lands in this
        // batch or the next and is never lost.
        writes.swap(m_writes);
        return writes;
    }

    bool DeleteKey(std::string section, std::string key) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_sections.find(string_tolower(section));
        if (found != m_sections.end()) {
            found->second.erase(string_tolower(key));
        }
        // Reports success even when the section or key was absent.
        return true;
    }
    bool DeleteSection(std::string section) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sections.erase(string_tolower(section));
        return true;
    }

    bool GetBoolValue(std::string section, std::string key) override
    {
        const std::string text = string_tolower(GetStringValue(section, key));
        // A missing key reads as empty text and so as false. For example, "Enabled" lowers to
        // "enabled" and is true, while "yes" is false.
        return text.find("true") != std::string::npos || text == "on" || text == "enable" || text == "enabled" ||
               text == "1";
    }
    double GetDoubleValue(std::string section, std::string key, double defaultValue) override
    {
        const std::string text = GetStringValue(section, key);
        char* end = nullptr;
        // strtod sets errno only on failure, so it is cleared first. An end pointer still at the
        // start means nothing was parsed, so "" or "abc" give the default, while "12abc" gives 12.
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        return end == text.c_str() || errno == ERANGE ? defaultValue : value;
    }
    int GetIntValue(std::string section, std::string key, int defaultValue) override
    {
        const long value = GetLongValue(section, key, defaultValue);
        // Falls back to the default where long holds more than int, for example "3000000000" with
        // a 64-bit long.
        return value < INT_MIN || value > INT_MAX ? defaultValue : static_cast<int>(value);
    }
    long GetLongValue(std::string section, std::string key, long defaultValue) override
    {
        const std::string text = GetStringValue(section, key);
        char* end = nullptr;
        errno = 0;
        // Base 0 takes the C prefixes: "0x10" reads 16 and "010" reads 8.
        const long value = std::strtol(text.c_str(), &end, 0);
        return end == text.c_str() || errno == ERANGE ? defaultValue : value;
    }
    std::string GetStringValue(std::string section, std::string key) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_sections.find(string_tolower(section));
        if (found == m_sections.end()) {
            return std::string();
        }
        const auto value = found->second.find(string_tolower(key));
        return value == found->second.end() ? std::string() : value->second;
    }
    uint64_t GetUint64Value(std::string section, std::string key) override
    {
        const std::string text = GetStringValue(section, key);
        const size_t digits = text.find_first_not_of(" \t\n\v\f\r");
        // Leading white space is skipped and the next character must be a digit, so "-1" or "+5"
        // give 0 rather than a value strtoull would accept.
        if (digits == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[digits]))) {
            return 0;
        }
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str() + digits, nullptr, 10);
        // An overflowing number also gives 0.
        return errno == ERANGE ? 0 : value;
    }

    ConfigSection GetSection(std::string section) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_sections.find(string_tolower(section));
        return found == m_sections.end() ? ConfigSection() : found->second;
    }
    ConfigSectionMap GetSectionsForPrefix(std::string prefix) override
    {
        const std::string lowerPrefix = string_tolower(prefix);
        ConfigSectionMap matching;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& section : m_sections) {
            // A starts-with test on the lower-cased names; an empty prefix matches every section.
            if (section.first.compare(0, lowerPrefix.size(), lowerPrefix) == 0) {
                matching.insert(section);
            }
        }
        return matching;
    }
    std::vector<std::string> GetStringList(const std::string& section, const std::string& key,
                                           char separator) override
    {
        return string_split(GetStringValue(section, key), separator);
    }

    void QueueDatabaseUpdate(const std::string& section, const std::string& key, const std::string& value,
                             eConfigId area) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The log keeps section and key as passed, not lower-cased, and is written even when the
        // value stays hidden.
        m_writes.push_back({section, key, value, area});
        if (m_queuedWrites == QueuedWrites::Visible) {
            m_sections[string_tolower(section)][string_tolower(key)] = value;
        }
    }

private:
    const QueuedWrites m_queuedWrites;
    std::mutex m_mutex;
    ConfigSectionMap m_sections;  // names lower-cased
    std::vector<Write> m_writes;
};

// Lets test frameworks print a mismatched Write, with the area shown as its integer.
inline std::ostream& operator<<(std::ostream& out, const FakeConfigManager::Write& write)
{
    return out << "[" << write.section << "] " << write.key << "=" << write.value << " (area "
               << static_cast<int>(write.area) << ")";
}
