// Reads of the data store on a table the size of a busy boat: about 500
// fields, spread over 20 packed senders, a few senders per field.
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/FakeConfigManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int cFields = 500;
constexpr int cSenders = 20;
constexpr int cSendersPerField = 3;

// Packed sender i: followed sender ids with a few instances each.
unsigned short SenderAddress(int i)
{
    // Each packed sender keeps a followed id in the high byte and i / 5 as the instance in the low
    // byte; for i = 7 that is ids[2] = 13 and instance 1, giving 0x0D01, and the 20 senders use
    // instances 0 to 3.
    static const unsigned ids[] = {31, 12, 13, 11, 30};
    return static_cast<unsigned short>((ids[i % 5] << 8) | (i / 5));
}

// The group 1 + i / 32 goes in the high byte and i % 32 in the low byte, so i = 40 gives 0x0208,
// and the 500 fields span groups 1 to 16.
eFieldId FieldAt(int i)
{
    // Spread over the groups the way real fields are.
    return static_cast<eFieldId>(((1 + i / 32) << 8) | (i % 32));
}

struct Table {
    // Members are built in declaration order, so config must stay declared before damping and
    // damping before store, or each would be handed a pointer to an object not yet built.
    Table() : damping(&config, nullptr), store(nullptr, &damping, nullptr, nullptr)
    {
        for (int f = 0; f < cFields; ++f) {
            for (int k = 0; k < cSendersPerField; ++k) {
                // For field f the senders are (f + 7k) % 20 for k = 0, 1, 2; f = 0 gives senders
                // 0, 7 and 14, always three distinct ones, each storing its own value f + k.
                DataItem item = ItemFor((f + k * 7) % cSenders);
                item.AddFloatDataElement(FieldAt(f), f + k, true);
                store.Update(item);
            }
        }
    }
    static DataItem ItemFor(int senderIndex)
    {
        const unsigned short packed = SenderAddress(senderIndex);
        return DataItem(static_cast<eSenderId>(packed >> 8), static_cast<eSenderInstance>(packed & 0xFF),
                        eLinkGeneral, nullptr, eConfigNone);
    }
    FakeConfigManager config;  // empty: built-in damping only
    DampingManagerImplementation damping;
    DataStoreImplementation store;
};

// Every call moves to the temporary home, but the static table is built only on the first call, so
// all benchmarks read the same filled store.
Table& SharedTable()
{
    // The damping service logs on load; keep that out of the real home.
    UseTemporaryHome();
    static Table table;
    return table;
}

// Since 500 is a multiple of 20, (f % 500) % 20 equals f % 20, so the sender asked for is always
// the k = 0 sender of that field and every lookup finds a stored value.
void BM_RetrieveFloatData_ExactSender(benchmark::State& state)
{
    DataStoreImplementation& store = SharedTable().store;
    int f = 0;
    for (auto _ : state) {
        double value = 0.0;
        const unsigned short sender = SenderAddress(f % cSenders);
        benchmark::DoNotOptimize(store.RetrieveFloatData(FieldAt(f % cFields), sender, value, 1000));
        benchmark::DoNotOptimize(value);
        ++f;
    }
}
BENCHMARK(BM_RetrieveFloatData_ExactSender);

void BM_RetrieveFloatData_AnyInstance(benchmark::State& state)
{
    DataStoreImplementation& store = SharedTable().store;
    int f = 0;
    for (auto _ : state) {
        double value = 0.0;
        // The instance byte is replaced with 0xFF and the sender id is kept, so 0x0D01 becomes
        // 0x0DFF.
        const unsigned short sender = static_cast<unsigned short>((SenderAddress(f % cSenders) & 0xFF00) | 0xFF);
        benchmark::DoNotOptimize(store.RetrieveFloatData(FieldAt(f % cFields), sender, value, 1000));
        benchmark::DoNotOptimize(value);
        ++f;
    }
}
BENCHMARK(BM_RetrieveFloatData_AnyInstance);

void BM_RetrieveFloatData_AnySender(benchmark::State& state)
{
    DataStoreImplementation& store = SharedTable().store;
    int f = 0;
    for (auto _ : state) {
        double value = 0.0;
        benchmark::DoNotOptimize(store.RetrieveFloatData(FieldAt(f % cFields), 0, value, 1000));
        benchmark::DoNotOptimize(value);
        ++f;
    }
}
BENCHMARK(BM_RetrieveFloatData_AnySender);

void BM_RetrieveAngleData_AnyInstance(benchmark::State& state)
{
    DataStoreImplementation& store = SharedTable().store;
    int f = 0;
    for (auto _ : state) {
        Angle value;
        const unsigned short sender = static_cast<unsigned short>((SenderAddress(f % cSenders) & 0xFF00) | 0xFF);
        benchmark::DoNotOptimize(store.RetrieveAngleData(FieldAt(f % cFields), sender, value, 1000));
        benchmark::DoNotOptimize(value);
        ++f;
    }
}
BENCHMARK(BM_RetrieveAngleData_AnyInstance);

void BM_RetrieveFloatDataDamped_Fallback(benchmark::State& state)
{
    DataStoreImplementation& store = SharedTable().store;
    int f = 0;
    for (auto _ : state) {
        double value = 0.0;
        // The high byte 0x1F equals 31, the id of senders 0, 5, 10 and 15, and the instance byte
        // is 0xFF.
        benchmark::DoNotOptimize(store.RetrieveFloatDataDamped(FieldAt(f % cFields), 0x1FFF, value));
        benchmark::DoNotOptimize(value);
        ++f;
    }
}
BENCHMARK(BM_RetrieveFloatDataDamped_Fallback);

void BM_RetrieveDataElement_Missing(benchmark::State& state)
{
    DataStoreImplementation& store = SharedTable().store;
    int f = 0;
    for (auto _ : state) {
        std::shared_ptr<DataElement> element;
        // The high byte 0x18 (24) is not in the sender id table, so no stored item matches this
        // sender.
        benchmark::DoNotOptimize(store.RetrieveDataElement(FieldAt(f % cFields), 0x1805, element, 1000));
        ++f;
    }
}
BENCHMARK(BM_RetrieveDataElement_Missing);
}  // namespace
