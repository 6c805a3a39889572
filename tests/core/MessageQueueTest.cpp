// ctest-labels: concurrency
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using Bus = MessageQueueImplementation<DataItem>;
using namespace std::chrono_literals;

// Items carry their number in the configuration byte, which plays no part in routing.
DataItem MakeItem(int number, unsigned sender, unsigned instance = 0, uint32_t link = 0xE101,
                  std::vector<uint16_t> fields = {}, IDataItemObserver* originator = nullptr)
{
    // Each number is cast straight to its enum, so cases name senders, links and fields by number.
    // The default link 0xE101 is one the "none keys subscribe nothing" case shows no link
    // subscription can hold, so items built with it travel by sender and field only.
    DataItem item(static_cast<eSenderId>(sender), static_cast<eSenderInstance>(instance), static_cast<eLinkId>(link),
                  originator, static_cast<eConfigId>(number));
    for (uint16_t field : fields) {
        // Each listed field id becomes one element, in list order; the element-order cases rely on
        // that order.
        item.AddIntegerDataElement(static_cast<eFieldId>(field), 0, false);
    }
    return item;
}

// Collects entries from the bus thread and the test thread under one mutex. Joined gives them back
// in arrival order, separated by single spaces, so two deliveries read "A1 B1" and none at all
// reads as the empty string.
class CallLog {
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::string Joined()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const auto& e : m_entries) {
            text += (text.empty() ? "" : " ") + e;
        }
        return text;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// On each Update it logs its name followed by the item's configuration number, so Recorder "A"
// given MakeItem(1, ...) logs "A1". onUpdate then runs on the bus thread, inside that delivery.
class Recorder : public IDataItemObserver {
public:
    Recorder(MessageQueue<DataItem>* bus, CallLog& log, std::string name = "")
        : IDataItemObserver(bus), m_name(std::move(name)), m_log(log)
    {
    }
    // A Recorder declared after its bus is destroyed first, so it unsubscribes while the bus still
    // exists.
    ~Recorder() override { Unsubscribe(); }
    void Update(const DataItem& item) override
    {
        m_log.Add(m_name + std::to_string(item.m_configId));
        if (onUpdate) {
            onUpdate(item);
        }
    }
    using IDataItemObserver::Unsubscribe;
    // Lets an onUpdate callback publish and subscribe back into the bus that is calling it.
    MessageQueue<DataItem>* Bus() { return m_messageQueue; }
    // For a test that destroys the bus first: nothing left to unsubscribe from.
    void ForgetBus() { m_messageQueue = nullptr; }

    std::string m_name;
    std::function<void(const DataItem&)> onUpdate;

private:
    CallLog& m_log;
};

