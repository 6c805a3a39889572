#pragma once
#include "core/BearingModeAnnouncement.h"

#include <atomic>

// The system bearing mode as the sender announces it; any value but 1 counts
// as true bearings.
enum eBearingMode : int {
    eBearingModeTrue = 0,
    eBearingModeMagnetic = 1,
};

// The Fastnet sender's announcement of the system bearing mode
// (Heading::systemBearingMode: 0 true, 1 magnetic) to every Fastnet node.
class ISendSystemBearingMode {
public:
    // Incremented at each of the sender's housekeeping runs; while the new
    // value is at most 3 the sender sends the mode. The heading module sets it
    // to 0 when the mode changes. One process-wide count, shared with the
    // heading module through core (BearingModeAnnouncement).
    static inline std::atomic<int>& bearingModeSentCount = BearingModeAnnouncement::sentCount;

protected:
    ~ISendSystemBearingMode() = default;
};
