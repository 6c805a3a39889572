/*
 * Tests DriveUnit in four areas. The static check DriveUnitConfigured decides from what drive
 * units sent to the store whether one is heard and configured, publishes one status item for the
 * pilot, and raises or clears alarms 1 and 43. The other areas are loading commissioning settings
 * into the configuration of instance 0, handing each load to a sink, and leaving the bus on
 * destruction. Every test works on a ControlRig, whose store, errors, bus, config and clock the
 * unit is built on.
 */
#include "control/DriveUnit.h"

#include "ControlRig.h"
#include "support/RecordingDriveUnitSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// cConfigured and cUptime are fields a drive unit sends; cStatus is the field the check publishes.
constexpr eFieldId cConfigured = F(0x1B00);
constexpr eFieldId cUptime = F(0x5120);
constexpr eFieldId cStatus = F(0x1A1A);

// Compares all four fields with plain ==, so a NaN voltage never matches; the tests use it only on
// finite values.
bool operator==(const DriveUnitConfiguration& a, const DriveUnitConfiguration& b)
{
    return a.clutchMode == b.clutchMode && a.clutchVoltage == b.clutchVoltage && a.holdVoltage == b.holdVoltage &&
           a.driveType == b.driveType;
}

class DriveUnitTest : public ::testing::Test {
protected:
    // One field heard from drive unit `instance`.
    static void Hear(ControlRig& on, eFieldId field, int instance)
    {
        // The store keeps the item as sent by drive unit `instance`; the check later measures its
        // age against the rig's clock.
        DataItem item(eSenderDriveUnit, static_cast<eSenderInstance>(instance), eLinkGeneral, nullptr, eConfigNone);
        item.AddIntegerDataElement(field, 1, true);
        on.store.Update(item);
    }
    static DriveUnitConfiguration Instance0(const DriveUnit& unit)
    {
        // at throws if instance 0 is missing, failing the test instead of reading an absent entry.
        return unit.GetDriveUnits().at(static_cast<eSenderInstance>(0));
    }

    ControlRig rig;
};

TEST_F(DriveUnitTest, Check_StatusAndAlarmsFollowWhatTheDriveUnitSends)
{
    // Status is 2 once any instance's configured field is fresh (instance 0 or 5), 1 with only
    // uptime, and 0 when nothing was heard within 100 ms. Alarm 43 stands unless configured, and
    // alarm 1 only when nothing is heard at all. A configured field 150 ms old counts as nothing.
    struct Case {
        int configuredFrom;  // instance, -1: not heard
        int uptimeFrom;
        int heardMsAgo;
        int status;
        bool alarm1, alarm43, result;
    } cases[] = {
        {-1, 3, 0, 1, false, true, false},  // heard, not configured
        {0, -1, 0, 2, false, false, true},
        {5, 5, 0, 2, false, false, true},
        {-1, -1, 0, 0, true, true, false},
        {-1, 0, 100, 1, false, true, false},  // exactly 100 ms still counts
        {-1, 0, 101, 0, true, true, false},
        {0, 0, 150, 0, true, true, false},
    };
    for (const Case& c : cases) {
        // A fresh rig per row, so store contents and raised alarms do not carry over.
        ControlRig local;
        if (c.configuredFrom >= 0) {
            Hear(local, cConfigured, c.configuredFrom);
        }
        if (c.uptimeFrom >= 0) {
            Hear(local, cUptime, c.uptimeFrom);
        }
        // The clock moves after hearing, so every field heard is exactly heardMsAgo old when
        // checked.
        local.Advance(std::chrono::milliseconds(c.heardMsAgo));
        const std::string label = std::to_string(c.configuredFrom) + " " + std::to_string(c.uptimeFrom) + " " +
                                  std::to_string(c.heardMsAgo) + " ms";
        // Emptied so the items below are only those this call publishes.
        local.bus.Clear();
        EXPECT_EQ(DriveUnit::DriveUnitConfigured(&local.store, &local.errors, &local.bus), c.result) << label;
        const std::vector<DataItem> items = local.bus.Items();
        // One status item per call whatever the outcome, addressed to the pilot on the pilot link.
        ASSERT_THAT(items, SizeIs(1)) << label;
        EXPECT_EQ(items[0].SenderAddress(), cPilotSenderAddress);
        EXPECT_EQ(items[0].m_linkId, eLinkPilot);
        ASSERT_THAT(items[0].m_elements, SizeIs(1));
        EXPECT_EQ(items[0].m_elements[0]->m_fieldId, cStatus);
        EXPECT_EQ(items[0].m_elements[0]->GetIntegerData(), c.status) << label;
        // The status ages only while a drive unit is heard.
        EXPECT_EQ(items[0].m_elements[0]->m_ages, c.status != 0) << label;
        // Counts the alarms raised so far on this row's rig.
        EXPECT_EQ(local.Alarms().count(1), c.alarm1 ? 1u : 0u) << label;
        EXPECT_EQ(local.Alarms().count(43), c.alarm43 ? 1u : 0u) << label;
    }
}

