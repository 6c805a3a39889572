// Every test program runs with its own temporary HOME and a temporary root for
// the fixed system paths, so no test touches the real home, /log, /media or /sys.
#include "support/TemporaryTestHome.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const TemporaryTestHome home;
    if (!home.Made()) {
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
