/*
 * Tests DriveManager over a ControlRig of fakes: it checks which drive it builds from the stored
 * rudder type, whether a config notice replaces or keeps that drive, and how commissioning is
 * withdrawn on a replacement. The fixture sets a valid calibration and commissioning first, then
 * builds the Rudder and DriveUnit the manager points into. Make builds the manager. ActiveType and
 * Active query it through WithDrive. ChangeType stores a type and delivers the notice that makes
 * the manager read it again.
 */
#include "control/DriveManager.h"
#include "control/Drive.h"
#include "control/DriveUnit.h"
#include "control/Rudder.h"
#include "control/VariableDrive.h"

#include "ControlRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Returned by ActiveType when WithDrive hands over a null drive; it lies outside the types 0 to 4
// that the tests expect.
constexpr int cNoDrive = -1;

class DriveManagerTest : public ::testing::Test {
protected:
    // Calibration and commissioning (direction 1, rates 2.0 and 6.0) are in the store before
    // Rudder and DriveUnit exist, so every drive built later reads a commissioned setup.
    explicit DriveManagerTest(FakeConfigManager::QueuedWrites writes = FakeConfigManager::QueuedWrites::Visible)
        : rig(writes)
    {
        rig.SetValidCalibration();
        rig.SetCommissioned(1, 2.0, 6.0);
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
        driveUnit = std::make_unique<DriveUnit>(&rig.config, &rig.bus);
    }
    // Releases the manager before the rudder, drive unit and rig it holds pointers to are torn
    // down.
    ~DriveManagerTest() override { manager.reset(); }

    DriveManager& Make()
    {
        // Assigning a new manager builds it before the old one is destroyed, so loops reset the
        // manager first.
        manager = std::make_unique<DriveManager>(&rig.autopilot, &rig.config, &rig.store, driveUnit.get(),
                                                 &rig.errors, &rig.bus, rudder.get());
        return *manager;
    }
    int ActiveType()
    {
        // Maps a null drive to cNoDrive and any other drive to its type as an int.
        return manager->WithDrive([](Drive* d) { return d ? static_cast<int>(d->GetDriveType()) : cNoDrive; });
    }
    Drive* Active()
    {
        // The pointer leaves WithDrive and stays valid only until the drive is next replaced.
        return manager->WithDrive([](Drive* d) { return d; });
    }
    void ChangeType(const std::string& type)
    {
        rig.config.Set(Section::cCommissioning, Key::cRudderType, type);
        // Area 27 is one of the notice areas the tests show make the manager read the type again;
        // area 25 does not.
        rig.bus.DeliverConfigNotice(27);
    }
    // Every write of the iscommissioned key, used to see whether a drive's commissioning was
    // withdrawn.
    std::vector<FakeConfigManager::Write> CommissionedWrites() { return rig.config.Writes(Key::cIsCommissioned); }

    ControlRig rig;
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<DriveUnit> driveUnit;
    std::unique_ptr<DriveManager> manager;
};

class DriveManagerHiddenWritesTest : public DriveManagerTest {
protected:
    DriveManagerHiddenWritesTest() : DriveManagerTest(FakeConfigManager::QueuedWrites::Hidden) {}
};

TEST_F(DriveManagerTest, Start_ChoosesTheDriveOfTheTypeAndKeepsItsCommissioning)
{
    struct Case {
        const char* type;  // nullptr: none stored
        int want;
    } cases[] = {
        {nullptr, 0}, {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", cNoDrive}, {"-1", cNoDrive},
    };
    // An absent type gives drive type 0; "5" and "-1" fall outside 0 to 4 and give no drive.
    // Starting never writes iscommissioned.
    for (const Case& c : cases) {
        if (c.type != nullptr) {
            rig.config.Set(Section::cCommissioning, Key::cRudderType, c.type);
        }
        testing::internal::CaptureStdout();
        Make();
        EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("Loading Drive Configuration"));
        EXPECT_EQ(ActiveType(), c.want) << (c.type ? c.type : "none");
        if (c.want != cNoDrive) {
            EXPECT_TRUE(Active()->IsCommissioned()) << c.type;
        }
        EXPECT_THAT(CommissionedWrites(), IsEmpty()) << (c.type ? c.type : "none");
        // Destroys this case's manager so the next Make starts fresh and the earlier drive leaves
        // the bus.
        manager.reset();
    }
}

