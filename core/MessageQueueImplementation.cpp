#include "core/MessageQueueImplementation.h"

#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/IDataItemObserver.h"

#include <algorithm>
#include <utility>

namespace {
const char* const cThreadName = "OVPX/MsgQ";

// The bus whose thread is the calling thread, if any: Unsubscribe from inside
// an Update must not wait for that Update to end.
thread_local const void* tl_deliveringBus = nullptr;
}  // namespace

template <typename T>
MessageQueueImplementation<T>::~MessageQueueImplementation()
{
    if (running) {
        {
            std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
            running = false;
            // The one item the bus publishes itself: it wakes the thread and reaches nobody.
            m_queue.emplace_back();
        }
        m_wakeUp.notify_all();
    }
    Join();
    std::lock_guard<PriorityInheritanceMutex> queueLock(m_queueMutex);
    m_queue.clear();
    std::lock_guard<PriorityInheritanceMutex> requestLock(m_requestMutex);
    m_requests.clear();
    m_fieldTable.clear();
    m_linkTable.clear();
    m_senderTable.clear();
}

template <typename T>
bool MessageQueueImplementation<T>::StartThread()
{
    return StartThreadWith([this] { MessageQueueThread(); }, "Unable to start Message Queue Thread");
}

template <typename T>
void MessageQueueImplementation<T>::PublishData(T&& item)
{
    bool wake = false;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_queueMutex);
        m_queue.push_back(std::move(item));
        wake = m_threadWaiting;
    }
    item.m_elements.clear();
    if (wake) {
        m_wakeUp.notify_all();
    }
}

template <typename T>
void MessageQueueImplementation<T>::AddRequest(const Request& request)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_requestMutex);
    m_requests.push_back(request);
    m_requestsPending.store(true, std::memory_order_release);
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eSenderId sender, IDataItemObserver* observer)
{
    AddRequest({sender, eLinkGeneral, eFieldNone, observer, false});
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eFieldId field, IDataItemObserver* observer)
{
    AddRequest({eSenderNone, eLinkGeneral, field, observer, false});
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eLinkId link, IDataItemObserver* observer)
{
    AddRequest({eSenderNone, link, eFieldNone, observer, false});
}

template <typename T>
template <typename Key>
void MessageQueueImplementation<T>::ClearActive(std::map<Key, ObserverMap>& table, IDataItemObserver* observer)
{
    for (auto& keyEntry : table) {
        const auto found = keyEntry.second.find(observer);
        if (found != keyEntry.second.end()) {
            found->second.store(false, std::memory_order_seq_cst);
        }
    }
}

template <typename T>
void MessageQueueImplementation<T>::Unsubscribe(IDataItemObserver* observer)
{
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_requestMutex);
        m_requests.push_back({eSenderNone, eLinkGeneral, eFieldNone, observer, true});
        m_requestsPending.store(true, std::memory_order_release);
        // Takes effect at the bus thread's next check, even within the item in hand.
        ClearActive(m_senderTable, observer);
        ClearActive(m_linkTable, observer);
        ClearActive(m_fieldTable, observer);
    }
    if (tl_deliveringBus == this) {
        // On the bus thread nothing else is being delivered.
        return;
    }
    // Wait for an Update of this observer that had begun before the flags
    // were cleared; none can begin after.
    m_unsubscribeWaiters.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<PriorityInheritanceMutex> lock(m_deliveryMutex);
        m_deliveryDone.wait(lock, [&] { return m_delivering.load(std::memory_order_seq_cst) != observer; });
    }
    m_unsubscribeWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

template <typename T>
template <typename Key>
void MessageQueueImplementation<T>::EraseObserver(std::map<Key, ObserverMap>& table, IDataItemObserver* observer)
{
    for (auto keyEntry = table.begin(); keyEntry != table.end();) {
        keyEntry->second.erase(observer);
        // Dropping empty keys keeps "nobody subscribes by field" cheap to test.
        keyEntry = keyEntry->second.empty() ? table.erase(keyEntry) : std::next(keyEntry);
    }
}

