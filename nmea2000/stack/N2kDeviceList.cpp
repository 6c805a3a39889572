/*
 * Keeps one record per bus source address and fills it from every message the stack passes to
 * HandleMsg. A claim goes to HandleClaim, which names, moves or sets aside records. Product
 * information, configuration information and PGN-list messages fill the record at their source.
 * Any other message may run RunRequestStep, which sends at most one ISO request toward a missing
 * piece. Records move as unique_ptr between the 254 slots and a bounded set-aside vector, so each
 * record has one owner at a time. m_pendingRequests and m_globalClaimRequestDue carry unfinished
 * request work from one message to the next.
 */
#include "nmea2000/stack/N2kDeviceList.h"

#include "nmea2000/stack/N2kNetworkMessages.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Source values from this one up cannot index a slot, so messages from them are ignored; displaced
// records carry it as their source.
constexpr uint8_t NullAddress = 254;
constexpr uint8_t BroadcastAddress = 255;
// Per-node caps: claim requests while the NAME is unknown, and tries for each kind of information.
constexpr uint8_t MaxClaimRequests = 20;
constexpr uint8_t MaxInformationRequests = 4;
constexpr uint32_t RequestSpacingMs = 1000;
constexpr uint32_t ClaimRequestResetMs = 60000;
// Buffer size given to the product information parser for each of its four texts, terminator
// included.
constexpr int ProductTextSize = 33;
// The longest text one variable-text field can carry, and its terminator.
constexpr size_t ConfigurationTextSize = tN2kMsg::MaxDataLen - 2 + 1;

// Ages of 32-bit stamps, modulo 2^32 so that they hold across the wrap.
uint32_t Age(uint32_t now, uint32_t then)
{
    // Unsigned subtraction wraps, so with now 5 and then 0xFFFFFFFB the age is 10.
    return now - then;
}

// Compares every field and the texts with strcmp, so all four texts must be terminated. A false
// result makes the caller overwrite the stored copy.
bool SameProductInformation(const tNMEA2000::tProductInformation& a, const tNMEA2000::tProductInformation& b)
{
    return a.N2kVersion == b.N2kVersion && a.ProductCode == b.ProductCode && std::strcmp(a.ModelID, b.ModelID) == 0 &&
           std::strcmp(a.SwCode, b.SwCode) == 0 && std::strcmp(a.ModelVersion, b.ModelVersion) == 0 &&
           std::strcmp(a.ModelSerialCode, b.ModelSerialCode) == 0 && a.CertificationLevel == b.CertificationLevel &&
           a.LoadEquivalency == b.LoadEquivalency;
}
}  // namespace

// ---- Records ----

const char* tN2kDeviceList::tInternalDevice::GetInstallationDescription1() const
{
    // All three texts share one buffer: description 1 starts it, and the other two begin at stored
    // offsets.
    return m_configurationReceived ? m_configuration.get() : nullptr;
}

const char* tN2kDeviceList::tInternalDevice::GetInstallationDescription2() const
{
    return m_configurationReceived ? m_configuration.get() + m_description2At : nullptr;
}

const char* tN2kDeviceList::tInternalDevice::GetManufacturerInformation() const
{
    return m_configurationReceived ? m_configuration.get() + m_manufacturerAt : nullptr;
}

const unsigned long* tN2kDeviceList::tInternalDevice::GetTransmitPGNs() const
{
    // The list ends at a 0 entry written after the last PGN.
    return m_transmitPGNs.received ? m_transmitPGNs.PGNs : nullptr;
}

const unsigned long* tN2kDeviceList::tInternalDevice::GetReceivePGNs() const
{
    return m_receivePGNs.received ? m_receivePGNs.PGNs : nullptr;
}

// ---- The list ----

tN2kDeviceList::tN2kDeviceList(tNMEA2000* stack) : tMsgHandler(0, stack) {}

tN2kDeviceList::~tN2kDeviceList() = default;

