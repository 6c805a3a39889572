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
#include <cstdio>
#include <iterator>
#include <mutex>

namespace {
std::atomic<bool> s_open{false};
// Frames let through since Open (the reader alone adds) and frames taken of
// them (the bus thread alone adds; never more than were let through).
std::atomic<uint64_t> s_admitted{0};
std::atomic<uint64_t> s_taken{0};
std::atomic<uint32_t> s_mostWaiting{0};
std::atomic<uint64_t> s_dropped{0};
std::atomic<uint64_t> s_lost{0};

// A drop marks the position of the next frame to be let through, with the
// kinds of frames dropped there; taking that position clears the mark. A mark
// lies at most cMaxFramesWaiting beyond the frames taken, so more slots than
// that never hold two positions at once. The reader writes a slot only while
// it is the next position; the bus thread reads it only once a frame beyond
// it was let through, so the two never meet in one slot.
struct DropMark {
    std::atomic<bool> marked{false};
    std::atomic<bool> everything{false};
    std::atomic<uint32_t> kindCount{0};
    std::atomic<uint32_t> kinds[CanReceiveBound::cMaxKindsPerMark];
};
constexpr uint32_t cDropMarks = 1024;
static_assert(cDropMarks > CanReceiveBound::cMaxFramesWaiting, "a mark would alias one not yet taken");
DropMark s_drops[cDropMarks];

uint64_t Waiting(uint64_t admitted, uint64_t taken)
{
    return admitted > taken ? admitted - taken : 0;
}

DropMark& MarkAt(uint64_t position)
{
    return s_drops[position % cDropMarks];
}

void ClearMark(DropMark& mark)
{
    mark.everything.store(false, std::memory_order_relaxed);
    mark.kindCount.store(0, std::memory_order_relaxed);
    mark.marked.store(false);
}

// Reader thread, under s_mutex: the next frame let through follows a loss of
// frames of any kind.
void MarkEverything()
{
    DropMark& mark = MarkAt(s_admitted.load());
    mark.everything.store(true, std::memory_order_relaxed);
    mark.marked.store(true);
}

// Reader thread, under s_mutex.
void MarkKind(DropMark& mark, uint32_t kind)
{
    const uint32_t count = mark.kindCount.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i) {
        if (mark.kinds[i].load(std::memory_order_relaxed) == kind) {
            return;
        }
    }
    if (count == CanReceiveBound::cMaxKindsPerMark) {
        mark.everything.store(true, std::memory_order_relaxed);
        return;
    }
    mark.kinds[count].store(kind, std::memory_order_relaxed);
    mark.kindCount.store(count + 1, std::memory_order_relaxed);
}

// Each LossPlace's start line, and its part of the stop line after the count,
// in the order of LossPlace.
struct LossPlaceText {
    const char* startLine;
    const char* stopPart;
};
constexpr LossPlaceText cLossPlaceTexts[] = {
    {"NMEA 2000 receive socket full: board packets lost, unfinished fast packets dropped",
     "board packets lost at the socket"},
    {"NMEA 2000 receive: corrupt or cut-short board packet discarded, unfinished fast packets dropped",
     "corrupt or cut-short board packets discarded"},
    {"NMEA 2000 receive sockets rebuilt: unread board packets discarded, unfinished fast packets dropped",
     "unread board packets discarded with the old sockets"},
};
constexpr std::size_t cLossPlaces = sizeof cLossPlaceTexts / sizeof cLossPlaceTexts[0];

// The board reader (steering) and the maintenance pass (normal) share it.
PriorityInheritanceMutex s_mutex;
// Under s_mutex: the episode of drops under way, what each limit dropped of
// it and what was lost at each place, and the totals at the last Upkeep.
bool s_dropping = false;
uint64_t s_droppedByQueue = 0;
uint64_t s_droppedByRate = 0;
uint64_t s_lostAt[cLossPlaces] = {};
bool s_uncountedAt[cLossPlaces] = {};
uint64_t s_droppedAtUpkeep = 0;
// Calls of Lost since Open, and as the last Upkeep found them: a loss that
// counted nothing (uncounted only) still keeps the episode going.
uint64_t s_lossReports = 0;
uint64_t s_lossReportsAtUpkeep = 0;
// Under s_mutex: frames that may still be let through, and when it was counted.
double s_allowance = CanReceiveBound::cMaxFramesWaiting;
Clock::SteadyTime s_allowanceAt{};
}  // namespace