template <typename T>
void MessageQueueImplementation<T>::ApplyRequests()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_requestMutex);
    for (const Request& request : m_requests) {
        if (request.remove) {
            EraseObserver(m_senderTable, request.observer);
            EraseObserver(m_linkTable, request.observer);
            EraseObserver(m_fieldTable, request.observer);
            continue;
        }
        ObserverMap* observers = nullptr;
        if (request.sender != eSenderNone) {
            observers = &m_senderTable[request.sender];
        } else if (request.link != eLinkGeneral) {
            observers = &m_linkTable[request.link];
        } else if (request.field != eFieldNone) {
            observers = &m_fieldTable[request.field];
        } else {
            continue;
        }
        observers->try_emplace(request.observer, true).first->second.store(true, std::memory_order_seq_cst);
    }
    m_requests.clear();
    m_requestsPending.store(false, std::memory_order_relaxed);
}

template <typename T>
void MessageQueueImplementation<T>::DeliverTo(IDataItemObserver* observer, std::atomic<bool>& active, const T& item)
{
    if (observer == item.m_originator || !active.load(std::memory_order_relaxed)) {
        return;
    }
    m_delivering.store(observer, std::memory_order_seq_cst);
    if (active.load(std::memory_order_seq_cst)) {
        observer->Update(item);
    }
    m_delivering.store(nullptr, std::memory_order_seq_cst);
    if (m_unsubscribeWaiters.load(std::memory_order_seq_cst) != 0) {
        // Passing through the mutex orders this wake-up after the waiter's check.
        { std::lock_guard<PriorityInheritanceMutex> lock(m_deliveryMutex); }
        m_deliveryDone.notify_all();
    }
}

template <typename T>
void MessageQueueImplementation<T>::MessageQueueThread()
{
    SetThreadName(cThreadName);
    tl_deliveringBus = this;
    EventLogger::Debug("#%s Thread Started", cThreadName);
    while (running) {
        if (m_inHand.empty()) {
            std::unique_lock<PriorityInheritanceMutex> lock(m_queueMutex);
            m_threadWaiting = true;
            m_wakeUp.wait(lock, [this] { return !m_queue.empty() || !running; });
            m_threadWaiting = false;
            if (!running) {
                break;
            }
            // One lock for everything published so far; order is kept.
            m_inHand.swap(m_queue);
        }
        const T& item = m_inHand.front();

        if (m_requestsPending.load(std::memory_order_acquire)) {
            ApplyRequests();
        }

        // 10 ms path: no allocation once the tables and the called list have grown.
        const auto bySender = m_senderTable.find(item.m_senderId);
        if (bySender != m_senderTable.end()) {
            for (auto& entry : bySender->second) {
                DeliverTo(entry.first, entry.second, item);
            }
        }
        const auto byLink = m_linkTable.find(item.m_linkId);
        if (byLink != m_linkTable.end()) {
            for (auto& entry : byLink->second) {
                DeliverTo(entry.first, entry.second, item);
            }
        }
        if (!m_fieldTable.empty()) {
            // The item is const and owned by this thread until popped below,
            // so its element list cannot change under this loop.
            m_calledInFieldPass.clear();
            for (const auto& element : item.m_elements) {
                const auto byField = m_fieldTable.find(element->m_fieldId);
                if (byField == m_fieldTable.end()) {
                    continue;
                }
                for (auto& entry : byField->second) {
                    IDataItemObserver* observer = entry.first;
                    if (std::find(m_calledInFieldPass.begin(), m_calledInFieldPass.end(), observer) !=
                        m_calledInFieldPass.end()) {
                        continue;
                    }
                    if (observer != item.m_originator && entry.second.load(std::memory_order_relaxed)) {
                        DeliverTo(observer, entry.second, item);
                        m_calledInFieldPass.push_back(observer);
                    }
                }
            }
        }
        m_inHand.pop_front();
    }
    // Stopped: whatever was taken but not delivered is dropped with the rest.
    m_inHand.clear();
    tl_deliveringBus = nullptr;
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

template class MessageQueueImplementation<DataItem>;
