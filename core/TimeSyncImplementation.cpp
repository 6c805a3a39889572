/*
 * Learns how far the system clock is from an external UT clock and serves UT and local time
 * corrected by it. A TimeSource takes its one sender's external-time items off the bus and stores
 * each difference from the corrected clock with its arrival time. The scheduler's
 * UpdateSystemTimeDelta averages the last minute of these and, when all lie within one second of
 * the average, adds the average to the offset and queues it for storage. TimeSyncImplementation
 * builds the source named in the settings, rebuilds it on matching configuration notices and adds
 * its offset to the system clock. CheckSystemTimeSync writes that time into the operating-system
 * clock and then zeroes the offset.
 */
#include "core/TimeSyncImplementation.h"

#include "core/ConfigNames.h"
#include "core/Clock.h"
#include "core/ConfigManager.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/N2KAddressLookup.h"

#include <optional>
#include "core/SystemUtility.h"
#include "core/TimeUtility.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {
constexpr eFieldId cExternalTime = static_cast<eFieldId>(0x1147);
constexpr eFieldId cTimeDelta = static_cast<eFieldId>(0x1148);
constexpr eFieldId cTimeDeltaAverage = static_cast<eFieldId>(0x1149);

constexpr eSenderId cProcessorUnit = static_cast<eSenderId>(15);

// The averaging window: one minute, in nanoseconds like the sample times.
constexpr int64_t cWindowNs = 60LL * 1000 * 1000 * 1000;
// The largest distance in ms that any sample may lie from the average for the average to be
// adopted.
constexpr double cAgreementMs = 1000.0;
// 30 days in seconds, compared with the stored date of the last clock setting.
constexpr int64_t cClockSetIntervalSeconds = 30LL * 24 * 3600;
constexpr int64_t cNsPerMs = 1000 * 1000;
constexpr int64_t cNsPerSecond = 1000 * 1000 * 1000;
// A received time before 1970 or beyond this many seconds after it is garbage;
// the range also keeps the nanosecond arithmetic against the clock in range.
constexpr double cLargestExternalSeconds = 9.0e9;
// Stored offsets are outside input (the web client edits the settings): beyond
// these they are nonsense, and in nanoseconds they would overflow.
constexpr int64_t cLargestSystemTimeOffsetMs = 10LL * 366 * 24 * 3600 * 1000;
constexpr int cLargestLocalOffsetHours = 24;

// The settings store takes text, so values are written as decimals, e.g. -2500 becomes "-2500".
std::string LongText(int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    return text;
}
}  // namespace

// ---- TimeSource ----

TimeSource::TimeSource(ConfigManager* config, MessageQueue<DataItem>* bus, eSenderId sender,
                       eSenderInstance instance)
    : IDataItemObserver(bus), m_configManager(config), m_bus(bus), m_senderId(sender), m_senderInstance(instance),
      m_systemTimeOffset(config->GetLongValue(Section::cTime, Key::cSystemTimeOffset, 0)),
      m_dayOfLastAdjustment(0)
{
    // An offset out of range is logged and replaced by 0, so UT starts as the plain system clock
    // until the averaging learns one again.
    if (m_systemTimeOffset > cLargestSystemTimeOffsetMs || m_systemTimeOffset < -cLargestSystemTimeOffsetMs) {
        EventLogger::Error("Ignored stored system time offset of %ld ms", static_cast<long>(m_systemTimeOffset));
        m_systemTimeOffset = 0;
    }
    EventLogger::LogEvent("Loaded system time offset of %.3f secs", m_systemTimeOffset / 1000.0);
}

TimeSource::~TimeSource()
{
    // Derived classes stop deliveries in their own destructors, because by the time this runs
    // their part is already gone.
    Unsubscribe();
}

void TimeSource::Start()
{
    // Without a bus the source never receives times and keeps its loaded offset.
    if (m_bus) {
        m_bus->Subscribe(cExternalTime, this);
    }
}

void TimeSource::Update(const DataItem& item)
{
    // m_senderId is const and needs no lock; the instance is compared under the mutex because
    // N2KTimeSource rewrites it.
    if (item.m_senderId != m_senderId) {
        return;
    }
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        if (item.m_senderInstance != m_senderInstance) {
            return;
        }
    }
    TakeTimes(item);
}

