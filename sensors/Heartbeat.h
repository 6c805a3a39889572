#pragma once
#include "core/IDataItemObserver.h"
#include "core/IThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// Watchdog of the pilot head display. Every "Pilot Display Heartbeat"
// (0x1A51) item, whatever its value and sender, marks the display alive;
// after more than ten seconds without one, the once-a-second check declares
// it lost and publishes 0x1A51 = 0 from the pilot (0x1F00, link 0xE101) at
// every check until the next heartbeat. The pilot task raises alarm 15 from
// `alive`.
//
// Threads: Update on the bus thread; the check on the watchdog thread (or a
// test's); `alive` read by the calculation thread. `alive` and the last
// heartbeat time are atomics, touched without a lock. m_waitMutex guards only
// the watchdog's wait, so that a stop cannot slip in between the thread's test
// of `running` and its wait.
class Heartbeat : private IDataItemObserver, public IThread {
public:
    // Alive, last heartbeat now; subscribes to 0x1A51. StartThread starts the check.
    explicit Heartbeat(MessageQueue<DataItem>* bus);
    // Leaves the bus, then stops and joins the watchdog, which wakes at once.
    ~Heartbeat() override;

    // True at once when already running; otherwise starts the watchdog.
    bool StartThread() override;
    // Clears `running`, wakes the watchdog from its wait and joins it.
    void StopThread() override;

    // One pass of the watchdog: lost after more than 10 s of silence, and
    // then the 0 published. Runs once a second on the watchdog thread.
    void CheckHeartbeat();

    std::atomic<bool> alive{true};

private:
    void Update(const DataItem& item) override;
    void HeartbeatThread();

    MessageQueue<DataItem>* m_bus;
    // Steady-clock time of the last heartbeat in nanoseconds.
    std::atomic<long long> m_lastHeartbeatNs;
    std::mutex m_waitMutex;
    std::condition_variable m_wakeUp;
};
