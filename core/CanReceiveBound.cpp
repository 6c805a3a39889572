#include "core/CanReceiveBound.h"

#include "core/Clock.h"
#include "core/DataItem.h"
#include "core/OVProtocolCompiler.h"
#include "core/OVProtocolFieldReader.h"
#include "core/OutsideLog.h"
#include "core/PriorityInheritanceMutex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace {
std::atomic<bool> s_open{false};
std::atomic<uint32_t> s_waiting{0};
std::atomic<uint32_t> s_mostWaiting{0};
std::atomic<uint64_t> s_dropped{0};

// The board reader (steering) and the maintenance pass (normal) share it.
PriorityInheritanceMutex s_mutex;
// Under s_mutex: the episode of drops under way, and the total at the last Upkeep.
bool s_dropping = false;
uint64_t s_droppedInEpisode = 0;
uint64_t s_droppedAtUpkeep = 0;
// Under s_mutex: frames that may still be let through, and when it was counted.
double s_allowance = CanReceiveBound::cMaxFramesWaiting;
Clock::SteadyTime s_allowanceAt{};
}  // namespace

void CanReceiveBound::Open()
{
    std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
    s_waiting = 0;
    s_mostWaiting = 0;
    s_dropped = 0;
    s_dropping = false;
    s_droppedInEpisode = 0;
    s_droppedAtUpkeep = 0;
    s_allowance = cMaxFramesWaiting;
    s_allowanceAt = Clock::Steady();
    s_open = true;
}

void CanReceiveBound::Close()
{
    s_open = false;
}

bool CanReceiveBound::Admit(uint32_t frames)
{
    if (!s_open.load(std::memory_order_relaxed)) {
        return true;
    }
    const Clock::SteadyTime now = Clock::Steady();
    bool startLine = false;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
        if (now > s_allowanceAt) {
            const double seconds = std::chrono::duration<double>(now - s_allowanceAt).count();
            s_allowance = std::min<double>(cMaxFramesWaiting, s_allowance + seconds * cMaxFramesPerSecond);
            s_allowanceAt = now;
        }
        // Only this thread adds, so the room seen here cannot shrink before the add.
        const uint32_t waiting = s_waiting.load();
        if (waiting + static_cast<uint64_t>(frames) <= cMaxFramesWaiting && frames <= s_allowance) {
            s_allowance -= frames;
            const uint32_t total = s_waiting.fetch_add(frames) + frames;
            if (total > s_mostWaiting.load()) {
                s_mostWaiting = total;
            }
            return true;
        }
        s_dropped += frames;
        s_droppedInEpisode += frames;
        startLine = !s_dropping;
        s_dropping = true;
    }
    if (startLine) {
        OutsideLog::LogEvent("NMEA 2000 receive queue full (%u frames): dropping CAN frames",
                             static_cast<unsigned>(cMaxFramesWaiting));
    }
    return false;
}

void CanReceiveBound::Taken(uint32_t frames)
{
    if (!s_open.load(std::memory_order_relaxed)) {
        return;
    }
    // Frames published before the bound opened were never counted: never below 0.
    uint32_t waiting = s_waiting.load();
    while (!s_waiting.compare_exchange_weak(waiting, waiting > frames ? waiting - frames : 0)) {
    }
}

void CanReceiveBound::Upkeep()
{
    uint64_t stopCount = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
        const uint64_t dropped = s_dropped.load();
        if (s_dropping && dropped == s_droppedAtUpkeep) {
            s_dropping = false;
            stopCount = s_droppedInEpisode;
            s_droppedInEpisode = 0;
        }
        s_droppedAtUpkeep = dropped;
    }
    if (stopCount != 0) {
        OutsideLog::LogEvent("NMEA 2000 receive queue: dropping stopped, %llu CAN frames dropped",
                             static_cast<unsigned long long>(stopCount));
    }
}

uint32_t CanReceiveBound::FramesWaiting()
{
    return s_waiting.load();
}

uint64_t CanReceiveBound::FramesDropped()
{
    return s_dropped.load();
}

uint32_t CanReceiveBound::MostFramesWaiting()
{
    return s_mostWaiting.load();
}

uint32_t CanReceiveBound::FramesIn(const DataItem& item)
{
    uint32_t frames = 0;
    for (const auto& element : item.m_elements) {
        if (element != nullptr && element->m_fieldId == OVProtocolCompiler::cCanIdentifierField) {
            ++frames;
        }
    }
    return frames;
}

uint32_t CanReceiveBound::FramesIn(const uint8_t* payload, std::size_t receivedBytes, uint16_t declaredLength,
                                   uint8_t fieldCount)
{
    OVProtocolFieldReader reader(payload, receivedBytes, declaredLength, fieldCount);
    OVProtocolFieldReader::Field field;
    uint32_t frames = 0;
    while (reader.Next(field)) {
        if (field.kind == OVProtocolFieldReader::Field::Kind::Numeric &&
            field.identifier == OVProtocolCompiler::cCanIdentifierField) {
            ++frames;
        }
    }
    return frames;
}
