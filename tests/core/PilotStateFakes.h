#pragma once
// Small fakes for the pilot state, alarm handler and output base tests.
#include "core/ConfigManager.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Settings in memory; a queued write is visible at once and is also recorded.
class FakeConfig : public ConfigManager {
public:
    struct Write {
        std::string section, key, value;
        eConfigId area;
    };

    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values[{section, key}] = value;
    }
    std::vector<Write> Writes(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Write> result;
        std::copy_if(m_writes.begin(), m_writes.end(), std::back_inserter(result),
                     [&](const Write& w) { return w.key == key; });
        return result;
    }

    bool DeleteKey(std::string, std::string) override { return true; }
    bool DeleteSection(std::string) override { return true; }
    bool GetBoolValue(std::string section, std::string key) override
    {
        const std::string v = Get(section, key);
        return v == "true" || v == "1";
    }
    double GetDoubleValue(std::string section, std::string key, double defaultValue) override
    {
        const std::string v = Get(section, key);
        return v.empty() ? defaultValue : std::strtod(v.c_str(), nullptr);
    }
    int GetIntValue(std::string section, std::string key, int defaultValue) override
    {
        const std::string v = Get(section, key);
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 0);
        return end == v.c_str() ? defaultValue : static_cast<int>(n);
    }
    long GetLongValue(std::string section, std::string key, long defaultValue) override
    {
        return GetIntValue(section, key, static_cast<int>(defaultValue));
    }
    std::string GetStringValue(std::string section, std::string key) override { return Get(section, key); }
    uint64_t GetUint64Value(std::string, std::string) override { return 0; }
    ConfigSection GetSection(std::string) override { return {}; }
    ConfigSectionMap GetSectionsForPrefix(std::string) override { return {}; }
    std::vector<std::string> GetStringList(const std::string&, const std::string&, char) override { return {}; }
    void QueueDatabaseUpdate(const std::string& section, const std::string& key, const std::string& value,
                             eConfigId area) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values[{section, key}] = value;
        m_writes.push_back({section, key, value, area});
    }

private:
    std::string Get(const std::string& section, const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_values.find({section, key});
        return it == m_values.end() ? std::string() : it->second;
    }

    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_values;
    std::vector<Write> m_writes;
};

// Records what is published (integer fields only) and lets a test hand an item
// to the observers subscribed by sender.
class RecordingBus : public MessageQueue<DataItem> {
public:
    struct Published {
        unsigned short sender;
        eLinkId link;
        int field;
        int value;
        bool ages;
        bool operator==(const Published& o) const { return field == o.field && value == o.value; }
    };

    void PublishData(DataItem&& item) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& element : item.m_elements) {
            m_published.push_back({item.SenderAddress(), item.m_linkId, element->m_fieldId,
                                   element->GetIntegerData(), element->m_ages});
        }
    }
    void Subscribe(eSenderId sender, IDataItemObserver* observer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bySender.emplace_back(sender, observer);
    }
    void Subscribe(eFieldId, IDataItemObserver*) override {}
    void Subscribe(eLinkId, IDataItemObserver*) override {}
    void Unsubscribe(IDataItemObserver* observer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bySender.erase(std::remove_if(m_bySender.begin(), m_bySender.end(),
                                        [&](const auto& s) { return s.second == observer; }),
                         m_bySender.end());
    }

    void Deliver(const DataItem& item)
    {
        std::vector<IDataItemObserver*> targets;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& s : m_bySender) {
                if (s.first == item.m_senderId) {
                    targets.push_back(s.second);
                }
            }
        }
        for (IDataItemObserver* observer : targets) {
            observer->Update(item);
        }
    }
    void DeliverConfigNotice(int area, eSenderId sender = eSenderConfigNotice)
    {
        Deliver(DataItem(sender, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                         static_cast<eConfigId>(area)));
    }

    std::vector<Published> Items()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_published;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_published.clear();
    }
    // Last published value of a field, or -1000 when none.
    int Last(int field)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_published.rbegin(); it != m_published.rend(); ++it) {
            if (it->field == field) {
                return it->value;
            }
        }
        return -1000;
    }

private:
    std::mutex m_mutex;
    std::vector<Published> m_published;
    std::vector<std::pair<eSenderId, IDataItemObserver*>> m_bySender;
};
