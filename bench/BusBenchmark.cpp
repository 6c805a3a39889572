// Throughput and latency of the bus: items through PublishData and delivery
// to sender and field subscribers, and the time from publication to Update.
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {
using Bus = MessageQueueImplementation<DataItem>;
using SteadyClock = std::chrono::steady_clock;

constexpr int cBatch = 10000;
constexpr unsigned cPublishedSender = 31;

// Counts the items it receives; the waiting side sleeps until a target count.
class Counter : public IDataItemObserver {
public:
    explicit Counter(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    ~Counter() override { Unsubscribe(); }
    void Update(const DataItem&) override
    {
        const long long now = m_count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (now == m_target.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cv.notify_all();
        }
    }
    void ExpectMore(long long items) { m_target.store(m_count.load() + items); }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_count.load() >= m_target.load(); });
    }

private:
    std::atomic<long long> m_count{0};
    std::atomic<long long> m_target{-1};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// Called but does nothing.
class Idle : public IDataItemObserver {
public:
    explicit Idle(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    ~Idle() override { Unsubscribe(); }
    void Update(const DataItem&) override {}
};

DataItem MakeItem(int fields)
{
    DataItem item(static_cast<eSenderId>(cPublishedSender), static_cast<eSenderInstance>(0), eLinkPilot, nullptr,
                  eConfigNone);
    for (int i = 0; i < fields; ++i) {
        item.AddFloatDataElement(static_cast<eFieldId>(0x1500 + i), 1.5 * i, true);
    }
    return item;
}

// Publishes batches and waits until the counting observer (called last for
// every item) has seen them all.
void RunBatches(benchmark::State& state, Bus& bus, Counter& last, int fields)
{
    for (auto _ : state) {
        last.ExpectMore(cBatch);
        for (int i = 0; i < cBatch; ++i) {
            bus.PublishData(MakeItem(fields));
        }
        last.Wait();
    }
    state.SetItemsProcessed(state.iterations() * cBatch);
}

// range(0) observers subscribed to the published sender, all called.
void BM_SenderSubscribersCalled(benchmark::State& state)
{
    Bus bus;
    std::vector<std::unique_ptr<Idle>> others;
    for (int i = 1; i < state.range(0); ++i) {
        others.push_back(std::make_unique<Idle>(&bus));
        bus.Subscribe(static_cast<eSenderId>(cPublishedSender), others.back().get());
    }
    Counter counter(&bus);
    bus.Subscribe(static_cast<eSenderId>(cPublishedSender), &counter);
    bus.StartThread();
    RunBatches(state, bus, counter, 1);
    state.counters["observers_called"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SenderSubscribersCalled)->Arg(1)->Arg(17)->UseRealTime();

// One observer called; range(0) - 1 others subscribed to other senders, as the
// data store's 17 senders are: they must cost nothing here.
void BM_SenderSubscribersOtherKeys(benchmark::State& state)
{
    Bus bus;
    std::vector<std::unique_ptr<Idle>> others;
    for (int i = 1; i < state.range(0); ++i) {
        others.push_back(std::make_unique<Idle>(&bus));
        bus.Subscribe(static_cast<eSenderId>(100 + i), others.back().get());
    }
    Counter counter(&bus);
    bus.Subscribe(static_cast<eSenderId>(cPublishedSender), &counter);
    bus.StartThread();
    RunBatches(state, bus, counter, 1);
}
BENCHMARK(BM_SenderSubscribersOtherKeys)->Arg(1)->Arg(17)->UseRealTime();

// Items of 4 fields; one observer subscribed to all 4 (called once per item),
// range(0) others subscribed to fields the items do not carry.
void BM_FieldSubscribers(benchmark::State& state)
{
    Bus bus;
    std::vector<std::unique_ptr<Idle>> others;
    for (int i = 0; i < state.range(0); ++i) {
        others.push_back(std::make_unique<Idle>(&bus));
        bus.Subscribe(static_cast<eFieldId>(0x0500 + i), others.back().get());
    }
    Counter counter(&bus);
    for (int i = 0; i < 4; ++i) {
        bus.Subscribe(static_cast<eFieldId>(0x1500 + i), &counter);
    }
    bus.StartThread();
    RunBatches(state, bus, counter, 4);
}
BENCHMARK(BM_FieldSubscribers)->Arg(0)->Arg(16)->UseRealTime();

// Time from PublishData to the start of Update, one item at a time on an
// idle bus (so it includes waking the bus thread).
class Stamp : public IDataItemObserver {
public:
    explicit Stamp(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    ~Stamp() override { Unsubscribe(); }
    void Update(const DataItem&) override
    {
        const auto now = SteadyClock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveredAt = now;
        m_delivered = true;
        m_cv.notify_all();
    }
    SteadyClock::time_point WaitDelivered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_delivered; });
        m_delivered = false;
        return m_deliveredAt;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_delivered = false;
    SteadyClock::time_point m_deliveredAt;
};

void BM_PublishToDeliveryLatency(benchmark::State& state)
{
    Bus bus;
    Stamp stamp(&bus);
    bus.Subscribe(static_cast<eSenderId>(cPublishedSender), &stamp);
    bus.StartThread();
    for (auto _ : state) {
        DataItem item = MakeItem(1);
        const auto published = SteadyClock::now();
        bus.PublishData(std::move(item));
        const auto delivered = stamp.WaitDelivered();
        state.SetIterationTime(std::chrono::duration<double>(delivered - published).count());
    }
}
BENCHMARK(BM_PublishToDeliveryLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
}  // namespace
