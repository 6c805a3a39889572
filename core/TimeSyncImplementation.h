#pragma once
#include "core/IDataItemObserver.h"
#include "core/Identifiers.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/TimeSync.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

class ConfigManager;
class DataItem;

// One external clock on the boat network. Compares each "External Time"
// (0x1147) it receives from its sender with the system clock, averages the
// differences over the last minute and, once per UT day, adopts the average as
// the system time offset when every sample agrees within one second.
//
// Threads: samples arrive on the bus thread, the averaging runs on the steering
// scheduler's thread, the offset is read from any thread. m_mutex guards the
// instance, the samples, the offset and the day; nothing is published, logged
// or queued while it is held.
class TimeSource : private IDataItemObserver {
public:
    // Loads the stored offset; call Start() once built to receive times.
    TimeSource(ConfigManager* config, MessageQueue<DataItem>* bus, eSenderId sender, eSenderInstance instance);
    ~TimeSource() override;

    // Subscribes to 0x1147. Kept out of the constructor so that no item reaches
    // a source whose derived part is still being built.
    void Start();

    void Update(const DataItem& item) override;

    // Records one received UT time against the system clock.
    void UpdateTimeDeltas(std::chrono::system_clock::time_point ut);
    // The averaging; adjusts the offset at most once per UT day.
    void UpdateSystemTimeDelta();
    // Adds deltaMs to the offset and forgets the samples.
    void UpdateSystemTimeOffset(int64_t deltaMs);
    // The clock now carries the correction: offset and day 0, no samples.
    void ResetSystemTimeOffset();

    // Milliseconds of UT minus system clock.
    int64_t GetSystemTimeOffset() const;
    // Samples held (at most the last minute's and one older).
    std::size_t SampleCount() const;

protected:
    // Uses every 0x1147 element of an item already accepted.
    void TakeTimes(const DataItem& item);
    // For derived destructors, which must stop deliveries first.
    void StopUpdates() { Unsubscribe(); }

    ConfigManager* m_configManager;
    MessageQueue<DataItem>* m_bus;
    const eSenderId m_senderId;
    eSenderInstance m_senderInstance;

    mutable PriorityInheritanceMutex m_mutex;

private:
    void Publish(eFieldId field, double seconds);
    // Logs and queues the store of a new offset.
    void AnnounceOffset(int64_t newOffset);

    // (delta in ms, system-clock time of the sample in ns), oldest first.
    std::deque<std::pair<int64_t, int64_t>> m_samples;
    int64_t m_systemTimeOffset;
    int m_dayOfLastAdjustment;
};

// The NMEA 2000 device with the configured NAME; its bus address, and so the
// instance accepted, is looked up afresh for every item (N2KAddressLookup).
// A device that is not listed gives no time.
class N2KTimeSource : public TimeSource {
public:
    N2KTimeSource(ConfigManager* config, MessageQueue<DataItem>* bus);
    ~N2KTimeSource() override;

    void Update(const DataItem& item) override;

private:
    uint64_t m_uniqueId;
};

// The time base: UT as the system clock plus the chosen time source's offset,
// local time as UT plus time/localoffset hours, and the occasional setting of
// the operating-system clock.
//
// Threads: readers on any thread; Update (reloads) on the bus thread;
// UpdateSystemTimeDelta on the steering scheduler's thread;
// CheckSystemTimeSync on the maintenance thread.
// m_mutex guards m_localOffset and m_source and is held only to read or swap
// them: the source is used through a shared copy, so a reload never waits for
// the averaging or a clock command, and readers never wait for the disk.
class TimeSyncImplementation : private IDataItemObserver, public TimeSync {
public:
    // Loads the settings, then follows configuration change notices.
    TimeSyncImplementation(ConfigManager* config, MessageQueue<DataItem>* bus);
    ~TimeSyncImplementation() override;

    // Reloads on notices for the time settings (29) or all settings (31).
    void Update(const DataItem& item) override;

    void UpdateSystemTimeDelta() override;
    int64_t GetLocalTime() override;
    int64_t GetSystemTimeOffset() override;
    int GetTimezoneOffset() override;
    int64_t GetUTCTime() override;

    // Sets the operating-system clock to UT when 30 days have passed since the
    // stored date; called by the maintenance thread on a new UT day.
    void CheckSystemTimeSync();

    void LoadConfig();

    static constexpr eConfigId cTimeConfigId = static_cast<eConfigId>(29);

private:
    std::shared_ptr<TimeSource> CurrentSource() const;

    mutable PriorityInheritanceMutex m_mutex;
    int64_t m_localOffset;
    std::shared_ptr<TimeSource> m_source;
    ConfigManager* m_configManager;
    MessageQueue<DataItem>* m_bus;
};