TEST_F(DriveUnitTest, Check_ClearsTheAlarmsOnceTheDriveUnitIsHeard)
{
    // With nothing heard, the first call raises both alarms; the second, after hearing the
    // configured field, returns true and both are gone, so neither alarm is latched.
    DriveUnit::DriveUnitConfigured(&rig.store, &rig.errors, &rig.bus);
    ASSERT_EQ(rig.Alarms().count(1) + rig.Alarms().count(43), 2u);
    Hear(rig, cConfigured, 0);
    EXPECT_TRUE(DriveUnit::DriveUnitConfigured(&rig.store, &rig.errors, &rig.bus));
    EXPECT_EQ(rig.Alarms().count(1) + rig.Alarms().count(43), 0u);
}

TEST_F(DriveUnitTest, Settings_FromCommissioningWithoutTheRecordDefaults)
{
    struct Case {
        const char* clutchMode;
        const char* clutchVoltage;
        const char* holdVoltage;
        const char* driveType;
        DriveUnitConfiguration want;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {0, 0.0, 0.0, 0}},
        {"2", "24.5", "13.25", "3", {2, 24.5, 13.25, 3}},
        // Kept as read: the request handler refuses them, never 0 V instead.
        {"1", "nan", "12", "0", {1, std::nan(""), 12.0, 0}},
        {"1", "12", "inf", "0", {1, 12.0, HUGE_VAL, 0}},
        {"1", "-inf", "12", "0", {1, -HUGE_VAL, 12.0, 0}},
    };
    // NaN never equals itself, so two NaNs count as the same here.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (const Case& c : cases) {
        ControlRig local;
        // A null value leaves the key unset, which the first row uses to show every setting
        // defaulting to 0.
        const auto set = [&](const std::string& key, const char* value) {
            if (value != nullptr) {
                local.config.Set(Section::cCommissioning, key, value);
            }
        };
        set(Key::cClutchMode, c.clutchMode);
        set(Key::cPullInVoltage, c.clutchVoltage);
        set(Key::cHoldVoltage, c.holdVoltage);
        set(Key::cRudderType, c.driveType);
        // The constructor reads the commissioning settings, so they are set before it.
        DriveUnit unit(&local.config, &local.bus);
        const DriveUnitConfigurationMap units = unit.GetDriveUnits();
        // One entry, keyed by instance 0, whatever was set.
        ASSERT_THAT(units, SizeIs(1));
        const DriveUnitConfiguration& got = units.begin()->second;
        // One combined expectation, so a mismatch prints all four values read.
        EXPECT_TRUE(units.begin()->first == 0 && got.clutchMode == c.want.clutchMode &&
                    same(got.clutchVoltage, c.want.clutchVoltage) && same(got.holdVoltage, c.want.holdVoltage) &&
                    got.driveType == c.want.driveType)
            << got.clutchMode << " " << got.clutchVoltage << " " << got.holdVoltage << " " << got.driveType;
    }
}

// Loads run on configuration notices for areas 27 and 31; each hands the whole map to the sink,
// but only while one is set.
TEST_F(DriveUnitTest, Settings_EveryLoadGoesToTheSinkOnceOneIsSet)
{
    RecordingDriveUnitSink sink;
    DriveUnit unit(&rig.config, &rig.bus);
    // Loaded, but nothing recorded, since no sink is set yet.
    rig.bus.DeliverConfigNotice(27);  // no sink yet
    unit.SetDriveUnitSink(&sink);
    EXPECT_THAT(sink.Updates(), IsEmpty());

    rig.config.Set(Section::cCommissioning, Key::cClutchMode, "2");
    rig.bus.DeliverConfigNotice(27);
    rig.config.Set(Section::cCommissioning, Key::cHoldVoltage, "11.5");
    rig.bus.DeliverConfigNotice(31);
    rig.config.Set(Section::cCommissioning, Key::cClutchMode, "3");
    // Neither this notice nor the next loads, so clutch mode 3 stays unread and both updates keep
    // 2.
    rig.bus.DeliverConfigNotice(25);  // not this area
    rig.bus.DeliverConfigNotice(27, eSenderPilotHead);  // not a configuration notice

    const auto updates = sink.Updates();
    ASSERT_THAT(updates, SizeIs(2));
    // Fields in the order clutch mode, clutch voltage, hold voltage, drive type, as in the table
    // of the test above.
    const DriveUnitConfiguration first{2, 0.0, 0.0, 0};
    const DriveUnitConfiguration second{2, 0.0, 11.5, 0};
    EXPECT_TRUE(updates[0].at(static_cast<eSenderInstance>(0)) == first);
    EXPECT_TRUE(updates[1].at(static_cast<eSenderInstance>(0)) == second);
    EXPECT_TRUE(Instance0(unit) == second);

    // With the sink cleared, the next load still updates the unit (clutch mode 3) but records
    // nothing.
    unit.SetDriveUnitSink(nullptr);
    rig.bus.DeliverConfigNotice(27);
    EXPECT_THAT(sink.Updates(), SizeIs(2));
    EXPECT_EQ(Instance0(unit).clutchMode, 3);
}

TEST_F(DriveUnitTest, Destruction_LeavesTheBus)
{
    // Counted relative to what the rig itself already subscribes.
    const std::size_t before = rig.bus.SubscriptionCount();
    {
        DriveUnit unit(&rig.config, &rig.bus);
        // A DriveUnit holds exactly one subscription.
        EXPECT_EQ(rig.bus.SubscriptionCount(), before + 1);
    }
    EXPECT_EQ(rig.bus.SubscriptionCount(), before);
    // A notice after destruction must reach nothing, since the subscription went with the unit.
    rig.bus.DeliverConfigNotice(27);
}

}  // namespace
