/*
 * Checks the built-in Fastnet channel and menu tables in FastnetMenus and the counters that pace
 * how often they go out. GetChannelFormat is looked up by channel and node. Channel-enable lists
 * and menu frames go through a recording sender for three calls after construction and three after
 * each Resend, with the two counts kept apart. Label sends are armed by Resend only for labels
 * with no sends left, and LoadConfig clears any that are pending. The lists above are the exact
 * lines the recording sender and the frame describer give for one cycle.
 */
#include "fastnet/FastnetMenus.h"

#include "support/FastnetFrameText.h"
#include "support/RecordingFastnetSender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// The enable lists of one cycle with the built-in table.
const std::vector<std::string> cEnableCycle = {
    "ChannelEnable 1: 1E 1F 36 37 41 C1 C2 C3 C6 C7 C8 CD CF FD",
    "ChannelEnable 5: 1C 1D 34 3C 48 49 4D 4F 51 55 56 57 59 5A 69 6D 7F 82 86 87 8D 9C 9E D4 D5 D6 DC DD E9 EA EB FE",
    "ChannelEnable 9: 10 38 39 3A 3B EF F0 F1 F2 F3 F4 F5 F6 F7 F8",
};

// The set-menu and set-menu-item frames of one cycle, read back from their bytes.
const std::vector<std::string> cMenuCycle = {
    "menu 5 1B1 20 OVP",
    "item 1 104 4 C6 AFT DPTH M",
    "item 1 104 5 C7 AFT DPTHFT",
    "item 1 104 6 C8 AFT DPTHFM",
    "item 5 105 6 48 MAG.VAR %",
    "item 5 106 6 57 MEAS W/SKT",
    "item 5 106 10 5A MEAS W/A %",
    "item 5 107 20 3C ROLL RATE",
    "item 5 107 20 9E PTCH RATE",
    "item 5 10B 6 DC LOC TIME",
    "item 5 10B 6 DD UTC TIME",
    "item 1 112 20 FD DPTH REL",
    "item 5 1B1 1 D4 MOB TIME",
    "item 5 1B1 3 D5 MOB BRG",
    "item 5 1B1 2 D6 MOB RANGE",
    "item 5 1B1 0 FE IP ADDR",
};

// The 15 labelled channels as TakeLabelsForTransmit gives them: channel/node/label.
const std::vector<std::string> cLabels = {
    "60/5/ROLL RATE", "72/5/MAG.VAR %", "87/5/MEAS W/SKT", "90/5/MEAS W/A %", "158/5/PTCH RATE",
    "198/1/AFT DPTH M", "199/1/AFT DPTHFT", "200/1/AFT DPTHFM", "212/5/MOB TIME", "213/5/MOB BRG",
    "214/5/MOB RANGE", "220/5/LOC TIME", "221/5/UTC TIME", "253/1/DPTH REL", "254/5/IP ADDR",
};

// Renders each label as decimal channel, node and text joined by slashes, the same form as
// cLabels, so a whole take compares in one matcher; channel 0x3C on node 5 becomes "60/5/ROLL
// RATE".
std::vector<std::string> Labels(const std::vector<FastnetMenus::LabelForTransmit>& labels)
{
    std::vector<std::string> lines;
    for (const auto& label : labels) {
        lines.push_back(std::to_string(label.channel) + "/" + std::to_string(label.node) + "/" + label.label);
    }
    return lines;
}

// 0x61 is what comes back in each case with no table entry: a node without that channel, a
// menu-entry number, a channel past the table (0x1000) and a negative channel.
TEST(FastnetMenus, GetChannelFormat_ByChannelAndNode)
{
    const FastnetMenus menus(nullptr);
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

TEST(FastnetMenus, SendChannelEnable_ThreeCyclesAfterStartAndAfterEachResend)
{
    FastnetMenus menus(nullptr);
    RecordingFastnetSender sender;
    // Each of the first three calls sends the whole enable list, one call per node in node order;
    // Clear empties the recorder so each cycle is compared on its own.
    for (int cycle = 1; cycle <= 3; ++cycle) {
        menus.SendChannelEnable(&sender);
        EXPECT_THAT(sender.Calls(), ElementsAreArray(cEnableCycle)) << "cycle " << cycle;
        sender.Clear();
    }
    // The fourth call finds the cycle count used up and sends nothing.
    menus.SendChannelEnable(&sender);
    EXPECT_THAT(sender.Calls(), IsEmpty());

    // Resend restarts the count, so three more full cycles follow.
    menus.Resend();
    for (int cycle = 1; cycle <= 3; ++cycle) {
        menus.SendChannelEnable(&sender);
        EXPECT_THAT(sender.Calls(), ElementsAreArray(cEnableCycle)) << "cycle " << cycle << " after Resend";
        sender.Clear();
    }
    // There is no Clear between these idle calls, so anything any of them sent would pile up; both
    // the call list and the frame list must still be empty.
    for (int idle = 0; idle < 3; ++idle) {
        menus.SendChannelEnable(&sender);
    }
    EXPECT_THAT(sender.Calls(), IsEmpty());
    EXPECT_THAT(sender.Frames(), IsEmpty());
}

TEST(FastnetMenus, SendMenus_OneMenuAnd15ItemsPerCycle_ThreeCycles)
{
    FastnetMenus menus(nullptr);
    RecordingFastnetSender sender;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        menus.SendMenus(&sender);
        // DescribeFastnetFrames turns the frame bytes back into menu and item lines, so the whole
        // cycle compares in order.
        EXPECT_THAT(DescribeFastnetFrames(sender.Frames()), ElementsAreArray(cMenuCycle)) << "cycle " << cycle;
        sender.Clear();
    }
    // After three menu cycles no frames come out.
    menus.SendMenus(&sender);
    EXPECT_THAT(sender.Frames(), IsEmpty());

    // The enable and menu cycles are counted apart.
    menus.SendChannelEnable(&sender);
    EXPECT_THAT(sender.Calls(), ElementsAreArray(cEnableCycle));
    sender.Clear();

    menus.Resend();
    menus.SendMenus(&sender);
    EXPECT_THAT(DescribeFastnetFrames(sender.Frames()), ElementsAreArray(cMenuCycle));
    // SendMenus only produces raw frames and none of the named calls that SendChannelEnable
    // records.
    EXPECT_THAT(sender.Calls(), IsEmpty());
}

