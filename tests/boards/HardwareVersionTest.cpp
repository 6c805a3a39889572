/*
 * Checks how HardwareVersion reacts to board reports delivered over a recording bus. Each version
 * change from the main interface board is logged, saved to the fake config and stored in a static
 * field; a repeat is silent. Field 0x5121 carries the hardware version and 0x5123 the interface
 * version. Other senders change nothing.
 */
#include "boards/HardwareVersion.h"

#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {
// Fields are added in vector order with instance 0, so a test can choose which field the handler
// meets first.
DataItem Report(eSenderId sender, const std::vector<std::pair<unsigned, int>>& fields)
{
    DataItem item(sender, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
    for (const auto& field : fields) {
        item.AddIntegerDataElement(F(field.first), field.second, false);
    }
    return item;
}

class HardwareVersionTest : public testing::Test {
protected:
    // The values of a fresh start of the service.
    void SetUp() override
    {
        // The version fields are static and outlive each test, so they are reset here; otherwise a
        // 3 left by an earlier test would suppress the expected write.
        HardwareVersion::hardwareVersion = 0;
        HardwareVersion::interfaceVersion = 1;
    }
    // What one delivery logged.
    std::string Deliver(const DataItem& item)
    {
        testing::internal::CaptureStdout();
        bus.Deliver(item);
        return testing::internal::GetCapturedStdout();
    }

    FakeConfigManager config;
    RecordingBus bus;
    // Declared after bus and config, so it is built after them and destroyed before them.
    HardwareVersion hardware{&bus, &config};
};

TEST_F(HardwareVersionTest, NewHardwareVersion_IsLoggedAndWrittenOnce)
{
    const std::string log = Deliver(Report(eSenderMainInterfaceBoard, {{0x5121, 3}}));
    EXPECT_NE(log.find(" Found Hardware Version 3"), std::string::npos) << log;
    EXPECT_EQ(config.TakeWrites(),
              (std::vector<FakeConfigManager::Write>{{"hardware", "maininterfaceboardversion", "3", eConfigNone}}));
    EXPECT_EQ(HardwareVersion::hardwareVersion, 3u);

    // The same value again counts as no change; TakeWrites above emptied the list, so Writes()
    // shows only new writes.
    EXPECT_EQ(Deliver(Report(eSenderMainInterfaceBoard, {{0x5121, 3}})), "");
    EXPECT_TRUE(config.Writes().empty());
}

TEST_F(HardwareVersionTest, ReportsFromOtherSenders_AreIgnored)
{
    for (const eSenderId sender : {eSenderInterfaceBoard, eSenderDriveUnit, eSenderAnalogueBoard, eSenderPilot}) {
        EXPECT_EQ(Deliver(Report(sender, {{0x5121, 3}, {0x5123, 4}})), "") << sender;
    }
    EXPECT_TRUE(config.Writes().empty());
    EXPECT_EQ(HardwareVersion::hardwareVersion, 0u);
    EXPECT_EQ(HardwareVersion::interfaceVersion, 1u);
}

TEST_F(HardwareVersionTest, FirstInterfaceVersionOf1_IsNeitherLoggedNorWritten)
{
    // SetUp left the interface version at 1, so a report of 1 is no change; 2 is.
    EXPECT_EQ(Deliver(Report(eSenderMainInterfaceBoard, {{0x5123, 1}})), "");
    EXPECT_TRUE(config.Writes().empty());

    const std::string log = Deliver(Report(eSenderMainInterfaceBoard, {{0x5123, 2}}));
    EXPECT_NE(log.find(" Found Interface Version 2"), std::string::npos) << log;
    EXPECT_EQ(config.TakeWrites(), (std::vector<FakeConfigManager::Write>{{"hardware", "ovpversion", "2", eConfigNone}}));
}

TEST_F(HardwareVersionTest, BothFieldsOfOneItem_AreHandledInItemOrder)
{
    // The unrelated 0x0801 field sits between the two; the log shows 5 before 7, as in the item.
    const std::string log = Deliver(Report(eSenderMainInterfaceBoard, {{0x5123, 5}, {0x0801, 9}, {0x5121, 7}}));
    EXPECT_LT(log.find("Found Interface Version 5"), log.find("Found Hardware Version 7")) << log;
    EXPECT_EQ(config.TakeWrites(), (std::vector<FakeConfigManager::Write>{
                                       {"hardware", "ovpversion", "5", eConfigNone},
                                       {"hardware", "maininterfaceboardversion", "7", eConfigNone}}));
}
}  // namespace
