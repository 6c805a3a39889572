// libFuzzer target for the NMEA 2000 stack's frame layer and node. The input
// is a script of received frames, 14 bytes each (missing bytes read as 0):
//   identifier   4 bytes, little-endian (29 bits kept)
//   control      1 byte: bits 0-3 the frame length 0..15 as the driver hands
//                it over, bit 4 set makes the driver refuse sends from then
//                on, bit 5 clear lets it accept them again, bit 6 set has
//                the stack abandon its unfinished fast packets first (as
//                after frames lost), bit 7 set those of this frame's source
//                and PGN only (as after a drop at the receive bound)
//   data         8 bytes, the driver's whole frame record (stale beyond the
//                length)
//   advance      1 byte, milliseconds the fake clock moves before the frame
// Each frame goes through the test driver into ParseMessages, with the pilot's
// identity in node mode, so the open sequence, claim, requests, commanded
// address, reassembly, the device list and the group functions all run on
// it. A handler for every PGN checks each dispatched message, runs the
// product and configuration readers on it and sends some messages back from
// within the dispatch. Checked: every dispatched message has
// 0 <= DataLen <= 223, every text read is terminated within its buffer, every
// device-list record sits at its own address with its texts and PGN lists
// terminated within their buffers, the pilot's installation descriptions
// keep at most 70 characters, and every sent frame has at most 8 bytes. And
// against a model: once the stack is open (200 ms after the start), a frame
// of a single-frame PGN of at most 8 bytes from a source below 254 is
// dispatched as it comes, its bytes as the message, whatever fast packets
// are in progress.
#include "fuzz/FuzzCheck.h"
#include "nmea2000/stack/N2kDeviceList.h"
#include "nmea2000/stack/N2kNetworkMessages.h"
#include "nmea2000/stack/NMEA2000.h"
#include "tests/support/FakeClock.h"
#include "tests/support/N2kTestDriver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t RecordSize = 14;

bool Terminated(const char* buf, size_t size)
{
    return std::memchr(buf, 0, size) != nullptr;
}

class CheckingHandler : public tNMEA2000::tMsgHandler {
public:
    explicit CheckingHandler(tNMEA2000* stack) : tMsgHandler(0, stack) {}

    // The messages dispatched so far, and a copy of the latest.
    unsigned long dispatched = 0;
    tN2kMsg latest;

    void HandleMsg(const tN2kMsg& N2kMsg) override
    {
        ++dispatched;
        latest = N2kMsg;
        FUZZ_CHECK(N2kMsg.DataLen >= 0 && N2kMsg.DataLen <= tN2kMsg::MaxDataLen);
        unsigned sum = 0;
        for (int i = 0; i < N2kMsg.DataLen; ++i) {
            sum += N2kMsg.Data[i];
        }
        ReadTexts(N2kMsg);
        // Messages whose bytes sum to an odd number are sent back from within
        // the dispatch, some as device 0 and some with their own source.
        if (N2kMsg.DataLen > 0 && (sum & 1) != 0) {
            tN2kMsg echo = N2kMsg;
            GetNMEA2000()->SendMsg(echo, (sum & 2) != 0 ? -1 : 0);
        }
    }

private:
    static void ReadTexts(const tN2kMsg& N2kMsg)
    {
        uint16_t version;
        uint16_t code;
        char modelID[33];
        char swCode[33];
        char modelVersion[9];
        char serialCode[1];
        unsigned char certification;
        unsigned char load;
        if (ParseN2kPGN126996(N2kMsg, version, code, sizeof modelID, modelID, sizeof swCode, swCode,
                              sizeof modelVersion, modelVersion, sizeof serialCode, serialCode, certification,
                              load)) {
            FUZZ_CHECK(Terminated(modelID, sizeof modelID));
            FUZZ_CHECK(Terminated(swCode, sizeof swCode));
            FUZZ_CHECK(Terminated(modelVersion, sizeof modelVersion));
            FUZZ_CHECK(Terminated(serialCode, sizeof serialCode));
        }
        char manufacturer[71];
        char description1[5];
        char description2[71];
        size_t manufacturerSize = sizeof manufacturer;
        size_t description1Size = sizeof description1;
        size_t description2Size = sizeof description2;
        if (ParseN2kPGN126998(N2kMsg, manufacturerSize, manufacturer, description1Size, description1,
                              description2Size, description2)) {
            FUZZ_CHECK(Terminated(manufacturer, sizeof manufacturer));
            FUZZ_CHECK(Terminated(description1, sizeof description1));
            FUZZ_CHECK(Terminated(description2, sizeof description2));
            FUZZ_CHECK(manufacturerSize <= tN2kMsg::MaxDataLen && description1Size <= tN2kMsg::MaxDataLen &&
                       description2Size <= tN2kMsg::MaxDataLen);
        }
    }
};

uint64_t Take(const uint8_t* data, size_t size, size_t& at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i, ++at) {
        value |= static_cast<uint64_t>(at < size ? data[at] : 0) << (8 * i);
    }
    return value;
}