const tN2kDeviceList::tInternalDevice* tN2kDeviceList::LocalFindDeviceBySource(uint8_t Source) const
{
    // Slots span 0 to 253, so 254 and 255 fall outside.
    return Source < SlotCount ? m_slots[Source].get() : nullptr;
}

const tN2kDeviceList::tInternalDevice* tN2kDeviceList::LocalFindDeviceByName(uint64_t NAME) const
{
    const int slot = FindSlotByName(NAME);
    return slot < 0 ? nullptr : m_slots[slot].get();
}

int tN2kDeviceList::FindSlotByName(uint64_t NAME) const
{
    // NAME 0 is every record whose claim is still unheard, not one device.
    if (NAME == 0) {
        return -1;
    }
    // Only slots below m_slotsInUse can hold a record, so the scan stops there. The lowest address
    // wins if a NAME appears twice.
    for (int slot = 0; slot < m_slotsInUse; ++slot) {
        if (m_slots[slot] && m_slots[slot]->m_name == NAME) {
            return slot;
        }
    }
    return -1;
}

std::unique_ptr<tN2kDeviceList::tInternalDevice> tN2kDeviceList::TakeByName(uint64_t NAME)
{
    // The slot search runs first, so a record at an address wins over a displaced one with the
    // same NAME.
    const int slot = FindSlotByName(NAME);
    if (slot >= 0) {
        // This leaves the slot empty; m_slotsInUse is not lowered.
        return std::move(m_slots[slot]);
    }
    // Only named records are set aside, so NAME 0 has nothing to find among them.
    if (NAME == 0) {
        return nullptr;
    }
    for (auto it = m_displaced.begin(); it != m_displaced.end(); ++it) {
        if ((*it)->m_name == NAME) {
            std::unique_ptr<tInternalDevice> device = std::move(*it);
            m_displaced.erase(it);
            return device;
        }
    }
    return nullptr;
}

void tN2kDeviceList::SetAside(std::unique_ptr<tInternalDevice> device)
{
    // Once 16 are held, the front entry, the earliest set aside, is dropped to make room.
    if (m_displaced.size() >= MaxDisplaced) {
        m_displaced.erase(m_displaced.begin());
    }
    // The record now has no address; source lookups cannot reach it because it lives outside the
    // slots.
    device->m_source = NullAddress;
    m_displaced.push_back(std::move(device));
}

bool tN2kDeviceList::IsOwnAddress(uint8_t address) const
{
    const tNMEA2000* stack = GetNMEA2000();
    // The stack's device 0 holds the address that no request may target.
    return stack != nullptr && stack->GetN2kSource(0) == address;
}

void tN2kDeviceList::PutInSlot(std::unique_ptr<tInternalDevice> device, uint8_t slot)
{
    device->m_source = slot;
    m_slots[slot] = std::move(device);
    // Filling slot 12 while 5 slots are in use raises the count to 13; filling a lower slot leaves
    // it unchanged.
    m_slotsInUse = std::max<uint8_t>(m_slotsInUse, static_cast<uint8_t>(slot + 1));
}

bool tN2kDeviceList::SendIsoRequest(uint8_t Destination, unsigned long PGN)
{
    tNMEA2000* stack = GetNMEA2000();
    if (!stack) {
        return false;
    }
    // A request to the own address reports not sent, so callers count no try.
    if (IsOwnAddress(Destination)) {
        return false;
    }
    tN2kMsg msg;
    SetN2kPGN59904(msg, Destination, PGN);
    // Sent as stack device 0; the result is whatever SendMsg reports.
    return stack->SendMsg(msg, 0);
}

bool tN2kDeviceList::RequestIsoAddressClaim(uint8_t Destination)
{
    return SendIsoRequest(Destination, 60928);
}

bool tN2kDeviceList::RequestProductInformation(uint8_t Destination)
{
    return SendIsoRequest(Destination, 126996);
}

bool tN2kDeviceList::RequestConfigurationInformation(uint8_t Destination)
{
    return SendIsoRequest(Destination, 126998);
}

