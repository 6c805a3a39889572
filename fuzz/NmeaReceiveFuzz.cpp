// libFuzzer target for the NMEA 0183 receive path: the input is one raw
// element from the NMEA 0183 board sender on port 1, whose receive filter
// holds every type, through the handler's Update (framing, checks, traffic
// log, parsers, priorities). What it publishes must come from that sender and
// port and hold finite values in their ranges.
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchHome.h"
#include "nmea0183/NmeaHandler.h"
#include "nmea0183/NmeaLoggerImplementation.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/RecordingBus.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr std::size_t cMaxElement = 4096;
const char* const cEveryType = "GGA,GLL,VTG,HDM,HDT,HDG,ROT,TCF,VHW,VWR,VWT,XDR,ZDA,MWV,RMC,DPT,DBT,RSA";

void CheckPublished(const DataItem& item)
{
    FUZZ_CHECK(item.m_senderId == eSenderNmea0183 && item.m_senderInstance == 1);
    FUZZ_CHECK(item.m_linkId == eLinkGeneral && !item.m_elements.empty());
    for (const auto& element : item.m_elements) {
        const unsigned field = element->m_fieldId;
        const double value = element->GetFloatData();
        if (field == 0x0112 || field == 0x0113 || field == 0x0106 || field == 0x0145 || field == 0x0146) {
            continue;  // integers
        }
        FUZZ_CHECK(std::isfinite(value));
        switch (field) {
        case 0x0100:
            FUZZ_CHECK(std::fabs(value) <= 90.0);
            break;
        case 0x0101:
            FUZZ_CHECK(std::fabs(value) <= 180.0);
            break;
        case 0x0104:
        case 0x0105:
        case 0x0500:
        case 0x0501:
            FUZZ_CHECK(value >= 0.0 && value < 360.0);
            break;
        case 0x0710:
        case 0x0711:
        case 0x0722:
        case 0x1302:
            FUZZ_CHECK(value > -180.0 && value <= 180.0);
            break;
        default:
            break;
        }
    }
}

struct Receiver {
    Receiver()
    {
        config.Set("NMEA1", Key::cRxFilter, cEveryType);
        bus.onPublish = CheckPublished;
        handler = std::make_unique<NmeaHandler>(&config, &bus, &log);
    }
    FakeConfigManager config;
    RecordingBus bus{RecordingBus::Keep::Nothing};
    NmeaLoggerImplementation log{&bus};
    std::unique_ptr<NmeaHandler> handler;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // Expected error lines here: the parsers' refusals.
    UseScratchHomeAndQuietOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // One handler for the run, so the priority memories and records carry on
    // from input to input as they do on a port.
    static Receiver receiver;
    size = size < cMaxElement ? size : cMaxElement;
    DataItem item(eSenderNmea0183, static_cast<eSenderInstance>(1), eLinkNmea0183, nullptr, eConfigNone);
    item.AddRawDataElement(std::vector<uint8_t>(data, data + size), true);
    receiver.handler->Update(item);
    return 0;
}
