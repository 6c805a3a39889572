#pragma once
// A bus for tests and benchmarks: keeps what is published and records the
// subscriptions. Items reach observers only when a test calls Deliver, on the
// calling thread. Any thread may call the members; read `items` directly only
// while nothing publishes (Items() otherwise).
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class RecordingBus : public MessageQueue<DataItem> {
public:
    // Nothing: drops every item (after onPublish), so publishing allocates nothing.
    enum class Keep { Items, Nothing };

    explicit RecordingBus(Keep keep = Keep::Items) : m_keep(keep) {}

    void PublishData(DataItem&& item) override
    {
        if (onPublish) {
            onPublish(item);
        }
        if (m_keep == Keep::Nothing) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            items.push_back(std::move(item));
        }
        m_published.notify_all();
    }
    void Subscribe(eSenderId sender, IDataItemObserver* observer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subscriptions.push_back({observer, sender, eFieldNone, eLinkGeneral});
        m_senderSubscriptions.push_back(sender);
    }
    void Subscribe(eFieldId field, IDataItemObserver* observer) override
    {
        Add({observer, eSenderNone, field, eLinkGeneral});
    }
    void Subscribe(eLinkId link, IDataItemObserver* observer) override
    {
        Add({observer, eSenderNone, eFieldNone, link});
    }
    void Unsubscribe(IDataItemObserver* observer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subscriptions.erase(std::remove_if(m_subscriptions.begin(), m_subscriptions.end(),
                                             [observer](const Entry& e) { return e.observer == observer; }),
                              m_subscriptions.end());
        ++m_unsubscribes;
    }

    // Hands the item to the observers subscribed by its sender, link or one of
    // its fields, each once, never to its originator, as the bus would.
    void Deliver(const DataItem& item)
    {
        std::vector<IDataItemObserver*> targets;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Entry& e : m_subscriptions) {
                bool wanted = (e.sender != eSenderNone && e.sender == item.m_senderId) ||
                              (e.link != eLinkGeneral && e.link == item.m_linkId);
                for (const auto& element : item.m_elements) {
                    wanted = wanted || (e.field != eFieldNone && e.field == element->m_fieldId);
                }
                if (wanted && e.observer != item.m_originator &&
                    std::find(targets.begin(), targets.end(), e.observer) == targets.end()) {
                    targets.push_back(e.observer);
                }
            }
        }
        for (IDataItemObserver* observer : targets) {
            // An earlier Update may have unsubscribed it.
            if (Subscribed(observer)) {
                observer->Update(item);
            }
        }
    }
    // A change notice of the configuration store for one area.
    void DeliverConfigNotice(int area, eSenderId sender = eSenderConfigNotice)
    {
        Deliver(DataItem(sender, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                         static_cast<eConfigId>(area)));
    }

    std::vector<DataItem> Items() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return items;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        items.clear();
    }
    // Every published value of one field, in order.
    std::vector<int> IntegerValues(unsigned field) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ValuesLocked<int>(field, [](const DataElement& e) { return e.GetIntegerData(); });
    }
    std::vector<double> FloatValues(unsigned field) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ValuesLocked<double>(field, [](const DataElement& e) { return e.GetFloatData(); });
    }
    // The field's values once at least `count` have been published, or what
    // came within the timeout.
    std::vector<int> WaitForIntegerValues(unsigned field, std::size_t count,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto integer = [](const DataElement& e) { return e.GetIntegerData(); };
        std::unique_lock<std::mutex> lock(m_mutex);
        m_published.wait_for(lock, timeout, [&] { return ValuesLocked<int>(field, integer).size() >= count; });
        return ValuesLocked<int>(field, integer);
    }

    // The items once at least `count` have been published, or what came
    // within the timeout.
    std::vector<DataItem> WaitForItems(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_published.wait_for(lock, timeout, [&] { return items.size() >= count; });
        return items;
    }

    // Every subscription by sender made so far, in call order.
    std::vector<eSenderId> SenderSubscriptions() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_senderSubscriptions;
    }
    std::size_t SubscriptionCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_subscriptions.size();
    }
    bool Subscribed(IDataItemObserver* observer) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_subscriptions.begin(), m_subscriptions.end(),
                           [observer](const Entry& e) { return e.observer == observer; });
    }
    int UnsubscribeCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unsubscribes;
    }

    // Runs on the publishing thread before the item is kept; set it before
    // anything publishes.
    std::function<void(const DataItem&)> onPublish;
    std::vector<DataItem> items;

private:
    struct Entry {
        IDataItemObserver* observer;
        eSenderId sender;
        eFieldId field;
        eLinkId link;
    };

    void Add(const Entry& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subscriptions.push_back(entry);
    }
    template <typename Value, typename Read>
    std::vector<Value> ValuesLocked(unsigned field, Read read) const
    {
        std::vector<Value> values;
        for (const DataItem& item : items) {
            for (const auto& element : item.m_elements) {
                if (static_cast<unsigned>(element->m_fieldId) == field) {
                    values.push_back(read(*element));
                }
            }
        }
        return values;
    }

    const Keep m_keep;
    mutable std::mutex m_mutex;
    std::condition_variable m_published;
    std::vector<Entry> m_subscriptions;
    std::vector<eSenderId> m_senderSubscriptions;
    int m_unsubscribes = 0;
};
