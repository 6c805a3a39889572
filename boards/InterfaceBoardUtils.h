#pragma once
#include "core/IContactClosure.h"
#include "core/Identifiers.h"
#include "core/PriorityInheritanceMutex.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

class ConfigManager;
class DataStore;
class TimeSync;

// Single messages to the pilot interface board (sender 30): switching one of
// its contact-closure outputs (the alarm relay), the motion-sensor calibration
// command, the time stamp it needs each second and the rotating status lines
// of its display. Each message gets its own sender from the per-packet sender
// factory.
//
// A contact-closure switching is resent every 100 ms for up to a second, on a
// thread of its own, until the board acknowledges its sequence number. The
// number is registered with the acknowledgement table before the first copy
// leaves. Switching an output again stops that output's earlier repetition
// before the new one sends: a stale "off" must never follow a newer "on". The
// threads are kept and joined, not detached.
//
// Threads: SendContactClosure from any thread, usually with the alarm
// handler's lock held; it returns at once and never throws (a failure is
// logged and abandons that switching). m_mutex guards m_latest and is
// innermost; the repetition threads never take it. SendStatus and
// SendTimestamp run on the maintenance thread only (m_statusPosition is its
// own); SendBMICalibrationMessage on the web thread.
class InterfaceBoardUtils final : public IContactClosure {
public:
    InterfaceBoardUtils();
    // Waits for every repetition to end, acknowledged or timed out (about a
    // second at most). Nothing may switch an output any more.
    ~InterfaceBoardUtils() override;
    InterfaceBoardUtils(const InterfaceBoardUtils&) = delete;
    InterfaceBoardUtils& operator=(const InterfaceBoardUtils&) = delete;

    void SendContactClosure(eFieldId output, bool on) noexcept override;

    // Once a second: the UT time of day and the UT time in ms since 1970, from
    // the system clock and the time base's learnt offset (none when null).
    static void SendTimestamp(TimeSync* timeSync);
    // Every two seconds: the next label and value of the five-line rotation.
    void SendStatus(int uptimeSeconds, ConfigManager* config, DataStore* dataStore);
    static void SendBMICalibrationMessage();

    // Repetition threads that have not finished yet.
    int RunningRepetitions() const { return m_running.load(); }

    static constexpr std::chrono::milliseconds cRepeatInterval{100};
    static constexpr std::chrono::milliseconds cRepeatTimeout{1000};

private:
    struct Repetition;

    PriorityInheritanceMutex m_mutex;
    // The newest repetition of each output; each one has joined its
    // predecessor before sending, so joining these joins them all.
    std::map<uint16_t, std::shared_ptr<Repetition>> m_latest;
    std::atomic<int> m_running{0};

    // Index into the rotation; 0 at start, moved before each use.
    unsigned m_statusPosition = 0;
};