bool tN2kDeviceList::RequestSupportedPGNList(uint8_t Destination)
{
    return SendIsoRequest(Destination, 126464);
}

void tN2kDeviceList::HandleMsg(const tN2kMsg& N2kMsg)
{
    const uint8_t source = N2kMsg.Source;
    if (source >= NullAddress) {
        return;
    }
    const uint32_t now = N2kMillis();
    if (N2kMsg.PGN == 60928) {
        uint64_t name;
        if (ParseN2kPGN60928(N2kMsg, name)) {
            HandleClaim(name, source);
        }
    } else {
        // A node heard for the first time gets an unnamed placeholder, but only after its claim
        // request goes out. If that request cannot be sent, nothing is stored and the node's next
        // message tries again.
        if (!m_slots[source]) {
            if (!RequestIsoAddressClaim(source)) {
                return;
            }
            std::unique_ptr<tInternalDevice> device(new (std::nothrow) tInternalDevice(0, source));
            if (!device) {
                return;
            }
            // The request just sent counts towards the node's 20.
            device->m_claimRequests = 1;
            PutInSlot(std::move(device), source);
            m_pendingRequests = true;
            // A placeholder made for an information message still stores that message below. For
            // any other PGN, the request step waits for the node's next message.
            if (N2kMsg.PGN != 126464 && N2kMsg.PGN != 126996 && N2kMsg.PGN != 126998) {
                return;
            }
        }
        tInternalDevice& device = *m_slots[source];
        switch (N2kMsg.PGN) {
        case 126996:
            HandleProductInformation(N2kMsg, device);
            break;
        case 126998:
            HandleConfigurationInformation(N2kMsg, device);
            break;
        case 126464:
            HandlePGNList(N2kMsg, device);
            break;
        default:
            // Request work runs only on messages that fill nothing, and only while an earlier step
            // left work pending.
            if (m_pendingRequests) {
                RunRequestStep(device);
            }
            break;
        }
    }

    // The slot can be empty here after a claim whose record could not be allocated.
    tInternalDevice* device = m_slots[source].get();
    if (!device) {
        return;
    }
    // A node that has not answered its claim requests is asked again once it
    // speaks after a minute of silence.
    if (device->m_name == 0 && device->m_claimRequests > 0 && Age(now, device->m_lastMessageTime) >= ClaimRequestResetMs) {
        device->m_claimRequests = 0;
        m_pendingRequests = true;
    }
    // Stamped after the silence check, so that check compares against the previous message's time.
    device->m_lastMessageTime = now;
}

void tN2kDeviceList::HandleClaim(uint64_t NAME, uint8_t Source)
{
    std::unique_ptr<tInternalDevice> device;
    // A repeated claim with the same NAME changes nothing. A different named record is displaced.
    // An unnamed placeholder is merged with, or becomes, the claimant's record.
    if (tInternalDevice* current = m_slots[Source].get()) {
        if (current->m_name == NAME) {
            return;
        }
        if (current->m_name != 0) {
            // Another node took the address: the one that had it has none
            // until it claims again, so all are asked to claim.
            SetAside(std::move(m_slots[Source]));
            // If the broadcast request is refused, the flag makes RunRequestStep send it first on
            // a later message.
            m_globalClaimRequestDue = !RequestIsoAddressClaim(BroadcastAddress);
        } else {
            // The claimant may already have a record at an old address or among the set-aside
            // ones. That record wins, and the placeholder is dropped along with its counters.
            device = TakeByName(NAME);
            if (device) {
                m_slots[Source].reset();
            } else {
                device = std::move(m_slots[Source]);
                device->m_name = NAME;
            }
        }
    }
    if (!device) {
        // Reached when the slot was empty or its named record was just set aside.
        device = TakeByName(NAME);
        if (!device) {
            device.reset(new (std::nothrow) tInternalDevice(NAME, Source));
            if (!device) {
                return;
            }
        }
    }
    // At a new address the node may be another product: ask again.
    device->m_productInformationReceived = false;
    device->m_productRequests = {};
    PutInSlot(std::move(device), Source);
    m_pendingRequests = true;
}