void TimeSource::TakeTimes(const DataItem& item)
{
    for (const auto& element : item.m_elements) {
        if (!element || element->m_fieldId != cExternalTime) {
            continue;
        }
        const double seconds = element->GetFloatData();
        // Comes from the network: only a finite time in range is converted.
        if (!std::isfinite(seconds) || seconds < 0.0 || seconds > cLargestExternalSeconds) {
            continue;
        }
        // Fractions of a second are dropped before conversion: 100.9 becomes 100 s after 1970.
        const auto wholeSeconds = std::chrono::seconds(static_cast<int64_t>(std::trunc(seconds)));
        UpdateTimeDeltas(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(wholeSeconds)));
    }
}

void TimeSource::UpdateTimeDeltas(std::chrono::system_clock::time_point ut)
{
    int64_t deltaMs = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // Example: an external UT 2.5 s ahead of system clock plus offset gives deltaMs 2500,
        // published as 2.5. Sample times use the uncorrected clock, the one UpdateSystemTimeDelta
        // reads for its window.
        const auto now = Clock::System();
        const auto corrected = now + std::chrono::milliseconds(m_systemTimeOffset);
        deltaMs = std::chrono::duration_cast<std::chrono::milliseconds>(ut - corrected).count();
        const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        m_samples.emplace_back(deltaMs, nowNs);
        // Only the last minute counts, also while nothing averages. One older
        // sample stays: it tells the averaging that a whole minute has passed.
        const int64_t cutoff = nowNs - cWindowNs;
        // Example with samples at 10, 20, 30 s and now at 75 s: cutoff is 15, so 10 goes, and 20
        // stays as the one older sample because 30 is inside.
        while (m_samples.size() > 1 && m_samples[1].second < cutoff) {
            m_samples.pop_front();
        }
    }
    // Published after the lock is released, in seconds.
    Publish(cTimeDelta, deltaMs / 1000.0);
}

void TimeSource::UpdateSystemTimeDelta()
{
    double average = 0.0;
    bool adjusted = false;
    int64_t newOffset = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // With no samples nothing is published and the offset stays.
        if (m_samples.empty()) {
            return;
        }
        const int64_t nowNs = Clock::SystemNs();
        // Full only once the oldest sample is over a minute old, which the one older sample kept
        // by UpdateTimeDeltas makes possible.
        const bool windowFull = nowNs - m_samples.front().second > cWindowNs;
        if (windowFull) {
            // Trims to the minute ending at the newest sample, not at now; the newest sample is
            // never older than the cutoff, so the deque never empties here.
            const int64_t cutoff = m_samples.back().second - cWindowNs;
            while (m_samples.front().second < cutoff) {
                m_samples.pop_front();
            }
        }
        // Running mean: samples of 200, 400 and 600 ms give 200, then 300, then 400.
        int k = 0;
        for (const auto& sample : m_samples) {
            ++k;
            average += (sample.first - average) / k;
        }

        // The day of the month (1 to 31) of the corrected UT; the stored day starts at 0, so the
        // first agreement can always adjust.
        const int today = TimeUtility::CurrentUTDay(m_systemTimeOffset);
        if (windowFull && today != m_dayOfLastAdjustment) {
            bool agree = true;
            for (const auto& sample : m_samples) {
                if (std::fabs(average - static_cast<double>(sample.first)) > cAgreementMs) {
                    agree = false;
                    break;
                }
            }
            if (agree) {
                // Applied under the same lock as the check, so no sample
                // measured against the old offset slips in between.
                m_dayOfLastAdjustment = today;
                // Truncated toward zero: an average of 1234.7 ms adds 1234, one of -0.6 adds 0.
                // The samples are cleared because each was measured against the old offset.
                m_systemTimeOffset += static_cast<int64_t>(std::trunc(average));
                newOffset = m_systemTimeOffset;
                m_samples.clear();
                adjusted = true;
            }
        }
    }
    // Published on every call with samples, adopted or not.
    Publish(cTimeDeltaAverage, average / 1000.0);
    if (adjusted) {
        AnnounceOffset(newOffset);
    }
}

// A correction from outside the averaging; the samples go because they were measured against the
// old offset, and the day of the last adjustment is left as it is.
void TimeSource::UpdateSystemTimeOffset(int64_t deltaMs)
{
    int64_t newOffset = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        m_systemTimeOffset += deltaMs;
        newOffset = m_systemTimeOffset;
        m_samples.clear();
    }
    AnnounceOffset(newOffset);
}

