#pragma once
#include "core/Angle.h"
#include "core/IPilotStateObserver.h"
#include "core/ITaskScheduler.h"
#include "core/ePilotMode.h"
#include "core/eTackGybe.h"

#include <chrono>
#include <cmath>
#include <cstdint>

class Autopilot;
class DataStore;

// Records handed from an output thread to its network's sender. Plain values
// built on the task's stack; a sender may use them only during the call.
// Every field starts unset (NaN) and stays so when no value was found.
struct HeadingDistributionData {
    Angle heading;        // true heading
    Angle demandHeading;  // only while engaged
    double rateOfTurn = NAN;  // degrees per second
};

struct SensorDistributionData {
    Angle rudderAngle;
    Angle rudderDemand;  // only while engaged
    Angle thirdAngle;    // attitude angles; the shared sensor task leaves them unset
    Angle fourthAngle;
};

// The pilot's link counts and uptime, as the status task reads them.
struct StatusDistributionData {
    int packetsReceived = 0;  // per second over the last minute
    int packetsSent = 0;      // in the last second
    int uptime = 0;           // seconds
};

struct WindDistributionData {
    Angle windAngle;
};

// Two clock values for the displays' time channels; no output thread fills it
// yet. The first goes out as the UTC time, the second as the local time.
struct TimeDistributionData {
    int64_t utcTime = 0;
    int64_t localTime = 0;
};

struct PilotStatusData {
    bool engaged = false;
    ePilotMode mode = ePilotModeUnknown;
    eTackGybe tackGybe = eTackGybeNone;
};

// Base of the periodic output threads, one per outside network. Each is a task
// scheduler whose tasks read the pilot's own values (sender 0x1F00) from the
// data store and the pilot state, fill a record and hand it to the subclass's
// sender. The base provides the heading and sensor tasks; a subclass registers
// the ones it needs in its StartThread and forwards the records.
//
// Threads: the tasks run on the scheduler thread "OVPilot/Distribution"; the
// data store and pilot state are read through their own locks. A subclass must
// call StopThread() first thing in its own destructor, because its tasks call
// its Send* overrides; ~Distribution stops the thread again.
//
// The pilot-state observer is registered when the thread starts
// (StartDistributionThread) and leaves before the thread is joined
// (StopThread), never while the object is being built or destroyed: an engage
// on another thread then never calls into a part-built or part-destroyed object.
class Distribution : public ITaskScheduler, protected IPilotStateObserver {
public:
    // minimumGap: the least time between the end of one task run and the
    // start of the next (none by default).
    Distribution(Autopilot* autopilot, DataStore* dataStore,
                 std::chrono::nanoseconds minimumGap = std::chrono::nanoseconds::zero());
    ~Distribution() override;

    bool StartThread() override = 0;
    // Leaves the pilot state, then stops and joins the scheduler thread.
    void StopThread() override;

    virtual void HeadingTask();
    virtual void SensorTask();
    virtual void SendHeadingData(const HeadingDistributionData& data) = 0;
    virtual void SendSensorData(const SensorDistributionData& data) = 0;

protected:
    // For the subclasses' StartThread: registers with the pilot state, then
    // starts the scheduler ("Unable to start Distribution thread" on failure).
    bool StartDistributionThread();

    DataStore* m_dataStore;
};
