// ctest-labels: concurrency
#include "boards/DeviceManagerImplementation.h"

#include "core/ConfigNames.h"
#include "support/GatedConfigManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {
// Packs a unit code with the sender in the high byte and the instance in the low byte; Unit(32, 5)
// is 0x2005 and Unit(30, 0) is 0x1E00.
constexpr unsigned short Unit(unsigned sender, unsigned instance)
{
    return static_cast<unsigned short>(sender << 8 | instance);
}

// Each test gets its own store and registry, so config.Reads() counts only the look-ups made by
// that test.
class DeviceManagerTest : public testing::Test {
protected:
    GatedConfigManager config;
    // Declared after config, and members are built in declaration order, so the registry takes the
    // address of a store that already exists.
    DeviceManagerImplementation devices{&config};
};

TEST_F(DeviceManagerTest, Boards_GetTheirFixedAddressWithoutMapOrConfiguration)
{
    // The expected addresses follow 172.16.<sender>.<instance>, except that instance 0 is answered
    // with host 10, as when Unit(30, 0) gives 172.16.30.10.
    const struct {
        unsigned short unit;
        const char* address;
    } cases[] = {
        {Unit(30, 0), "172.16.30.10"},
        {Unit(30, 2), "172.16.30.2"},
        {Unit(24, 0), "172.16.24.10"},
        {Unit(1, 4), "172.16.1.4"},
        {Unit(31, 0), "172.16.31.10"},
    };
    for (const auto& c : cases) {
        // Neither an entry in the map nor one in "display" may change a board's address.
        devices.RegisterDisplay(c.unit, {"172.16.99.99", "phd-board"});
        // The key is "phd-" followed by the decimal unit, e.g. "phd-7680" for Unit(30, 0), so a
        // display look-up could match this entry.
        config.Set(Section::cDisplay, "phd-" + std::to_string(c.unit), "172.16.99.99,1");
        // On failure the unit prints in hex, e.g. 1e00, so sender and instance can be read off
        // directly.
        EXPECT_EQ(devices.GetDeviceAddress(c.unit), c.address) << std::hex << c.unit;
    }
    // No reads at all: a board's address is worked out without consulting the configuration.
    EXPECT_EQ(config.Reads(), 0);
}

TEST_F(DeviceManagerTest, RegisteredDisplay_IsAnsweredFromTheMapOverTheConfiguration)
{
    // This entry fits Unit(32, 5) by its address, yet the map entry registered below must win over
    // it.
    config.Set(Section::cDisplay, "phd-100", "172.16.32.5,1796083200000");
    devices.RegisterDisplay(Unit(32, 5), {"172.16.32.77", "PHD-200"});

    EXPECT_EQ(devices.GetDisplayAddress(Unit(32, 5)), "172.16.32.77");
    EXPECT_EQ(devices.GetDisplaySerial(Unit(32, 5)), "PHD-200");
    EXPECT_EQ(devices.GetDeviceAddress(Unit(32, 5)), "172.16.32.77");
    // The map alone answered all three calls, so the stored entry was never read.
    EXPECT_EQ(config.Reads(), 0);

    // A second registration of the same unit replaces address and serial together.
    devices.RegisterDisplay(Unit(32, 5), {"172.16.32.78", "PHD-201"});
    EXPECT_EQ(devices.GetDisplayAddress(Unit(32, 5)), "172.16.32.78");
    EXPECT_EQ(devices.GetDisplaySerial(Unit(32, 5)), "PHD-201");
}

TEST_F(DeviceManagerTest, StoredDisplay_IsLoadedOnceWithItsKeyAsSerial)
{
    // The serial is the key, and the address's last part, 42, gives the instance for sender 7.
    config.Set(Section::cDisplay, "Q7X0-00123/b", "172.16.7.42,1796083200000");

    EXPECT_EQ(devices.GetDisplayAddress(Unit(7, 42)), "172.16.7.42");
    // The key comes back lowercased as the serial.
    EXPECT_EQ(devices.GetDisplaySerial(Unit(7, 42)), "q7x0-00123/b");
    EXPECT_EQ(devices.GetDeviceAddress(Unit(7, 42)), "172.16.7.42");
    // Loaded into the map by the first look-up.
    EXPECT_EQ(config.Reads(), 1);

    // Instance 41 differs from the stored 42, so all three look-ups miss.
    EXPECT_EQ(devices.GetDisplayAddress(Unit(7, 41)), "");
    EXPECT_EQ(devices.GetDisplaySerial(Unit(7, 41)), "");
    // Each miss reads again: the one earlier read plus three now makes the expected 4.
    EXPECT_EQ(devices.GetDeviceAddress(Unit(7, 41)), "");
    // An unknown display is looked for again every time.
    EXPECT_EQ(config.Reads(), 4);
}