void TimeSource::AnnounceOffset(int64_t newOffset)
{
    EventLogger::LogEvent("UT to System Time delta set to %.3f secs", newOffset / 1000.0);
    // Stored in the time settings, where the next source built loads it in its constructor.
    m_configManager->QueueDatabaseUpdate(Section::cTime, Key::cSystemTimeOffset, LongText(newOffset), eConfigNone);
}

void TimeSource::ResetSystemTimeOffset()
{
    // Not stored here: the caller queues the stored offset of 0 itself.
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_systemTimeOffset = 0;
    m_dayOfLastAdjustment = 0;
    m_samples.clear();
}

std::size_t TimeSource::SampleCount() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_samples.size();
}

int64_t TimeSource::GetSystemTimeOffset() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_systemTimeOffset;
}

void TimeSource::Publish(eFieldId field, double seconds)
{
    // Without a bus the results are only kept, never published.
    if (!m_bus) {
        return;
    }
    DataItem item(eSenderPilot, static_cast<eSenderInstance>(0), eLinkGeneral, this, eConfigNone);
    item.AddFloatDataElement(field, seconds, true);
    m_bus->PublishData(std::move(item));
}

// ---- N2KTimeSource ----

N2KTimeSource::N2KTimeSource(ConfigManager* config, MessageQueue<DataItem>* bus)
    : TimeSource(config, bus, eSenderCanBus, eInstanceAny),
      m_uniqueId(config->GetUint64Value(Section::cTime, Key::cUniqueId))
{
}

N2KTimeSource::~N2KTimeSource()
{
    // Stops deliveries while the derived part is still whole.
    StopUpdates();
}

void N2KTimeSource::Update(const DataItem& item)
{
    // The address is looked up for every item, so a device that changes address keeps being
    // followed; the base Update's fixed instance is not used.
    if (item.m_senderId != eSenderCanBus) {
        return;
    }
    // A device the lookup does not find gives no time: address 0 would take
    // the time of whichever node holds it.
    const std::optional<uint8_t> found = N2KAddressLookup::Find(m_uniqueId);
    if (!found) {
        return;
    }
    const auto address = static_cast<eSenderInstance>(*found);
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // Kept so the instance matches the address the device holds now.
        m_senderInstance = address;
    }
    if (item.m_senderInstance != address) {
        return;
    }
    TakeTimes(item);
}

// ---- TimeSyncImplementation ----

TimeSyncImplementation::TimeSyncImplementation(ConfigManager* config, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_localOffset(0), m_configManager(config), m_bus(bus)
{
    // Loaded before subscribing, so the first source exists before any notice can reload.
    LoadConfig();
    if (m_bus) {
        m_bus->Subscribe(eSenderConfigNotice, this);
    }
}

TimeSyncImplementation::~TimeSyncImplementation()
{
    // Unsubscribed first so no reload runs meanwhile; the source is released after the lock scope
    // ends, so its destructor runs outside m_mutex.
    Unsubscribe();
    std::shared_ptr<TimeSource> source;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        source.swap(m_source);
    }
}

void TimeSyncImplementation::Update(const DataItem& item)
{
    // Only notices for the time settings or for all settings reload.
    if (item.m_senderId == eSenderConfigNotice &&
        (item.m_configId == cTimeConfigId || item.m_configId == eConfigAll)) {
        LoadConfig();
    }
}