void tN2kDeviceList::HandleProductInformation(const tN2kMsg& N2kMsg, tInternalDevice& device)
{
    // The first product information received is kept until a claim clears the flag.
    if (device.m_productInformationReceived) {
        return;
    }
    tNMEA2000::tProductInformation received{};
    if (!ParseN2kPGN126996(N2kMsg, received.N2kVersion, received.ProductCode, ProductTextSize, received.ModelID,
                           ProductTextSize, received.SwCode, ProductTextSize, received.ModelVersion, ProductTextSize,
                           received.ModelSerialCode, received.CertificationLevel, received.LoadEquivalency)) {
        return;
    }
    // Fields sent as all ones get fixed values before the comparison and the store.
    if (received.N2kVersion == 0xffff) {
        received.N2kVersion = 2101;
    }
    if (received.CertificationLevel == 0xff) {
        received.CertificationLevel = 0;
    }
    if (received.LoadEquivalency == 0xff) {
        received.LoadEquivalency = 1;
    }
    if (!SameProductInformation(received, device.m_productInformation)) {
        device.m_productInformation = received;
    }
    device.m_productInformationReceived = true;
}

void tN2kDeviceList::HandleConfigurationInformation(const tN2kMsg& N2kMsg, tInternalDevice& device)
{
    // Read whole before anything is stored: a text that fails leaves the
    // record as it was, and the buffer is sized from the texts as read.
    char description1[ConfigurationTextSize];
    char description2[ConfigurationTextSize];
    char manufacturer[ConfigurationTextSize];
    size_t description1Size = sizeof description1;
    size_t description2Size = sizeof description2;
    size_t manufacturerSize = sizeof manufacturer;
    if (!ParseN2kPGN126998(N2kMsg, manufacturerSize, manufacturer, description1Size, description1, description2Size,
                           description2)) {
        return;
    }
    const size_t length1 = std::strlen(description1);
    const size_t length2 = std::strlen(description2);
    const size_t length3 = std::strlen(manufacturer);
    // "Bow", an empty text and "Acme" need 3+1+0+1+4+1 = 10 bytes, with description 2 at offset 4
    // and the manufacturer text at 5.
    const size_t needed = length1 + 1 + length2 + 1 + length3 + 1;
    // A buffer that is big enough is reused. It is replaced only when a longer set arrives, and if
    // allocation fails the old texts stay.
    if (needed > device.m_configurationSize) {
        std::unique_ptr<char[]> grown(new (std::nothrow) char[needed]);
        if (!grown) {
            return;
        }
        device.m_configuration = std::move(grown);
        device.m_configurationSize = needed;
    }
    char* buffer = device.m_configuration.get();
    std::memcpy(buffer, description1, length1 + 1);
    device.m_description2At = length1 + 1;
    std::memcpy(buffer + device.m_description2At, description2, length2 + 1);
    device.m_manufacturerAt = device.m_description2At + length2 + 1;
    std::memcpy(buffer + device.m_manufacturerAt, manufacturer, length3 + 1);
    device.m_configurationReceived = true;
}

void tN2kDeviceList::HandlePGNList(const tN2kMsg& N2kMsg, tInternalDevice& device)
{
    int index = 0;
    // The first byte selects the list: 0 for transmit, 1 for receive; any other value drops the
    // message.
    const int kind = N2kMsg.GetByte(index);
    if (kind != 0 && kind != 1) {
        return;
    }
    tInternalDevice::tPGNList& list = kind == 0 ? device.m_transmitPGNs : device.m_receivePGNs;
    const int dataLen = std::min(N2kMsg.DataLen, tN2kMsg::MaxDataLen);
    // Each PGN takes three bytes after the selector byte. 10 data bytes give 3 PGNs, and 223 give
    // 74, which is the cap.
    const int count = std::min((dataLen - 1) / 3, MaxPGNsInList);
    int written = 0;
    for (; written < count; ++written) {
        const int start = index;
        const uint32_t PGN = N2kMsg.Get3ByteUInt(index, 0);
        // A read that leaves index where it was ends the list early.
        if (index == start) {
            break;
        }
        list.PGNs[written] = PGN;
    }
    // PGNs has one spare entry, so the terminator fits even after 74 entries. A list received
    // again replaces the old one.
    list.PGNs[written] = 0;
    list.received = true;
}