TEST_F(DriveManagerTest, TypeChange_ReplacesTheDriveWhichMustBeCommissionedAnew)
{
    Make();
    ASSERT_EQ(ActiveType(), 0);
    // Clears earlier publications so the status read below comes only from the type change.
    rig.bus.Clear();
    ChangeType("2");
    EXPECT_EQ(ActiveType(), 2);
    EXPECT_FALSE(Active()->IsCommissioned());
    // The new drive starts from the stored status, then is reset.
    const std::vector<int> status = rig.bus.IntegerValues(Control::cFieldCommissioningStatus);
    ASSERT_THAT(status, Not(IsEmpty()));
    EXPECT_EQ(status.back(), 0);
    using W = FakeConfigManager::Write;
    // Exactly one write, of "false", marks the replaced drive's commissioning as withdrawn.
    EXPECT_THAT(CommissionedWrites(), ElementsAre(W{"commissioning", "iscommissioned", "false", eConfigNone}));
}

TEST_F(DriveManagerTest, SameType_KeepsTheDriveAndItsCommissioning)
{
    Make();
    Drive* before = Active();
    // Changes a setting other than the type, so a reload on area 27 or 31 must keep the same drive
    // object.
    rig.config.Set(Section::cCommissioning, Key::cMaxDrive, "80");
    for (const int area : {27, 31}) {
        rig.bus.DeliverConfigNotice(area);
        EXPECT_EQ(Active(), before) << area;
        EXPECT_TRUE(Active()->IsCommissioned()) << area;
    }
    // Another area changes nothing, whatever the settings say.
    rig.config.Set(Section::cCommissioning, Key::cRudderType, "2");
    rig.bus.DeliverConfigNotice(25);
    EXPECT_EQ(Active(), before);
    EXPECT_THAT(CommissionedWrites(), IsEmpty());
}

TEST_F(DriveManagerHiddenWritesTest, TypeWithoutDriveInBetween_StillRequiresCommissioning)
{
    // The queued "false" is not readable yet, as before the store's drain.
    Make();
    ChangeType("5");
    EXPECT_EQ(ActiveType(), cNoDrive);
    // The dropped drive's commissioning is withdrawn too.
    EXPECT_THAT(CommissionedWrites(), Not(IsEmpty()));
    // The hidden "false" means the store still reads commissioned, yet the new type 1 drive is
    // expected to start uncommissioned.
    ChangeType("1");
    EXPECT_EQ(ActiveType(), 1);
    EXPECT_FALSE(Active()->IsCommissioned());
}

TEST_F(DriveManagerTest, Replacement_DoesNotHoldTheStepLockWhileTheDrivesChange)
{
    Make();
    // Kept until the replacement is over: a step blocked by it ends only then.
    std::vector<std::future<int>> steps;
    std::vector<std::future_status> stepWaits;
    // The new drive's reset publishes its commissioning status: a control
    // step on another thread must be able to run meanwhile.
    rig.bus.onPublish = [&](const DataItem& item) {
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId == Control::cFieldCommissioningStatus) {
                steps.push_back(std::async(std::launch::async, [&] { return ActiveType(); }));
                stepWaits.push_back(steps.back().wait_for(std::chrono::seconds(5)));
            }
        }
    };
    ChangeType("3");
    rig.bus.onPublish = nullptr;
    // Destroying std::async futures waits for their threads, so every query has ended before the
    // checks.
    steps.clear();
    // At least one status publication must have happened, or the test checked nothing.
    EXPECT_THAT(stepWaits, Not(IsEmpty()));
    EXPECT_THAT(stepWaits, Not(Contains(std::future_status::timeout)));
    EXPECT_EQ(ActiveType(), 3);
}

TEST_F(DriveManagerTest, WithDrive_RunsTheStepWithTheDriveAndReturnsItsResult)
{
    rig.config.Set(Section::cCommissioning, Key::cRudderType, "5");
    Make();
    // With type 5 there is no drive, and WithDrive passes the lambda's own result back.
    EXPECT_EQ(manager->WithDrive([](Drive* d) { return d == nullptr ? 33 : 0; }), 33);
    ChangeType("4");
    // Type 4 is built as a VariableDrive.
    EXPECT_EQ(manager->WithDrive([](Drive* d) { return dynamic_cast<VariableDrive*>(d) != nullptr; }), true);
}

TEST_F(DriveManagerTest, Destruction_LeavesTheBusWithItsDrive)
{
    const std::size_t before = rig.bus.SubscriptionCount();
    Make();
    // More than one new subscription: the manager and its drive each hold at least one.
    EXPECT_GT(rig.bus.SubscriptionCount(), before + 1);
    manager.reset();
    EXPECT_EQ(rig.bus.SubscriptionCount(), before);
    // A notice after destruction must reach neither the manager nor its drive.
    rig.bus.DeliverConfigNotice(27);
}

}  // namespace