void CanReceiveBound::Open()
{
    std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
    s_admitted = 0;
    s_taken = 0;
    for (DropMark& mark : s_drops) {
        ClearMark(mark);
    }
    s_mostWaiting = 0;
    s_dropped = 0;
    s_lost = 0;
    s_dropping = false;
    s_droppedByQueue = 0;
    s_droppedByRate = 0;
    std::fill(std::begin(s_lostAt), std::end(s_lostAt), 0);
    std::fill(std::begin(s_uncountedAt), std::end(s_uncountedAt), false);
    s_droppedAtUpkeep = 0;
    s_lossReports = 0;
    s_lossReportsAtUpkeep = 0;
    s_allowance = cMaxFramesWaiting;
    s_allowanceAt = Clock::Steady();
    s_open = true;
}

void CanReceiveBound::Close()
{
    s_open = false;
}

uint32_t CanReceiveBound::Kind(uint32_t canIdentifier)
{
    const uint32_t dataPage = (canIdentifier >> 24) & 1;
    const uint32_t format = (canIdentifier >> 16) & 0xFF;
    uint32_t pgn = dataPage << 16 | format << 8;
    if (format >= 240) {
        pgn |= (canIdentifier >> 8) & 0xFF;
    }
    return pgn << 8 | (canIdentifier & 0xFF);
}

void CanReceiveBound::Loss::Add(uint32_t kind)
{
    if (everything) {
        return;
    }
    for (uint32_t i = 0; i < kindCount; ++i) {
        if (kinds[i] == kind) {
            return;
        }
    }
    if (kindCount == cMaxKinds) {
        everything = true;
        return;
    }
    kinds[kindCount++] = kind;
}

bool CanReceiveBound::Admit(uint32_t frames, const uint32_t* identifiers, uint32_t identifierCount)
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
        DropMark& mark = MarkAt(admitted);
        if (identifiers == nullptr || identifierCount < frames) {
            mark.everything.store(true, std::memory_order_relaxed);
        } else {
            for (uint32_t i = 0; i < frames; ++i) {
                if (identifiers[i] == cUnknownIdentifier) {
                    mark.everything.store(true, std::memory_order_relaxed);
                } else {
                    MarkKind(mark, Kind(identifiers[i]));
                }
            }
        }
        mark.marked.store(true);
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

void CanReceiveBound::Lost(uint32_t packets, LossPlace place, bool moreUncounted)
{
    if (!s_open.load(std::memory_order_relaxed) || (packets == 0 && !moreUncounted)) {
        return;
    }
    const auto placeIndex = static_cast<std::size_t>(place);
    bool started = false;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
        MarkEverything();
        s_lost += packets;
        s_lostAt[placeIndex] += packets;
        s_uncountedAt[placeIndex] = s_uncountedAt[placeIndex] || moreUncounted;
        ++s_lossReports;
        if (!s_dropping) {
            s_dropping = true;
            started = true;
        }
    }
    if (started) {
        // Each its own kind of line: the text is the format (no conversions in it).
        OutsideLog::LogEvent(cLossPlaceTexts[placeIndex].startLine);
    }
}

