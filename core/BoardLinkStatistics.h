#pragma once
#include <cstdint>

// The board-protocol reader's counts of the last completed minute, as the core
// reads them (diagnostics pages, maintenance thread). The reader lives in the
// boards subsystem, which installs a function returning its counters when it
// is built; until then every count is 0.
//
// Threads: any. The counts change once a minute and are read without a lock,
// so a reader may see the previous minute's values.
class BoardLinkStatistics {
public:
    struct OneMinuteCounts {
        int32_t packetsReceived = 0;
        int32_t sequenceErrors = 0;
        int32_t checksumErrors = 0;
    };
    using Reader = OneMinuteCounts (*)();

    // nullptr restores the zero counts.
    static void SetReader(Reader reader);
    static OneMinuteCounts Read();
};
