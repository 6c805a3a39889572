#pragma once
#include "core/IContactClosure.h"
#include "core/Identifiers.h"
#include "core/PriorityInheritanceCondition.h"
#include "core/PriorityInheritanceMutex.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
// The sender, the packet and the repetition thread are made by a starter
// thread of normal priority, never by the caller: the alarm handler switches
// the contact with its lock held, which the steering threads take, and from
// the steering threads themselves. Opening a socket or starting a thread can
// wait in the kernel for what a thread off the CPU holds, where priority
// inheritance does not reach. A switching that the starter has not yet taken
// is replaced by a newer one for the same output: only the newest word counts.
//
// Threads: SendContactClosure from any thread, usually with the alarm
// handler's lock held; it only records the switching and wakes the starter,
// and never throws. m_mutex guards m_waiting and m_stopping, is innermost and
// is never held across a system call but the wake-up; m_latest is the
// starter's own. A failure is logged by the starter and abandons that
// switching. SendStatus and SendTimestamp run on the maintenance thread only
// (m_statusPosition is its own); SendBMICalibrationMessage on the web thread.
class InterfaceBoardUtils final : public IContactClosure {
public:
    // Starts the starter thread. When the system refuses it, logs an Error
    // and goes on without the contact: every switching is then logged as not
    // switched. Never throws.
    InterfaceBoardUtils();
    // Starts what is still waiting, then waits for every repetition to end,
    // acknowledged or timed out (about a second at most). Nothing may switch
    // an output any more.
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

    // Switchings not finished yet: waiting for the starter, or repeating.
    int RunningRepetitions() const { return m_running.load(); }

    static constexpr std::chrono::milliseconds cRepeatInterval{100};
    static constexpr std::chrono::milliseconds cRepeatTimeout{1000};

private:
    struct Repetition;
    struct Switching {
        uint16_t output;
        bool on;
    };

    void RunStarter();
    // On the starter: makes the sender and packet, and the repetition thread.
    void Start(Switching switching) noexcept;

    PriorityInheritanceMutex m_mutex;
    PriorityInheritanceCondition m_wake;
    // Switchings not yet taken by the starter, at most one per output.
    std::vector<Switching> m_waiting;
    bool m_stopping = false;
    // Set once by the constructor: false when the starter could not be made.
    bool m_started = false;
    std::atomic<int> m_running{0};
    // The newest repetition of each output; each one has joined its
    // predecessor before sending, so joining these joins them all.
    std::map<uint16_t, std::shared_ptr<Repetition>> m_latest;
    std::thread m_starter;

    // Index into the rotation; 0 at start, moved before each use.
    unsigned m_statusPosition = 0;
};