// Delivery is in publication order, so once a marker item has reached this
// observer every item published before it has been delivered.
class Flusher : public IDataItemObserver {
public:
    // No case subscribes anything to this sender, so markers reach only the Flusher and never show
    // up in a CallLog.
    static constexpr unsigned cSender = 250;
    explicit Flusher(MessageQueue<DataItem>* bus) : IDataItemObserver(bus)
    {
        bus->Subscribe(static_cast<eSenderId>(cSender), this);
    }
    ~Flusher() override { Unsubscribe(); }
    void Update(const DataItem&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_seen;
        m_cv.notify_all();
    }
    // Returns false if the bus did not get there within a generous time.
    bool Flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Markers are counted per Flusher. A second Flush sets target 2 and waits for m_seen to
        // reach 2, so the marker counted by the first call cannot end the wait early.
        const int target = ++m_sent;
        // The lock is released while publishing, so Update on the bus thread can take m_mutex and
        // count the marker in the meantime.
        lock.unlock();
        m_messageQueue->PublishData(DataItem(static_cast<eSenderId>(cSender), static_cast<eSenderInstance>(0),
                                             eLinkGeneral, nullptr, eConfigNone));
        lock.lock();
        // The predicate form returns false only if 30 s pass without the marker, so a stuck bus
        // shows up as a failed assertion rather than a hung run.
        return m_cv.wait_for(lock, 30s, [&] { return m_seen >= target; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_seen = 0;
    int m_sent = 0;
};

// A one-shot signal between threads.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // m_open is never reset, so once the gate is open every Wait returns true at once. False means
    // 30 s passed with the gate still shut.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, 30s, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

struct Subscription {
    int observer;  // 0 = A, 1 = B
    char kind;     // 'S' sender, 'L' link, 'F' field
    unsigned key;
};

// One publication per case: the item's sender, instance, link and fields, the index of the
// observer used as originator, and the log text expected after delivery.
struct DeliveryCase {
    const char* name;
    std::vector<Subscription> subscriptions;
    unsigned sender;
    unsigned instance;
    uint32_t link;
    std::vector<uint16_t> fields;
    int originator;  // -1: none
    const char* expected;
};

TEST(Bus, DeliveryRules)
{
    // Expected strings follow delivery order: the sender pass first, then the link pass, then the
    // field pass, with A before B within a key. For example "sender, then link, then field pass"
    // reads A1 B1 for sender 31, then B1 for link 0xE102, then A1 for field 0x500. Several fields
    // of one item call an observer once, but a sender match plus a field match calls it twice.
    const DeliveryCase cases[] = {
        {"sender ignores instance", {{0, 'S', 31}}, 31, 5, 0xE101, {}, -1, "A1"},
        {"other sender", {{0, 'S', 30}}, 31, 0, 0xE101, {0x500}, -1, ""},
        {"link", {{0, 'L', 0xE103}}, 11, 0, 0xE103, {}, -1, "A1"},
        {"two fields of one item: once", {{0, 'F', 0x500}, {0, 'F', 0x501}}, 31, 0, 0xE102, {0x500, 0x501}, -1,
         "A1"},
        {"sender and field: twice", {{0, 'F', 0x500}, {0, 'S', 31}}, 31, 0, 0xE102, {0x500}, -1, "A1 A1"},
        {"sender, then link, then field pass",
         {{0, 'F', 0x500}, {0, 'S', 31}, {1, 'L', 0xE102}, {1, 'S', 31}},
         31,
         0,
         0xE102,
         {0x500},
         -1,
         "A1 B1 B1 A1"},
        {"field pass follows element order", {{0, 'F', 0x501}, {1, 'F', 0x500}}, 31, 0, 0xE102, {0x501, 0x500}, -1,
         "A1 B1"},
        {"field pass follows element order, reversed", {{0, 'F', 0x501}, {1, 'F', 0x500}}, 31, 0, 0xE102,
         {0x500, 0x501}, -1, "B1 A1"},
        {"never back to the originator",
         {{0, 'S', 31}, {0, 'L', 0xE102}, {0, 'F', 0x500}, {1, 'S', 31}},
         31,
         0,
         0xE102,
         {0x500},
         0,
         "B1"},
        {"none keys subscribe nothing", {{0, 'S', 0}, {0, 'L', 0xE101}, {0, 'F', 0}}, 0, 0, 0xE101, {0}, -1, ""},
        {"no elements: sender and link only", {{0, 'F', 0x500}, {1, 'S', 31}}, 31, 0, 0xE101, {}, -1, "B1"},
        {"subscribing twice changes nothing", {{0, 'S', 31}, {0, 'S', 31}}, 31, 0, 0xE101, {}, -1, "A1"},
    };
    // Each case gets a fresh log, bus and pair of recorders, so subscriptions never carry over
    // from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        Bus bus;
        // Within one key the bus calls observers in address order; name them so.
        std::vector<std::unique_ptr<Recorder>> made;
        made.push_back(std::make_unique<Recorder>(&bus, log));
        made.push_back(std::make_unique<Recorder>(&bus, log));
        // unique_ptr's operator< compares the held pointers, so after the sort made[0] owns the
        // lower address and becomes A.
        std::sort(made.begin(), made.end());
        made[0]->m_name = "A";
        made[1]->m_name = "B";
        for (const auto& s : c.subscriptions) {
            Recorder* observer = made[s.observer].get();
            if (s.kind == 'S') {
                bus.Subscribe(static_cast<eSenderId>(s.key), observer);
            } else if (s.kind == 'L') {
                bus.Subscribe(static_cast<eLinkId>(s.key), observer);
            } else {
                bus.Subscribe(static_cast<eFieldId>(s.key), observer);
            }
        }
        // The Flusher subscribes after the case's observers, on its own sender, so its markers add
        // nothing to the log.
        Flusher flusher(&bus);
        ASSERT_TRUE(bus.StartThread());
        IDataItemObserver* originator = c.originator < 0 ? nullptr : made[c.originator].get();
        // Every case publishes item number 1, so each delivery logs the observer's letter followed
        // by 1.
        bus.PublishData(MakeItem(1, c.sender, c.instance, c.link, c.fields, originator));
        // Delivery follows publication order, so once the marker has arrived, all of the item's
        // deliveries have been logged.
        ASSERT_TRUE(flusher.Flush());
        EXPECT_EQ(log.Joined(), c.expected);
    }
}

TEST(Bus, PublishMovesTheElementsAndDeliversInOrder)
{
    CallLog log;
    Bus bus;
    Recorder a(&bus, log, "A");
    bus.Subscribe(static_cast<eSenderId>(31), &a);
    Flusher flusher(&bus);
    std::shared_ptr<DataElement> seen;
    a.onUpdate = [&](const DataItem& item) {
        if (!item.m_elements.empty()) {
            seen = item.m_elements.front();
        }
    };
    DataItem item = MakeItem(1, 31, 0, 0xE101, {0x500});
    // Keeps the element's address from before the move, to compare with the element that Update
    // receives.
    const DataElement* element = item.m_elements.front().get();
    bus.PublishData(std::move(item));
    // Publishing by move takes the producer's element list and leaves it empty.
    EXPECT_TRUE(item.m_elements.empty());
    EXPECT_EQ(item.m_senderId, 31) << "the header stays with the producer";
    for (int n = 2; n <= 5; ++n) {
        bus.PublishData(MakeItem(n, 31));
    }
    ASSERT_TRUE(bus.StartThread()) << "items published before the start wait";
    EXPECT_TRUE(bus.StartThread()) << "a second start starts nothing";
    ASSERT_TRUE(flusher.Flush());
    // Item 1 and items 2 to 5, all queued before the start, arrive in publication order.
    EXPECT_EQ(log.Joined(), "A1 A2 A3 A4 A5");
    EXPECT_EQ(seen.get(), element) << "elements are shared, not copied";
}

TEST(Bus, UnsubscribeInsideUpdateStopsTheRestOfTheItem)
{
    CallLog log;
    Bus bus;
    Recorder a(&bus, log, "A");
    bus.Subscribe(static_cast<eSenderId>(31), &a);
    bus.Subscribe(static_cast<eLinkId>(0xE102), &a);
    bus.Subscribe(static_cast<eFieldId>(0x500), &a);
    a.onUpdate = [&](const DataItem&) { a.Unsubscribe(); };  // must not wait for itself
    Flusher flusher(&bus);
    ASSERT_TRUE(bus.StartThread());
    bus.PublishData(MakeItem(1, 31, 0, 0xE102, {0x500}));
    bus.PublishData(MakeItem(2, 31, 0, 0xE102, {0x500}));
    ASSERT_TRUE(flusher.Flush());
    // Only item 1's sender-pass call lands. After the unsubscribe, neither that item's link and
    // field passes nor any pass of item 2 reaches A.
    EXPECT_EQ(log.Joined(), "A1");
}

TEST(Bus, RequestsApplyInTheOrderMade)
{
    CallLog log;
    Bus bus;
    Recorder gone(&bus, log, "G");
    Recorder back(&bus, log, "B");
    // Both before the bus thread wakes: the removal cancels the earlier request.
    bus.Subscribe(static_cast<eSenderId>(31), &gone);
    gone.Unsubscribe();
    bus.Subscribe(static_cast<eFieldId>(0x500), &back);
    back.Unsubscribe();
    // back ends up holding only the sender key. The item also carries field 0x500, so a field
    // subscription that had survived would log B1 twice.
    bus.Subscribe(static_cast<eSenderId>(31), &back);
    Flusher flusher(&bus);
    ASSERT_TRUE(bus.StartThread());
    bus.PublishData(MakeItem(1, 31, 0, 0xE101, {0x500}));
    ASSERT_TRUE(flusher.Flush());
    EXPECT_EQ(log.Joined(), "B1");
}

TEST(Bus, PublishAndSubscribeFromInsideUpdate)
{
    CallLog log;
    CallLog lateLog;
    Bus bus;
    Recorder a(&bus, log, "A");
    Recorder late(&bus, lateLog, "L");
    bus.Subscribe(static_cast<eSenderId>(1), &a);
    bus.Subscribe(static_cast<eSenderId>(2), &a);
    bus.Subscribe(static_cast<eSenderId>(3), &a);
    // once is read and written only on the bus thread, inside Update.
    bool once = true;
    a.onUpdate = [&](const DataItem& item) {
        if (item.m_senderId == 1 && once) {
            once = false;
            // Item 3 joins the queue behind item 2, which was published before the start, so the
            // log reads A1 A2 A3.
            a.Bus()->PublishData(MakeItem(3, 2));
            // From the next item on, not for this one.
            a.Bus()->Subscribe(static_cast<eSenderId>(1), &late);
        }
    };
    Flusher flusher(&bus);
    bus.PublishData(MakeItem(1, 1));
    bus.PublishData(MakeItem(2, 3));
    ASSERT_TRUE(bus.StartThread());
    ASSERT_TRUE(flusher.Flush());
    // Item 4 from sender 1 reaches both A and late, whose subscription was made during item 1.
    bus.PublishData(MakeItem(4, 1));
    ASSERT_TRUE(flusher.Flush());
    EXPECT_EQ(log.Joined(), "A1 A2 A3 A4");
    EXPECT_EQ(lateLog.Joined(), "L4");
}

TEST(Bus, UnsubscribeFromAnotherThreadWaitsForRunningUpdate)
{
    CallLog log;
    Bus bus;
    Recorder a(&bus, log, "A");
    bus.Subscribe(static_cast<eSenderId>(31), &a);
    Gate entered;
    Gate release;
    std::atomic<bool> updateEnded{false};
    a.onUpdate = [&](const DataItem& item) {
        if (item.m_configId == 1) {
            entered.Open();
            // Update for item 1 stays blocked here on the bus thread until the test opens release.
            release.Wait();
            updateEnded = true;
        }
    };
    Flusher flusher(&bus);
    ASSERT_TRUE(bus.StartThread());
    bus.PublishData(MakeItem(1, 31));
    ASSERT_TRUE(entered.Wait());

    Gate calling;
    std::atomic<bool> endedBeforeReturn{false};
    std::thread other([&] {
        calling.Open();
        a.Unsubscribe();
        // Records whether the blocked Update had finished by the time Unsubscribe returned; the
        // expectation below needs true.
        endedBeforeReturn = updateEnded.load();
    });
    ASSERT_TRUE(calling.Wait());
    // Gives the other thread time to be inside Unsubscribe; the outcome does
    // not depend on it when the bus is right.
    std::this_thread::sleep_for(50ms);
    release.Open();
    other.join();
    EXPECT_TRUE(endedBeforeReturn) << "Unsubscribe returned while Update was still running";

    // Item 2 still comes from sender 31; the flush proves the bus has handled it before the log is
    // read.
    bus.PublishData(MakeItem(2, 31));
    ASSERT_TRUE(flusher.Flush());
    EXPECT_EQ(log.Joined(), "A1") << "no Update begins after Unsubscribe returned";
}

TEST(Bus, ObserverDestroyedOnAnotherThreadIsNeverCalledAfterwards)
{
    // Each observer is destroyed while deliveries to it go on; its Update
    // touches its own member before and after a pause, which the sanitizers
    // report if the destructor has run in between.
    static std::atomic<int> calls{0};
    // As a local class, Counting reaches the counter only because calls is static. Each instance
    // subscribes to sender 31 and field 0x500, so every published item reaches it twice, once per
    // pass.
    struct Counting : IDataItemObserver {
        explicit Counting(MessageQueue<DataItem>* bus) : IDataItemObserver(bus)
        {
            bus->Subscribe(static_cast<eSenderId>(31), this);
            bus->Subscribe(static_cast<eFieldId>(0x500), this);
        }
        // *m_count becomes -1 once Unsubscribe has returned, so an Update that still ran
        // afterwards would fail EXPECT_GT.
        ~Counting() override
        {
            Unsubscribe();
            *m_count = -1;
        }
        void Update(const DataItem&) override
        {
            ++*m_count;
            ++calls;
            std::this_thread::sleep_for(20us);
            EXPECT_GT(*m_count, 0) << "Update running after the destructor";
        }
        std::unique_ptr<int> m_count = std::make_unique<int>(0);
    };
    Bus bus;
    Flusher flusher(&bus);
    ASSERT_TRUE(bus.StartThread());
    std::atomic<bool> publishing{true};
    // Publishes matching items every few microseconds until told to stop, so deliveries keep
    // arriving throughout each destruction.
    std::thread publisher([&] {
        while (publishing) {
            bus.PublishData(MakeItem(1, 31, 0, 0xE101, {0x500}));
            std::this_thread::sleep_for(5us);
        }
    });
    for (int round = 0; round < 200; ++round) {
        auto observer = std::make_unique<Counting>(&bus);
        const int before = calls.load();
        // Waits for at least two calls, such as both passes of one item, so the observer is being
        // delivered to when it is destroyed.
        while (calls.load() < before + 2) {
            std::this_thread::yield();
        }
        // Destruction races the bus thread's next deliveries; 200 rounds give that race many
        // chances to show.
        observer.reset();
    }
    publishing = false;
    publisher.join();
    // A last flush shows the bus still delivers after all 200 observers have come and gone.
    EXPECT_TRUE(flusher.Flush());
}

TEST(Bus, QueuedItemsAreDroppedAtDestruction)
{
    CallLog log;
    {
        // Never started: nothing is delivered, nothing is kept.
        Bus bus;
        // a is declared after the bus, so it is destroyed and unsubscribes first.
        Recorder a(&bus, log, "A");
        bus.Subscribe(static_cast<eSenderId>(31), &a);
        bus.PublishData(MakeItem(1, 31));
    }
    EXPECT_EQ(log.Joined(), "");

    // Running: the item in hand is finished, the ones behind it are dropped.
    auto bus = std::make_unique<Bus>();
    // Here a outlives the bus, which is destroyed on another thread through reset.
    Recorder a(bus.get(), log, "A");
    bus->Subscribe(static_cast<eSenderId>(31), &a);
    Gate entered;
    Gate release;
    a.onUpdate = [&](const DataItem& item) {
        if (item.m_configId == 1) {
            entered.Open();
            release.Wait();
        }
    };
    ASSERT_TRUE(bus->StartThread());
    bus->PublishData(MakeItem(1, 31));
    // Items 2 and 3 wait behind item 1, whose Update blocks until release opens.
    bus->PublishData(MakeItem(2, 31));
    bus->PublishData(MakeItem(3, 31));
    ASSERT_TRUE(entered.Wait());
    // The bus's own running flag; IThread is a private base, reached on
    // purpose. It stays readable while the destructor waits for the thread.
    IThread* const busThread = (IThread*)bus.get();
    // The destructor waits for the bus thread, which is blocked inside A's Update, so it has to
    // run off the test thread.
    std::thread destroyer([&] { bus.reset(); });
    // The item in hand ends only once the destructor has cleared the flag.
    while (busThread->running) {
        std::this_thread::yield();
    }
    release.Open();
    destroyer.join();
    // Items 2 and 3, queued behind the item in hand, never reach A.
    EXPECT_EQ(log.Joined(), "A1");
    // a's destructor runs at scope end, after the bus is already gone.
    a.ForgetBus();
}
}  // namespace
