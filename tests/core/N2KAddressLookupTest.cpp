/*
 * Checks N2KAddressLookup::Find against a FakeN2KDevices table that answers only while it exists.
 * Before and after its scope Find gives no value, and a device at address 0 is told apart from one
 * that is absent.
 */
#include "core/N2KAddressLookup.h"

#include "support/FakeN2KDevices.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(N2KAddressLookup, FindsNoDeviceUntilALookupIsInstalledAndAfterItIsRemoved)
{
    EXPECT_EQ(N2KAddressLookup::Find(42), std::nullopt);
    {
        FakeN2KDevices devices;
        devices.Place(42, 7);
        EXPECT_EQ(N2KAddressLookup::Find(42), std::optional<uint8_t>(7));
    }
    EXPECT_EQ(N2KAddressLookup::Find(42), std::nullopt);
}

TEST(N2KAddressLookup, TellsAnAbsentDeviceApartFromOneAtAddressZero)
{
    FakeN2KDevices devices;
    devices.Place(42, 0);
    devices.Place(43, 9);
    // A device listed under id 0 is never asked for: 0 is what an absent
    // or unreadable setting reads as.
    devices.Place(0, 5);

    // Id 0 was placed with address 5 yet still reads as absent. Ids never placed, such as 44 or
    // the largest 64-bit value, give nullopt too.
    const struct {
        uint64_t uniqueId;
        std::optional<uint8_t> address;
    } cases[] = {
        {42, 0},
        {43, 9},
        {44, std::nullopt},
        {0, std::nullopt},
        {0xFFFFFFFFFFFFFFFFULL, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(N2KAddressLookup::Find(c.uniqueId), c.address) << c.uniqueId;
    }

    devices.Remove(42);
    EXPECT_EQ(N2KAddressLookup::Find(42), std::nullopt);
}

}  // namespace
