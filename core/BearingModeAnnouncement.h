#pragma once
#include <atomic>

// How many housekeeping runs of the Fastnet sender have gone by since the
// system bearing mode last changed; the sender announces the mode to every
// node while the count, after its increment, is at most 3. Setting it to 0
// restarts the three announcements.
//
// The heading module (sensors) resets it when the mode changes and the Fastnet
// sender (fastnet) counts it; it lives here so that the lower folder reaches
// it without linking up. The Fastnet side names it
// ISendSystemBearingMode::bearingModeSentCount.
//
// Threads: any; a single int read and written whole, ordered with nothing.
class BearingModeAnnouncement {
public:
    static std::atomic<int> sentCount;
};