TEST_F(DeviceManagerTest, LoadRules_FollowTheEntriesInKeyOrder)
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // Entries are scanned in key order, so "a-" keys come before "b-" keys. In these cases a key
    // holding "phd" fits sender 32, "mfd" does not, and "x-1" fits only sender 0. Values are
    // "address,time", and the address's fourth part is the instance. "5abc" reads as 5, 261 keeps
    // 261 & 0xFF = 5, and 99999999999 exceeds the int range.
    const struct {
        const char* name;
        Entries entries;
        unsigned short unit;
        const char* serial;  // empty: not found
    } cases[] = {
        {"plain match", {{"phd-1", "172.16.32.5,1"}}, Unit(32, 5), "phd-1"},
        {"other instance", {{"phd-1", "172.16.32.5,1"}}, Unit(32, 6), ""},
        {"other model", {{"mfd-1", "172.16.32.5,1"}}, Unit(32, 5), ""},
        {"serial without a model", {{"x-1", "172.16.32.5,1"}}, Unit(32, 5), ""},
        {"serial without a model is sender 0", {{"x-1", "172.16.32.5,1"}}, Unit(0, 5), "x-1"},
        {"empty time", {{"phd-1", "172.16.32.5,"}}, Unit(32, 5), "phd-1"},
        {"no comma is skipped", {{"a-phd", "172.16.32.5"}, {"b-phd", "172.16.32.5,1"}}, Unit(32, 5), "b-phd"},
        {"three parts are skipped", {{"a-phd", "172.16.5,1"}, {"b-phd", "172.16.32.5,1"}}, Unit(32, 5), "b-phd"},
        {"five parts are skipped", {{"a-phd", "172.16.32.5.5,1"}, {"b-phd", "172.16.32.5,1"}}, Unit(32, 5),
         "b-phd"},
        {"non-numeric last part ends the search",
         {{"a-phd", "172.16.32.x5,1"}, {"b-phd", "172.16.32.5,1"}},
         Unit(32, 5),
         ""},
        {"non-numeric last part of another model ends it too",
         {{"a-mfd", "172.16.8.,1"}, {"b-phd", "172.16.32.5,1"}},
         Unit(32, 5),
         ""},
        {"last part beyond int ends the search",
         {{"a-phd", "172.16.32.99999999999,1"}, {"b-phd", "172.16.32.5,1"}},
         Unit(32, 5),
         ""},
        {"leading number is read", {{"phd-1", "172.16.32.5abc,1"}}, Unit(32, 5), "phd-1"},
        {"instance keeps the low 8 bits", {{"phd-1", "172.16.32.261,1"}}, Unit(32, 5), "phd-1"},
        {"first match wins", {{"a-phd", "172.16.32.5,1"}, {"b-phd", "172.16.32.5,2"}}, Unit(32, 5), "a-phd"},
    };
    for (const auto& c : cases) {
        // A fresh store and registry per case keep the entries of one case out of the next.
        GatedConfigManager store;
        for (const auto& entry : c.entries) {
            store.Set(Section::cDisplay, entry.first, entry.second);
        }
        DeviceManagerImplementation registry(&store);
        // Pre-filled, so the checks below show that the load wrote both fields.
        EthernetDeviceDetails details{"unchanged", "unchanged"};
        const bool found = registry.LoadDisplayFromDatabase(c.unit, details);
        // The load must report found exactly when a serial is expected, that is, when c.serial is
        // non-empty.
        EXPECT_EQ(found, *c.serial != '\0') << c.name;
        EXPECT_EQ(registry.GetDisplaySerial(c.unit), c.serial) << c.name;
        if (found) {
            EXPECT_EQ(details.serial, c.serial) << c.name;
            // The address the load wrote into details agrees with the one the registry then
            // reports.
            EXPECT_EQ(details.address, registry.GetDisplayAddress(c.unit)) << c.name;
        }
    }
}

TEST_F(DeviceManagerTest, RegistrationDuringALoad_SurvivesTheLoad)
{
    using Getter = std::function<std::string(DeviceManager&, unsigned short)>;
    // Each case runs one of the two getters on the other thread, so the race is checked on both
    // look-up paths.
    const struct {
        const char* name;
        Getter get;
        const char* fresh;
    } cases[] = {
        {"address", [](DeviceManager& d, unsigned short u) { return d.GetDisplayAddress(u); }, "172.16.32.50"},
        {"serial", [](DeviceManager& d, unsigned short u) { return d.GetDisplaySerial(u); }, "phd-new"},
    };
    for (const auto& c : cases) {
        GatedConfigManager store;
        store.Set(Section::cDisplay, "phd-old", "172.16.32.5,1");
        DeviceManagerImplementation registry(&store);
        // From here the store is meant to hold the next read until Open; WaitUntilHeld(1) below
        // asserts that one read is being held.
        store.Arm();
        // launch::async puts the look-up on its own thread, so this thread can register while that
        // read waits.
        auto lookUp = std::async(std::launch::async, [&] { return c.get(registry, Unit(32, 5)); });
        ASSERT_TRUE(store.WaitUntilHeld(1)) << c.name;
        // The reader holds the stale stored entry while the display announces itself.
        registry.RegisterDisplay(Unit(32, 5), {"172.16.32.50", "phd-new"});
        store.Open();

        // get() waits for the look-up, which must return the registered value rather than the
        // stored one.
        EXPECT_EQ(lookUp.get(), c.fresh) << c.name;
        EXPECT_EQ(registry.GetDisplayAddress(Unit(32, 5)), "172.16.32.50") << c.name;
        EXPECT_EQ(registry.GetDisplaySerial(Unit(32, 5)), "phd-new") << c.name;
    }
}

TEST_F(DeviceManagerTest, DisplaySenders_AreLookedUpAsDisplays)
{
    // These senders count as display kinds for GetDeviceAddress, so the board address rule of the
    // first test does not apply to them.
    for (const unsigned sender : {6u, 7u, 8u, 17u, 22u, 32u}) {
        devices.RegisterDisplay(Unit(sender, 3), {"172.16.40.3", "serial"});
        EXPECT_EQ(devices.GetDeviceAddress(Unit(sender, 3)), "172.16.40.3") << sender;
        // Unknown ones are displays that never registered, not boards.
        EXPECT_EQ(devices.GetDeviceAddress(Unit(sender, 4)), "") << sender;
    }
}
}  // namespace