void TimeSyncImplementation::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Time sync module");
    int64_t localOffset = m_configManager->GetIntValue(Section::cTime, Key::cLocalOffset, 0);
    // Limited to 24 hours either way; anything else is logged and 0 used.
    if (localOffset > cLargestLocalOffsetHours || localOffset < -cLargestLocalOffsetHours) {
        EventLogger::Error("Ignored local time offset of %ld hours", static_cast<long>(localOffset));
        localOffset = 0;
    }

    // The old source goes first: from here on UT is the plain system clock
    // until the new source has loaded its stored offset.
    std::shared_ptr<TimeSource> oldSource;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        m_localOffset = localOffset;
        oldSource.swap(m_source);
    }
    // Released outside the lock; a caller still holding a shared copy keeps it alive until it
    // finishes.
    oldSource.reset();

    if (!m_configManager->GetBoolValue(Section::cTime, Key::cEnabled)) {
        // Disabled: the stored offset is reset to "0" and no source remains, so
        // GetSystemTimeOffset returns 0.
        m_configManager->QueueDatabaseUpdate(Section::cTime, Key::cSystemTimeOffset, "0", eConfigNone);
        return;
    }

    std::shared_ptr<TimeSource> source;
    const eSenderId sender = Sender::GetSenderIdFromString(m_configManager->GetStringValue(Section::cTime, Key::cSource));
    // The NMEA 0183 source takes its instance from the settings, the processor unit always 0, the
    // CAN bus source follows its device. Any other sender leaves no source, and the stored offset
    // is not touched.
    switch (static_cast<int>(sender)) {
    case eSenderCanBus:
        source = std::make_shared<N2KTimeSource>(m_configManager, m_bus);
        break;
    case cProcessorUnit:
        source = std::make_shared<TimeSource>(m_configManager, m_bus, cProcessorUnit,
                                              static_cast<eSenderInstance>(0));
        break;
    case eSenderNmea0183:
        source = std::make_shared<TimeSource>(
            m_configManager, m_bus, eSenderNmea0183,
            static_cast<eSenderInstance>(m_configManager->GetIntValue(Section::cTime, Key::cInstance, 0)));
        break;
    default:
        return;
    }
    // Started before it is published: times may arrive and be sampled before readers see the
    // source.
    source->Start();
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_source = std::move(source);
}

std::shared_ptr<TimeSource> TimeSyncImplementation::CurrentSource() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_source;
}

void TimeSyncImplementation::UpdateSystemTimeDelta()
{
    // Works on a shared copy, so a reload meanwhile neither waits for the averaging nor destroys
    // the source under it.
    if (auto source = CurrentSource()) {
        source->UpdateSystemTimeDelta();
    }
}

int64_t TimeSyncImplementation::GetUTCTime()
{
    // Example: an offset of 1500 ms adds 1,500,000,000 ns; the bound on stored offsets keeps the
    // product within 64 bits.
    return Clock::SystemNs() + GetSystemTimeOffset() * cNsPerMs;
}

int64_t TimeSyncImplementation::GetLocalTime()
{
    int64_t localOffset = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        localOffset = m_localOffset;
    }
    // Example: -5 hours subtracts 18,000,000,000,000 ns.
    return GetUTCTime() + localOffset * 3600 * cNsPerSecond;
}

int64_t TimeSyncImplementation::GetSystemTimeOffset()
{
    const auto source = CurrentSource();
    return source ? source->GetSystemTimeOffset() : 0;
}

int TimeSyncImplementation::GetTimezoneOffset()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // LoadConfig keeps the value within 24 hours either way, so the narrowing keeps it.
    return static_cast<int>(m_localOffset);
}

void TimeSyncImplementation::CheckSystemTimeSync()
{
    // With no stored date the default 0 lets the first call proceed.
    const int64_t lastSet = m_configManager->GetLongValue(Section::cTime, Key::cDateSystemTimeUpdated, 0);
    if (TimeUtility::CurrentTimestampSeconds() - lastSet <= cClockSetIntervalSeconds) {
        return;
    }

    const auto source = CurrentSource();
    // A nonzero offset can only come from a source, so source is set whenever it is used below.
    const int64_t offsetMs = source ? source->GetSystemTimeOffset() : 0;
    // Without a correction the clock would only be set to itself, less its
    // fraction of a second.
    if (offsetMs != 0) {
        // Example: system clock at 1000.4 s and an offset of 2300 ms give 1002.7 s, truncated to
        // 1002.
        const int64_t utcSeconds = (Clock::SystemNs() + offsetMs * cNsPerMs) / cNsPerSecond;
        // If the clock cannot be set, the offset stays and UT keeps being corrected by it.
        if (utcSeconds > 0 && SystemUtility::SetSystemDateTime(static_cast<uint64_t>(utcSeconds))) {
            // The clock carries the correction now, here and after a restart.
            source->ResetSystemTimeOffset();
            m_configManager->QueueDatabaseUpdate(Section::cTime, Key::cSystemTimeOffset, "0", eConfigNone);
        }
    }

    // Written whatever the outcome: the next attempt comes in 30 days.
    m_configManager->QueueDatabaseUpdate(Section::cTime, Key::cDateSystemTimeUpdated,
                                         LongText(TimeUtility::CurrentTimestampSeconds()), eConfigNone);
}
