#pragma once
#include "core/IThread.h"
#include "core/Identifiers.h"
#include "core/MessageQueue.h"
#include "core/PriorityInheritanceCondition.h"
#include "core/PriorityInheritanceMutex.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

class IDataItemObserver;

// The bus. Any thread publishes and subscribes; one thread, "OVPX/MsgQ",
// delivers the items one at a time in publication order: to the subscribers of
// the item's sender, then of its link, then of its fields (once per observer in
// that last pass), never to the item's originator. Delivery is synchronous and
// nothing is dropped while the bus runs.
//
// Locks: m_queueMutex guards m_queue; m_requestMutex guards m_requests and every
// change to the three tables. All inherit priority: the reader and the
// calculation thread publish, and the bus thread waits, beside threads of
// normal priority. They are never held together nor during an
// Update, so an observer may publish, subscribe and unsubscribe from Update.
// The tables change only on the bus thread, which therefore reads them without
// a lock; the active flags are atomics because Unsubscribe clears them from
// any thread.
//
// Unsubscribe guarantees that no Update of the observer begins after it
// returns; called on another thread it also waits for an Update of that
// observer already running. So it must not be called while holding a lock that
// the observer's Update takes.
template <typename T>
class MessageQueueImplementation : IThread, public MessageQueue<T> {
public:
    MessageQueueImplementation() = default;
    // Stops the thread after the item in hand; items still queued are dropped.
    ~MessageQueueImplementation() override;

    bool StartThread() override;
    using IThread::UseSteeringClass;

    void PublishData(T&& item) override;
    void Subscribe(eSenderId sender, IDataItemObserver* observer) override;
    void Subscribe(eFieldId field, IDataItemObserver* observer) override;
    void Subscribe(eLinkId link, IDataItemObserver* observer) override;
    void Unsubscribe(IDataItemObserver* observer) override;

private:
    struct Request {
        eSenderId sender;
        eLinkId link;
        eFieldId field;
        IDataItemObserver* observer;
        bool remove;
    };
    // Ordered by address, which fixes the order of calls within one key.
    using ObserverMap = std::map<IDataItemObserver*, std::atomic<bool>>;

    void MessageQueueThread();
    void AddRequest(const Request& request);
    void ApplyRequests();
    template <typename Key>
    static void EraseObserver(std::map<Key, ObserverMap>& table, IDataItemObserver* observer);
    template <typename Key>
    static void ClearActive(std::map<Key, ObserverMap>& table, IDataItemObserver* observer);
    void DeliverTo(IDataItemObserver* observer, std::atomic<bool>& active, const T& item);

    PriorityInheritanceCondition m_wakeUp;
    PriorityInheritanceMutex m_queueMutex;
    std::deque<T> m_queue;
    // Set while the bus thread waits, so publishers signal only then (under m_queueMutex).
    bool m_threadWaiting = false;
    // Items the bus thread has taken from m_queue in one swap and delivers in
    // order; owned by the bus thread. Publishers never touch them, so the item
    // being delivered stays in place whatever is published meanwhile.
    std::deque<T> m_inHand;
    std::map<eFieldId, ObserverMap> m_fieldTable;
    std::map<eLinkId, ObserverMap> m_linkTable;
    std::map<eSenderId, ObserverMap> m_senderTable;
    std::vector<Request> m_requests;
    PriorityInheritanceMutex m_requestMutex;
    // Set with a request and cleared when they are applied, so the bus thread
    // takes the request mutex only when there is something to apply.
    std::atomic<bool> m_requestsPending{false};

    // Observers already called in the field pass of the current item (bus thread only).
    std::vector<IDataItemObserver*> m_calledInFieldPass;

    // Handshake between delivery and Unsubscribe on other threads: the bus
    // thread names the observer it is about to call before it checks the
    // active flag; Unsubscribe clears the flag before it reads the name, so
    // one of the two always sees the other.
    std::atomic<IDataItemObserver*> m_delivering{nullptr};
    std::atomic<int> m_unsubscribeWaiters{0};
    PriorityInheritanceMutex m_deliveryMutex;
    PriorityInheritanceCondition m_deliveryDone;
};
