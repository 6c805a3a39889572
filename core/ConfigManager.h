#pragma once
#include "core/Identifiers.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Key name to value text of one section.
using ConfigSection = std::map<std::string, std::string>;
// Section name to its keys; both levels ordered by plain byte comparison.
using ConfigSectionMap = std::map<std::string, ConfigSection>;

// The configuration store as components see it. Every setting is a text value
// under a section and a key (names in core/ConfigNames.h), compared in lower
// case.
//
// Threads: any thread may read, queue and delete.
// - Reads come from memory, never from the database.
// - Writes only queue: the new value is invisible to every getter until the
//   maintenance thread's next drain has stored it (about one second). Records
//   are applied in queue order; a record with a non-zero area is followed by a
//   change notice on the bus (sender 151, that area), published once the new
//   value can be read here. Area 0 announces nothing.
// - Deletions act at once on the database and then on memory, bypass the
//   queue and announce nothing.
class ConfigManager {
public:
    virtual ~ConfigManager() = default;

    // The database delete's result; memory is changed only when it succeeded.
    // A key that is not stored counts as deleted.
    virtual bool DeleteKey(std::string section, std::string key) = 0;
    virtual bool DeleteSection(std::string section) = 0;

    // True when the value holds "true" anywhere or is exactly "on", "enable",
    // "enabled" or "1" (any letter case); false otherwise and when absent.
    virtual bool GetBoolValue(std::string section, std::string key) = 0;
    // Leading blanks skipped, trailing text ignored ("12abc" reads 12). The
    // default when absent, without a number or out of range.
    virtual double GetDoubleValue(std::string section, std::string key, double defaultValue) = 0;
    // Base from the text: 0x hexadecimal, leading 0 octal, else decimal.
    virtual int GetIntValue(std::string section, std::string key, int defaultValue) = 0;
    virtual long GetLongValue(std::string section, std::string key, long defaultValue) = 0;
    // The stored text; empty when absent.
    virtual std::string GetStringValue(std::string section, std::string key) = 0;
    // Decimal only; 0 when absent or bad.
    virtual uint64_t GetUint64Value(std::string section, std::string key) = 0;

    // A copy of one section; empty when absent.
    virtual ConfigSection GetSection(std::string section) = 0;
    // Copies of every section whose name begins with the prefix (in any letter
    // case), in name order; the empty prefix gives all sections.
    virtual ConfigSectionMap GetSectionsForPrefix(std::string prefix) = 0;
    // The value cut at every separator (string_split: nothing trimmed, empty
    // items kept).
    virtual std::vector<std::string> GetStringList(const std::string& section, const std::string& key,
                                                   char separator) = 0;

    // Queues one write; never fails and never blocks on the disk, except that
    // it waits while a drain pass is under way.
    virtual void QueueDatabaseUpdate(const std::string& section, const std::string& key, const std::string& value,
                                     eConfigId area) = 0;
};
