#pragma once
// A stop seam for tests whose routes are not meant to stop the service: both
// calls do nothing.
#include "core/IServiceStop.h"

class NoServiceStop final : public IServiceStop {
public:
    void RequestStop() override {}
    void WaitUntilStopped() override {}
};