void CheckPGNList(const unsigned long* list)
{
    if (!list) {
        return;
    }
    int length = 0;
    while (length <= tN2kDeviceList::MaxPGNsInList && list[length] != 0) {
        ++length;
    }
    FUZZ_CHECK(length <= tN2kDeviceList::MaxPGNsInList);
}

void CheckDeviceList(const tN2kDeviceList& list, const tNMEA2000& stack)
{
    FUZZ_CHECK(list.LocalFindDeviceByName(0) == nullptr);
    FUZZ_CHECK(list.LocalFindDeviceBySource(254) == nullptr && list.LocalFindDeviceBySource(255) == nullptr);
    for (int source = 0; source < 254; ++source) {
        const tN2kDeviceList::tInternalDevice* device = list.LocalFindDeviceBySource(static_cast<uint8_t>(source));
        if (!device) {
            continue;
        }
        FUZZ_CHECK(device->GetSource() == source);
        if (device->GetName() != 0) {
            const tN2kDeviceList::tInternalDevice* byName = list.LocalFindDeviceByName(device->GetName());
            FUZZ_CHECK(byName != nullptr && byName->GetName() == device->GetName());
        }
        FUZZ_CHECK(Terminated(device->GetModelID(), 33) && Terminated(device->GetSwCode(), 33) &&
                   Terminated(device->GetModelVersion(), 33) && Terminated(device->GetModelSerialCode(), 33));
        // The three texts lie one after the other in one buffer: strlen runs
        // under the address sanitizer, so a text not ended within it shows.
        const char* description1 = device->GetInstallationDescription1();
        if (description1) {
            const char* description2 = device->GetInstallationDescription2();
            const char* manufacturer = device->GetManufacturerInformation();
            FUZZ_CHECK(description2 == description1 + std::strlen(description1) + 1);
            FUZZ_CHECK(manufacturer == description2 + std::strlen(description2) + 1);
            FUZZ_CHECK(std::strlen(manufacturer) <= tN2kMsg::MaxDataLen - 2);
        }
        CheckPGNList(device->GetTransmitPGNs());
        CheckPGNList(device->GetReceivePGNs());
    }
    char description[tNMEA2000::MaxInstallationDescriptionLength + 10];
    std::memset(description, 'x', sizeof description);
    stack.GetInstallationDescription1(description, sizeof description);
    FUZZ_CHECK(std::strlen(description) <= tNMEA2000::MaxInstallationDescriptionLength);
    stack.GetInstallationDescription2(description, sizeof description);
    FUZZ_CHECK(std::strlen(description) <= tNMEA2000::MaxInstallationDescriptionLength);
}

void CheckSent(N2kTestDriver& driver)
{
    for (const N2kTestDriver::Frame& frame : driver.sent) {
        FUZZ_CHECK(frame.len <= 8);
        FUZZ_CHECK(frame.id <= 0x1FFFFFFF && (frame.id & (1ul << 25)) == 0);
    }
    driver.sent.clear();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    N2kTestDriver driver;
    SetPilotIdentity(driver);
    // Attached first, as the binding does.
    tN2kDeviceList deviceList(&driver);
    CheckingHandler handler(&driver);
    driver.Open();
    CheckSent(driver);
    // Frames before this are read and discarded while the bus settles.
    const uint64_t openAt = N2kMillis64() + 200;

    for (size_t at = 0; at < size;) {
        N2kTestDriver::Frame frame;
        frame.id = static_cast<unsigned long>(Take(data, size, at, 4) & 0x1FFFFFFF);
        const unsigned control = static_cast<unsigned>(Take(data, size, at, 1));
        frame.len = static_cast<unsigned char>(control & 0x0F);
        if ((control & 0x10) != 0) {
            driver.refuseSends = true;
        } else if ((control & 0x20) == 0) {
            driver.refuseSends = false;
        }
        for (unsigned char& byte : frame.data) {
            byte = static_cast<unsigned char>(Take(data, size, at, 1));
        }
        clock.Advance(std::chrono::milliseconds(Take(data, size, at, 1)));
        if ((control & 0x40) != 0) {
            driver.AbandonFastPackets();
        }
        unsigned char priority = 0, source = 0, destination = 0;
        unsigned long pgn = 0;
        tNMEA2000::CanIdToN2k(frame.id, priority, pgn, source, destination);
        if ((control & 0x80) != 0) {
            driver.AbandonFastPackets(source, pgn);
        }
        driver.ReceiveRecord(frame);
        const unsigned long dispatchedBefore = handler.dispatched;
        driver.ParseMessages();
        bool system = false, fast = false;
        driver.CheckKnownMessage(pgn, system, fast);
        if (!fast && frame.len <= 8 && source < 254 && N2kMillis64() >= openAt) {
            FUZZ_CHECK(handler.dispatched == dispatchedBefore + 1);
            const tN2kMsg& message = handler.latest;
            FUZZ_CHECK(message.PGN == pgn && message.Source == source && message.Destination == destination &&
                       message.Priority == priority);
            FUZZ_CHECK(message.DataLen == frame.len &&
                       std::memcmp(message.Data, frame.data.data(), frame.len) == 0);
        }
        CheckSent(driver);
        CheckDeviceList(deviceList, driver);
    }
    return 0;
}
