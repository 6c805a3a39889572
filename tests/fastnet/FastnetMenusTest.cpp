#include "fastnet/FastnetMenus.h"

#include <gtest/gtest.h>

namespace {
TEST(FastnetMenus, GetChannelFormat_ByChannelAndNode)
{
    FastnetMenus::LoadChannelTable();
    struct Case {
        int channel;
        unsigned char node;
        uint8_t format;
    } const cases[] = {
        {0x41, 1, 0x31},
        {0x41, 5, 0x61},  // that node has no format for the channel
        {0x64, 1, 0x61},  // a menu entry, not a channel
        {0xCD, 1, 0x04},
        {0xDC, 5, 0x05},
        {0xD5, 5, 0x08},
        {0x7F, 5, 0x57},
        {0xE9, 5, 0x64},
        {0xF8, 9, 0x61},
        {0x1000, 5, 0x61},
        {-1, 0, 0x61},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FastnetMenus::GetChannelFormat(c.channel, c.node), c.format)
            << "channel 0x" << std::hex << c.channel << " node " << static_cast<int>(c.node);
    }
}
}  // namespace
