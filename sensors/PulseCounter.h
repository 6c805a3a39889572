#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

// The pulse ring and pulse-rate estimator of a board's pulse input (the
// paddle-wheel log, the masthead unit's cups). The board reports the time of
// day of its newest pulse in its own clock and a running count; each report
// becomes one record. The estimator turns the pulses of the last window into
// a rate, holds the last rate for a while when pulses stop, and remembers the
// board's clock offset so that ages are taken in the board's time.
//
// Every time here is milliseconds of the day and every age or span a
// difference taken modulo one day in 64 bits, so midnight and corrupt board
// times cannot make them negative or overflow.
//
// Threads: RecordPulseMessage on the bus thread; EstimatePulseRate on the
// calculation thread (paddle wheel) or the bus thread (masthead unit);
// GetLastPulseInterval on any. m_mutex guards every member but the clock, and
// is taken once per call; it is the innermost lock of its owner.
template <typename ClockType>
class PulseCounter {
public:
    static constexpr int cRecords = 4096;
    static constexpr int64_t cDayMs = 86400000;

    struct Estimate {
        double knots;        // limited to 100
        double frequencyHz;  // calibration times the unlimited speed
    };

    PulseCounter() { m_ring.fill(PulseRecord{cEmpty, 0}); }
    virtual ~PulseCounter() = default;
    PulseCounter(const PulseCounter&) = delete;
    PulseCounter& operator=(const PulseCounter&) = delete;

    // One report of the board. Writes one record and allocates nothing.
    void RecordPulseMessage(int boardTimeMs, int runningCount)
    {
        // The board's time is outside input: keep it a time of day.
        const int32_t time = static_cast<int32_t>(DayModulo(boardTimeMs));
        const int64_t ourTime = m_clock.CurrentMillisecondsSinceMidnight();
        std::lock_guard<std::mutex> lock(m_mutex);
        uint16_t newPulses = 1;
        if (m_firstMessageSeen) {
            newPulses = static_cast<uint16_t>((static_cast<uint32_t>(runningCount) - m_lastRawCount) & 0xFFFFu);
        }
        m_firstMessageSeen = true;
        m_lastRawCount = static_cast<uint32_t>(runningCount) & 0xFFFFu;
        m_ring[m_writeIndex] = PulseRecord{time, newPulses};
        m_lastPulseTime = static_cast<uint32_t>(time);
        m_writeIndex = Next(m_writeIndex);
        m_clockOffset = static_cast<uint32_t>(DayModulo(ourTime - time));
    }

    // Rate of the pulses younger than the window, in knots for `calibration`
    // pulses per second per knot; renews the hold timeout and keeps the result
    // as the last value. `calibration` must be above 0, `windowMs` above 0.
    Estimate EstimatePulseRate(double calibration, int windowMs)
    {
        const int64_t ourTime = m_clock.CurrentMillisecondsSinceMidnight();
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = DayModulo(ourTime - m_clockOffset);

        int64_t pulses = 0;
        int64_t newest = 0;
        int64_t oldest = 0;
        int index = Previous(m_writeIndex);
        if (m_ring[index].time != cEmpty && DayModulo(now - m_ring[index].time) < windowMs) {
            pulses = m_ring[index].count;
            newest = oldest = m_ring[index].time;
            for (index = Previous(index); index != m_writeIndex; index = Previous(index)) {
                const PulseRecord& record = m_ring[index];
                if (record.time == cEmpty || DayModulo(now - record.time) >= windowMs) {
                    break;
                }
                pulses += record.count;
                oldest = record.time;
            }
        }
        const double spanS = DayModulo(newest - oldest) / 1000.0;
        const double recentS = DayModulo(now - oldest) / 1000.0;

        double knots = 0.0;
        if (pulses > 10) {
            knots = spanS > 0.0 ? (pulses - 1) / spanS / calibration : 0.0;
        } else if (pulses >= 2) {
            const double overSpan = spanS > 0.0 ? (pulses - 1) / spanS / calibration : 0.0;
            const double sinceOldest = recentS > 0.0 ? pulses / recentS / calibration : 0.0;
            // Above: the pulses have slowed since the newest one.
            knots = overSpan * pulses / (pulses + 1) > sinceOldest ? sinceOldest : overSpan;
        } else if (pulses == 1) {
            const double intervalS = LastPulseIntervalLocked() / 1000.0;
            if (intervalS > 0.0) {
                const double lastInterval = 1.0 / intervalS / calibration;
                const double oneInWindow = 1.0 / (windowMs / 1000.0) / calibration;
                knots = 0.5 * lastInterval > oneInWindow ? oneInWindow : lastInterval;
            }
        } else if (DayModulo(now - m_lastPulseTime) <= m_timeout) {
            knots = m_lastValue;
        }

        const double frequencyHz = calibration * knots;
        knots = std::min(knots, 100.0);
        if (pulses >= 1) {
            const int interval = LastPulseIntervalLocked();
            const int64_t doubled = 2 * static_cast<int64_t>(interval);
            m_timeout = interval == 0 || doubled < 50 ? 50 : static_cast<uint32_t>(std::min<int64_t>(doubled, 10000));
        }
        m_lastValue = knots;
        return Estimate{knots, frequencyHz};
    }

    // Newest record's time minus the one before it; 0 when either is missing
    // (empty, or the time 0 that means none).
    int GetLastPulseInterval()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return LastPulseIntervalLocked();
    }

protected:
    ClockType m_clock;

private:
    static constexpr int32_t cEmpty = 0x7FFFFFFF;

    struct PulseRecord {
        int32_t time;    // ms of the day, board clock
        uint16_t count;  // pulses new in this record
    };

    static int64_t DayModulo(int64_t ms) { return ((ms % cDayMs) + cDayMs) % cDayMs; }
    static int Next(int index) { return index == cRecords - 1 ? 0 : index + 1; }
    static int Previous(int index) { return index == 0 ? cRecords - 1 : index - 1; }

    int LastPulseIntervalLocked() const
    {
        const int32_t newest = m_ring[Previous(m_writeIndex)].time;
        const int32_t before = m_ring[Previous(Previous(m_writeIndex))].time;
        if (newest == 0 || before == 0 || newest == cEmpty || before == cEmpty) {
            return 0;
        }
        return static_cast<int>(DayModulo(static_cast<int64_t>(newest) - before));
    }

    std::mutex m_mutex;
    std::array<PulseRecord, cRecords> m_ring;
    double m_lastValue = 0.0;
    uint32_t m_lastPulseTime = 0;
    uint32_t m_timeout = 1000;
    int m_writeIndex = 0;
    uint32_t m_lastRawCount = 0;
    bool m_firstMessageSeen = false;
    uint32_t m_clockOffset = 0;
};
