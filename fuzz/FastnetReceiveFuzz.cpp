// libFuzzer target for the Fastnet receive path: the input is one frame from
// the pilot interface board through the handler's Update (checks, data
// records, position text, remote-control commands against the real pilot
// state and alarm handler, traffic log). What it publishes must be the
// handler's own items, with finite values in their ranges.
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/ErrorHandler.h"
#include "fastnet/FastnetHandler.h"
#include "fastnet/FastnetLoggerImplementation.h"
#include "fastnet/FastnetMenus.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchHome.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/FakeDataStore.h"
#include "tests/support/RecordingBus.h"
#include "tests/support/RecordingFastnetSender.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {
constexpr std::size_t cMaxFrame = 4096;

void CheckReceived(const DataItem& item)
{
    FUZZ_CHECK(item.m_linkId == eLinkGeneral && item.m_configId == eConfigNone);
    // Instance 0xFF would answer a read of every node.
    FUZZ_CHECK(item.m_senderInstance != 0xFF);
    for (const auto& element : item.m_elements) {
        const unsigned field = element->m_fieldId;
        const double value = element->GetFloatData();
        switch (field) {
        case 0x0100:
            FUZZ_CHECK(std::fabs(value) <= 90.0);
            break;
        case 0x0101:
            FUZZ_CHECK(std::fabs(value) <= 180.0);
            break;
        case 0x0500:
        case 0x0501:
            FUZZ_CHECK(value >= 0.0 && value < 360.0);
            break;
        case 0x1300:
            FUZZ_CHECK(value >= 0.0 && value <= 655.35);
            break;
        case 0x1302:
            FUZZ_CHECK(value > -180.0 && value <= 180.0);
            break;
        case 0x1322:
            FUZZ_CHECK(std::isnan(value) || (value > -180.0 && value <= 180.0));
            break;
        case 0x1325:
            FUZZ_CHECK(std::isnan(value) || (value >= 0.0 && value < 360.0));
            break;
        case 0x0112:
        case 0x0113:
        case 0x0202:  // the decoded value as it is; NaN for an unknown format
        case 0x1320:
        case 0x1A51:
            break;
        default:
            FUZZ_CHECK(!"a field the handler does not publish");
        }
    }
}

void CheckPublished(const DataItem& item)
{
    switch (item.m_senderId) {
    case eSenderFastnet:
        CheckReceived(item);
        break;
    case eSenderNetworkNotice:  // pilot commands
        FUZZ_CHECK(item.m_linkId == eLinkPilot && item.m_elements.size() <= 1);
        break;
    case eSenderPilot:  // the pilot state and alarm handler
        break;
    default:
        FUZZ_CHECK(!"an item from an unexpected sender");
    }
}

struct Receiver {
    Receiver()
    {
        bus.onPublish = CheckPublished;
        autopilot = std::make_unique<Autopilot>(&config, &bus);
        alarms = std::make_unique<ErrorHandler>(autopilot.get(), &config, &bus, nullptr);
        handler = std::make_unique<FastnetHandler>(autopilot.get(), &store, alarms.get(), &log, &menus, &sender, &bus);
    }
    FakeConfigManager config;
    RecordingBus bus{RecordingBus::Keep::Nothing};
    FakeDataStore store;
    FastnetLoggerImplementation log{&bus};
    FastnetMenus menus{&config};
    RecordingFastnetSender sender;
    std::unique_ptr<Autopilot> autopilot;
    std::unique_ptr<ErrorHandler> alarms;
    std::unique_ptr<FastnetHandler> handler;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    UseScratchHomeAndQuietOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // One handler for the run, so the sequence memories and the pilot state
    // carry on from frame to frame as they do on the bus.
    static Receiver receiver;
    size = size < cMaxFrame ? size : cMaxFrame;
    DataItem item(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkFastnet, nullptr, eConfigNone);
    item.AddRawDataElement(std::vector<uint8_t>(data, data + size), true);
    receiver.handler->Update(item);
    // What the fakes keep is dropped, so a long run stays small.
    receiver.sender.Clear();
    receiver.config.TakeWrites();
    return 0;
}
