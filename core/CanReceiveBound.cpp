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
// Frames let through since Open (the reader alone adds) and frames taken of
// them (the bus thread alone adds; never more than were let through).
std::atomic<uint64_t> s_admitted{0};
std::atomic<uint64_t> s_taken{0};
std::atomic<uint32_t> s_mostWaiting{0};
std::atomic<uint64_t> s_dropped{0};

// A drop marks the position of the next frame to be let through; taking that
// position clears the mark. A mark lies at most cMaxFramesWaiting beyond the
// frames taken, so more slots than that never hold two positions at once.
constexpr uint32_t cDropMarks = 1024;
static_assert(cDropMarks > CanReceiveBound::cMaxFramesWaiting, "a mark would alias one not yet taken");
std::atomic<bool> s_dropBefore[cDropMarks];

uint64_t Waiting(uint64_t admitted, uint64_t taken)
{
    return admitted > taken ? admitted - taken : 0;
}

std::atomic<bool>& DropMark(uint64_t position)
{
    return s_dropBefore[position % cDropMarks];
}

// The board reader (steering) and the maintenance pass (normal) share it.
PriorityInheritanceMutex s_mutex;
// Under s_mutex: the episode of drops under way, what each limit dropped of
// it, and the total at the last Upkeep.
bool s_dropping = false;
uint64_t s_droppedByQueue = 0;
uint64_t s_droppedByRate = 0;
uint64_t s_droppedAtUpkeep = 0;
// Under s_mutex: frames that may still be let through, and when it was counted.
double s_allowance = CanReceiveBound::cMaxFramesWaiting;
Clock::SteadyTime s_allowanceAt{};
}  // namespace

void CanReceiveBound::Open()
{
    std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
    s_admitted = 0;
    s_taken = 0;
    for (std::atomic<bool>& mark : s_dropBefore) {
        mark = false;
    }
    s_mostWaiting = 0;
    s_dropped = 0;
    s_dropping = false;
    s_droppedByQueue = 0;
    s_droppedByRate = 0;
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
    bool startedByQueue = false;
    bool startedByRate = false;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
        if (now > s_allowanceAt) {
            const double seconds = std::chrono::duration<double>(now - s_allowanceAt).count();
            s_allowance = std::min<double>(cMaxFramesWaiting, s_allowance + seconds * cMaxFramesPerSecond);
            s_allowanceAt = now;
        }
        // Only this thread adds, so the room seen here cannot shrink before the add.
        const uint64_t admitted = s_admitted.load();
        const uint64_t waiting = Waiting(admitted, s_taken.load());
        const bool queueFull = waiting + frames > cMaxFramesWaiting;
        if (!queueFull && frames <= s_allowance) {
            s_allowance -= frames;
            s_admitted.store(admitted + frames);
            const uint64_t total = waiting + frames;
            if (total > s_mostWaiting.load()) {
                s_mostWaiting = static_cast<uint32_t>(total);
            }
            return true;
        }
        // Before the frames let through next, which the stack takes after
        // all those let through so far.
        DropMark(admitted).store(true);
        s_dropped += frames;
        (queueFull ? s_droppedByQueue : s_droppedByRate) += frames;
        if (!s_dropping) {
            s_dropping = true;
            startedByQueue = queueFull;
            startedByRate = !queueFull;
        }
    }
    // The queue first: a full queue drops whatever the rate.
    if (startedByQueue) {
        OutsideLog::LogEvent("NMEA 2000 receive queue full (%u frames): dropping CAN frames",
                             static_cast<unsigned>(cMaxFramesWaiting));
    }
    if (startedByRate) {
        OutsideLog::LogEvent("NMEA 2000 receive rate over %u frames a second: dropping CAN frames",
                             static_cast<unsigned>(cMaxFramesPerSecond));
    }
    return false;
}

bool CanReceiveBound::Taken(uint32_t frames)
{
    if (!s_open.load(std::memory_order_relaxed)) {
        return false;
    }
    const uint64_t first = s_taken.load();
    // Frames that Admit never let through (published before the bound opened)
    // take no position.
    const uint64_t end = std::min<uint64_t>(first + frames, s_admitted.load());
    bool afterDrop = DropMark(first).exchange(false);
    // A mark within the item means it was not let through as one piece:
    // taken as a drop before it.
    for (uint64_t position = first + 1; position < end; ++position) {
        afterDrop = DropMark(position).exchange(false) || afterDrop;
    }
    s_taken.store(end);
    return afterDrop;
}

void CanReceiveBound::Upkeep()
{
    uint64_t byQueue = 0;
    uint64_t byRate = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
        const uint64_t dropped = s_dropped.load();
        if (s_dropping && dropped == s_droppedAtUpkeep) {
            s_dropping = false;
            byQueue = s_droppedByQueue;
            byRate = s_droppedByRate;
            s_droppedByQueue = 0;
            s_droppedByRate = 0;
        }
        s_droppedAtUpkeep = dropped;
    }
    if (byQueue + byRate != 0) {
        OutsideLog::LogEvent(
            "NMEA 2000 receive queue: dropping stopped, %llu CAN frames dropped (%llu with the queue full, %llu "
            "over the rate)",
            static_cast<unsigned long long>(byQueue + byRate), static_cast<unsigned long long>(byQueue),
            static_cast<unsigned long long>(byRate));
    }
}

uint32_t CanReceiveBound::FramesWaiting()
{
    // Taken first: what was let through by then is at least as much.
    const uint64_t taken = s_taken.load();
    return static_cast<uint32_t>(Waiting(s_admitted.load(), taken));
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