TEST(FastnetMenus, Lists_MatchTheBuiltInTables)
{
    FastnetMenus menus(nullptr);
    // Nodes 1, 5 and 9 hold 14, 32 and 15 channels, the token counts of the three lines in
    // cEnableCycle.
    const auto byNode = menus.GetChannelsForEnableByNode();
    ASSERT_EQ(byNode.size(), 3u);
    EXPECT_EQ(byNode.at(1).size(), 14u);
    EXPECT_EQ(byNode.at(5).size(), 32u);
    EXPECT_EQ(byNode.at(9).size(), 15u);

    const auto sentMenus = menus.GetMenusForTransmit();
    ASSERT_EQ(sentMenus.size(), 1u);
    EXPECT_EQ(sentMenus[0].node, 5);
    EXPECT_EQ(sentMenus[0].name, "OVP");
    EXPECT_EQ(sentMenus[0].menuId, 0x1B1);
    EXPECT_EQ(sentMenus[0].parameter, 20);

    // Every transmitted item is a labelled channel, and every labelled channel has one.
    std::vector<std::string> itemLabels;
    for (const auto& item : menus.GetMenuItemsForTransmit()) {
        itemLabels.push_back(std::to_string(item.channel) + "/" + std::to_string(item.node) + "/" + item.label);
    }
    // Both sides are sorted because the items come grouped by menu id, as in cMenuCycle, while
    // cLabels is in channel order.
    std::sort(itemLabels.begin(), itemLabels.end());
    std::vector<std::string> labels = cLabels;
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(itemLabels, labels);
}

// Each TakeLabelsForTransmit call uses up one pending send of every label it returns.
TEST(FastnetMenus, LabelCounts_ResendArmsOnlyFinishedLabels_LoadConfigRestores)
{
    FastnetMenus menus(nullptr);
    // Labelled channels start with nothing pending; the others have no text.
    EXPECT_THAT(menus.TakeLabelsForTransmit(), IsEmpty());

    // Resend arms every labelled channel for three takes, and this take leaves two.
    menus.Resend();
    EXPECT_THAT(Labels(menus.TakeLabelsForTransmit()), ElementsAreArray(cLabels));
    // A second announce while two sends are pending leaves them at two.
    menus.Resend();
    // Only the two sends left over from the first Resend remain, so the third take is empty.
    EXPECT_THAT(Labels(menus.TakeLabelsForTransmit()), ElementsAreArray(cLabels));
    EXPECT_THAT(Labels(menus.TakeLabelsForTransmit()), ElementsAreArray(cLabels));
    EXPECT_THAT(menus.TakeLabelsForTransmit(), IsEmpty());

    menus.Resend();
    EXPECT_THAT(Labels(menus.TakeLabelsForTransmit()), ElementsAreArray(cLabels));
    // LoadConfig reloads the tables and drops the two sends this Resend left, so the next take is
    // empty.
    menus.LoadConfig();
    EXPECT_THAT(menus.TakeLabelsForTransmit(), IsEmpty());
    // With nothing pending, Resend arms the full three takes again.
    menus.Resend();
    for (int tick = 1; tick <= 3; ++tick) {
        EXPECT_THAT(Labels(menus.TakeLabelsForTransmit()), ElementsAreArray(cLabels)) << "tick " << tick;
    }
    EXPECT_THAT(menus.TakeLabelsForTransmit(), IsEmpty());
}
}  // namespace
