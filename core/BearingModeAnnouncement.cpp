#include "core/BearingModeAnnouncement.h"

// 0 at start: the mode is announced after start-up too.
std::atomic<int> BearingModeAnnouncement::sentCount{0};