void tN2kDeviceList::RunRequestStep(tInternalDevice& sender)
{
    // Cleared first; every path that leaves work behind sets it again. It stays false only when no
    // pass has a record waiting.
    m_pendingRequests = false;
    const uint32_t now = N2kMillis();

    // A broadcast claim request owed from a displacement goes before anything else, and this call
    // sends nothing more.
    if (m_globalClaimRequestDue) {
        m_globalClaimRequestDue = !RequestIsoAddressClaim(BroadcastAddress);
        m_pendingRequests = true;
        return;
    }
    // Next comes the sender itself: an unnamed sender gets its own claim request, up to 20, before
    // any information pass runs.
    if (sender.m_name == 0 && sender.m_claimRequests < MaxClaimRequests && !IsOwnAddress(sender.m_source)) {
        // A refused request counts nothing and is tried on a later message.
        if (RequestIsoAddressClaim(sender.m_source)) {
            ++sender.m_claimRequests;
        }
        m_pendingRequests = true;
        return;
    }

    struct tPass {
        bool (tN2kDeviceList::*request)(uint8_t);
        bool (*needs)(const tInternalDevice&);
        tInternalDevice::tRequests tInternalDevice::*requests;
        // Product information is due at 1000 ms, the others after it.
        uint32_t minimumAgeMs;
    };
    // Passes run in order: product information, then configuration, then PGN lists.
    static const tPass passes[] = {
        {&tN2kDeviceList::RequestProductInformation,
         [](const tInternalDevice& d) { return !d.m_productInformationReceived; }, &tInternalDevice::m_productRequests,
         RequestSpacingMs},
        {&tN2kDeviceList::RequestConfigurationInformation,
         [](const tInternalDevice& d) { return !d.m_configurationReceived; }, &tInternalDevice::m_configurationRequests,
         RequestSpacingMs + 1},
        {&tN2kDeviceList::RequestSupportedPGNList,
         [](const tInternalDevice& d) { return !d.m_transmitPGNs.received || !d.m_receivePGNs.received; },
         &tInternalDevice::m_pgnListRequests, RequestSpacingMs + 1},
    };
    for (const tPass& pass : passes) {
        bool waiting = false;
        for (int slot = 0; slot < m_slotsInUse; ++slot) {
            tInternalDevice* device = m_slots[slot].get();
            // A record at the stack's own address is a node that lost it:
            // asked once it claims another.
            if (!device || !pass.needs(*device) || IsOwnAddress(device->m_source)) {
                continue;
            }
            tInternalDevice::tRequests& requests = device->*pass.requests;
            // A record that has used its four tries no longer holds back later passes.
            if (requests.count >= MaxInformationRequests) {
                continue;
            }
            waiting = true;
            // In the 1000 ms product pass, a record created at 5000 is due from 6000. After a try
            // at 6000, the next try is due from 7000.
            const bool due = Age(now, device->m_createTime) >= pass.minimumAgeMs &&
                             (requests.count == 0 || Age(now, requests.time) >= pass.minimumAgeMs);
            if (!due) {
                continue;
            }
            // The first due record in address order gets this call's one request. A refused send
            // counts no try and leaves the record due.
            if ((this->*pass.request)(device->m_source)) {
                requests.time = now;
                ++requests.count;
            }
            m_pendingRequests = true;
            return;
        }
        // The later passes wait until no record waits in this one.
        if (waiting) {
            m_pendingRequests = true;
            return;
        }
    }
}