void CanReceiveBound::MayHaveLost()
{
    if (!s_open.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
    MarkEverything();
}

bool CanReceiveBound::Taken(uint32_t frames, Loss* loss)
{
    if (!s_open.load(std::memory_order_relaxed)) {
        return false;
    }
    const uint64_t first = s_taken.load();
    const uint64_t admitted = s_admitted.load();
    // Frames that Admit never let through (published before the bound opened)
    // take no position.
    const uint64_t end = std::min<uint64_t>(first + frames, admitted);
    // A mark within the item means it was not let through as one piece:
    // taken as a drop before it. An item of no frames takes the mark of the
    // next, once that was let through.
    const uint64_t last = std::min<uint64_t>(std::max<uint64_t>(end, first + 1), admitted);
    bool afterDrop = false;
    for (uint64_t position = first; position < last; ++position) {
        DropMark& mark = MarkAt(position);
        if (!mark.marked.load()) {
            continue;
        }
        afterDrop = true;
        if (loss != nullptr) {
            if (mark.everything.load(std::memory_order_relaxed)) {
                loss->everything = true;
            }
            const uint32_t count = mark.kindCount.load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < count; ++i) {
                loss->Add(mark.kinds[i].load(std::memory_order_relaxed));
            }
        }
        ClearMark(mark);
    }
    s_taken.store(end);
    return afterDrop;
}

void CanReceiveBound::Upkeep()
{
    uint64_t byQueue = 0;
    uint64_t byRate = 0;
    uint64_t lostAt[cLossPlaces] = {};
    bool uncountedAt[cLossPlaces] = {};
    bool stopped = false;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(s_mutex);
        const uint64_t dropped = s_dropped.load();
        if (s_dropping && dropped == s_droppedAtUpkeep && s_lossReports == s_lossReportsAtUpkeep) {
            s_dropping = false;
            stopped = true;
            byQueue = s_droppedByQueue;
            byRate = s_droppedByRate;
            std::copy(std::begin(s_lostAt), std::end(s_lostAt), std::begin(lostAt));
            std::copy(std::begin(s_uncountedAt), std::end(s_uncountedAt), std::begin(uncountedAt));
            s_droppedByQueue = 0;
            s_droppedByRate = 0;
            std::fill(std::begin(s_lostAt), std::end(s_lostAt), 0);
            std::fill(std::begin(s_uncountedAt), std::end(s_uncountedAt), false);
        }
        s_droppedAtUpkeep = dropped;
        s_lossReportsAtUpkeep = s_lossReports;
    }
    if (!stopped) {
        return;
    }
    // Three parts of under 120 characters each.
    char lostParts[384] = "";
    std::size_t used = 0;
    for (std::size_t place = 0; place < cLossPlaces; ++place) {
        if (lostAt[place] != 0 || uncountedAt[place]) {
            const int written = std::snprintf(lostParts + used, sizeof lostParts - used, ", %llu %s%s",
                                              static_cast<unsigned long long>(lostAt[place]),
                                              cLossPlaceTexts[place].stopPart,
                                              uncountedAt[place] ? " (and more left unread, not counted)" : "");
            used = std::min(sizeof lostParts - 1, used + static_cast<std::size_t>(std::max(written, 0)));
        }
    }
    OutsideLog::LogEvent(
        "NMEA 2000 receive queue: dropping stopped, %llu CAN frames dropped (%llu with the queue full, %llu "
        "over the rate)%s",
        static_cast<unsigned long long>(byQueue + byRate), static_cast<unsigned long long>(byQueue),
        static_cast<unsigned long long>(byRate), lostParts);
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

uint64_t CanReceiveBound::PacketsLost()
{
    return s_lost.load();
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
                                   uint8_t fieldCount, uint32_t* identifiers, uint32_t capacity)
{
    OVProtocolFieldReader reader(payload, receivedBytes, declaredLength, fieldCount);
    OVProtocolFieldReader::Field field;
    uint32_t frames = 0;
    while (reader.Next(field)) {
        if (field.kind == OVProtocolFieldReader::Field::Kind::Numeric &&
            field.identifier == OVProtocolCompiler::cCanIdentifierField) {
            if (identifiers != nullptr && frames < capacity) {
                // As the binding reads it from the item; a field with decimals
                // becomes a value the binding reads otherwise.
                identifiers[frames] = field.decimals > 0 ? cUnknownIdentifier
                                                         : static_cast<uint32_t>(field.LowInteger()) & 0x1FFFFFFF;
            }
            ++frames;
        }
    }
    return frames;
}
