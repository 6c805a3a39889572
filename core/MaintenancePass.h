#pragma once
#include "core/BoardLinkStatistics.h"
#include "core/Clock.h"

#include <atomic>
#include <functional>

class BoardManager;
class ConfigManager;
class DataItem;
class TimeSync;
template <typename T>
class MessageQueue;

// Upkeep of components outside the core that the maintenance pass drives. The
// application overrides what it has built; until a component exists its call
// does nothing and its counts read 0.
class MaintenanceHooks {
public:
    virtual ~MaintenanceHooks() = default;

    // Board-protocol packets sent by all multicast senders since the previous
    // call; the count restarts at each call.
    virtual int TakeSentMessageCount() { return 0; }
    // Board-protocol packets received in the last completed minute, from the
    // same counts the diagnostics pages show.
    virtual int PacketsReceivedLastMinute() { return BoardLinkStatistics::Read().packetsReceived; }

    virtual void FastnetMaintenance() {}
    virtual void FirmwareMaintenance() {}
    virtual void PersistN2KDevices() {}
    // Must come after PacketsReceivedLastMinute in a pass: it may roll the minute.
    virtual void ProtocolMaintenance() {}
    virtual void SendTimestamp(TimeSync* /*timeSync*/) {}
    virtual void SendStatus(int /*uptimeSeconds*/) {}
};

// What one pass uses. Pointers are not owned and may be null while the
// component is not built; the calls are then skipped.
struct MaintenanceCollaborators {
    ConfigManager* config = nullptr;
    MessageQueue<DataItem>* bus = nullptr;
    TimeSync* timeSync = nullptr;
    BoardManager* boards = nullptr;
    MaintenanceHooks* hooks = nullptr;
    // Writes the queued configuration; true when the queue is empty afterwards.
    std::function<bool()> processQueue;
    // The time base's check of the operating-system clock.
    std::function<void()> checkSystemTimeSync;
};

// The maintenance thread's work: once a second the status item (system time,
// processor temperature, board-message counts, uptime), one drain of the
// configuration queue, the housekeeping of other components, and the clock
// check on a new UT day; at the end a bounded drain of the queue.
//
// Each pass sets its deadline 1 s after its own start: an overrunning pass is
// followed at once by the next, and missed passes are not made up.
//
// Threads: built and run on the maintenance thread only.
class MaintenancePass {
public:
    // Sleeps until a steady-clock deadline; tests move a fake clock instead.
    using WaitUntil = std::function<void(Clock::SteadyTime)>;

    // Takes the start time that uptime counts from.
    explicit MaintenancePass(MaintenanceCollaborators collaborators, WaitUntil waitUntil = SleepUntil);
    MaintenancePass(const MaintenancePass&) = delete;
    MaintenancePass& operator=(const MaintenancePass&) = delete;

    // Passes while `running` is set (none when it is already clear), then the
    // exit steps.
    void Run(const std::atomic<bool>& running);
    // One pass, its wait for the deadline included.
    void RunPass();
    // Logs the shutdown and drains the configuration queue, bounded.
    void Finish();

    int PassCount() const { return m_passCount; }

    static void SleepUntil(Clock::SteadyTime deadline);

    // The database may be briefly locked at exit; a few spaced attempts, then
    // shutdown goes on.
    static constexpr int cExitDrainAttempts = 10;
    static constexpr std::chrono::milliseconds cExitDrainSpacing{100};

private:
    MaintenanceCollaborators m_collaborators;
    MaintenanceHooks m_noHooks;
    MaintenanceHooks* m_hooks;
    WaitUntil m_waitUntil;

    Clock::SteadyTime m_startTime;
    int m_passCount = 0;
    // Day of the month last seen; 0 so that the first pass checks the clock.
    int m_lastUtDay = 0;
};
