// ctest-labels: concurrency
// The binding's users on their own threads at once: the bus thread's frame
// flood, the rudder output, address lookups, the saving of devices and a
// device-list reader; then teardown while the lookups still run.
#include "core/N2KAddressLookup.h"
#include "nmea2000/N2kSender.h"
#include "nmea2000/stack/N2kDeviceList.h"
#include "support/N2kBindingRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using namespace n2ktest;

// Runs five threads against one binding at once (a frame flood from address 40, rudder sends,
// address lookups, device saving and a device-list reader), then destroys the binding while a
// sixth thread still looks up the NAME. Only the flood thread ends the first phase, by clearing
// flooding after its 2000 rounds; every other loop polls that flag. Afterwards the test checks
// three things: lookups saw address 40 at least once, a lookup after teardown finds nothing, and
// the first saved Address write is "40".
TEST(N2kBindingConcurrency, FloodRudderLookupsSavingAndReaderThenTeardown)
{
    N2kBindingRig rig;
    constexpr uint64_t name = 0xA0A0000000000001ULL;
    rig.Claim(40, name);
    // The sender is given the rig's binding, so its rudder frames go out through the same binding
    // the flood feeds.
    N2kSender sender(&rig.config, &rig.bus, &rig.logger, rig.binding.get());

    std::atomic<bool> flooding{true};
    std::atomic<int> found{0};
    std::thread flood([&] {
        for (int i = 0; i < 2000; ++i) {
            rig.ReceiveMessage(127245, 40, FromHex("00 FA FF 7F A3 FE FF FF"));
            rig.ReceiveMessage(127250, 40, FromHex("01 10 27 FF 7F FF 7F FC"));
        }
        flooding = false;
    });
    std::thread rudder([&] {
        SensorDistributionData data;
        data.rudderAngle = SignedAngle(-10.0);
        while (flooding) {
            sender.SendSensorData(data);
            std::this_thread::yield();
        }
    });
    std::thread lookups([&] {
        while (flooding) {
            // A miss here is not a failure. Only the total over the whole run is checked, and it
            // must be above zero.
            if (N2KAddressLookup::Find(name) == std::optional<uint8_t>(40)) {
                ++found;
            }
            std::this_thread::yield();
        }
    });
    std::thread saving([&] {
        while (flooding) {
            rig.binding->PersistN2KDevices();
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (flooding) {
            // The binding's lock is held across the null check and the lookup, so the list can't
            // be swapped in between. Any device found at 40 must carry the claimed NAME.
            std::lock_guard<PriorityInheritanceMutex> lock(NMEA2000_Impl::Lock());
            if (NMEA2000_Impl::m_pN2kDeviceList != nullptr) {
                const auto* device = NMEA2000_Impl::m_pN2kDeviceList->LocalFindDeviceBySource(40);
                EXPECT_TRUE(device == nullptr || device->GetName() == name);
            }
        }
    });
    flood.join();
    rudder.join();
    saving.join();
    reader.join();

    // Teardown while a lookup thread still asks.
    std::atomic<bool> asking{true};
    std::thread late([&] {
        while (asking) {
            const auto address = N2KAddressLookup::Find(name);
            // During teardown an answer may be absent or 40, but never another address.
            EXPECT_TRUE(!address || *address == 40);
        }
    });
    rig.binding.reset();
    EXPECT_EQ(N2KAddressLookup::Find(name), std::nullopt);
    asking = false;
    late.join();
    // lookups stopped polling once flooding cleared. It is joined only here, after teardown and
    // the late thread.
    lookups.join();

    EXPECT_GT(found.load(), 0);
    const auto writes = rig.config.Writes("Address");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().value, "40");
}
}  // namespace
