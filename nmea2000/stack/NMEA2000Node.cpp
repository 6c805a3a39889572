// The node half of tNMEA2000: the local device, its NAME and address claim,
// commanded address, ISO requests, product and configuration information, the
// PGN lists, pending retries and the dispatch to the attached handlers.
#include "nmea2000/stack/N2kGroupFunction.h"
#include "nmea2000/stack/N2kGroupFunctionDefaultHandlers.h"
#include "nmea2000/stack/N2kNetworkMessages.h"
#include "nmea2000/stack/NMEA2000.h"

#include <algorithm>
#include <cstring>

namespace {
// A claim stays in progress for this long after StartAddressClaim. While it is open, the device
// answers no ISO request, and a claim carrying its own NAME bumps its instance instead of costing
// its address.
constexpr uint64_t AddressClaimPeriodMs = 250;
// The address a device holds when GetNextAddress has gone round the whole ring without success.
// GetN2kSource also returns it for an unknown device index.
constexpr uint8_t NMEA2000NodeNullAddress = 254;
constexpr uint8_t NMEA2000NodeBroadcastAddress = 255;
// Claimable addresses run from 0 to this value. The search in GetNextAddress wraps from here back
// to 0.
constexpr uint8_t MaxClaimableAddress = 251;
// Where a device that holds 254 starts looking again when the stack opens.
constexpr uint8_t RestartAddress = 14;
// The product texts hold at most this many characters. The arrays have one more byte for the
// terminator.
constexpr int NMEA2000NodeProductTextLength = 32;

// PGNs every local device sends and receives.
constexpr unsigned long TransmitMessages[] = {59392, 59904, 60928, 126208, 126464, 126996, 126998, 0};
// SendPGNList sends each standard list ahead of the device's extra list. IsTxPGN looks up the
// transmit list, and GetSequenceCounter counts its fast-packet PGNs.
constexpr unsigned long ReceiveMessages[] = {59392, 59904, 60928, 65240, 126208, 0};

// Every device reads this shared record through ProductInformation until SetProductInformation
// points it at the device's own copy.
const tNMEA2000::tProductInformation DefaultProductInformation = {
    2101, 666, "Autopilot node", "1.0", "1.0", "00000001", 0, 1,
};
// The constructor copies this into m_manufacturerInformation, so HasConfigurationInformation is
// true for a freshly made stack.
constexpr const char* DefaultManufacturerInformation = "Orvane Autopilot";

// NAME fields (ISO 11783 layout): shift and width mask.
struct tNMEA2000NodeNameField {
    // Bit position of the field's lowest bit in the 64-bit NAME.
    int shift;
    // Unshifted mask giving the field's width: 0x7ff is 11 bits.
    uint64_t mask;
};
constexpr tNMEA2000NodeNameField UniqueNumberField{0, 0x1fffff};
constexpr tNMEA2000NodeNameField ManufacturerCodeField{21, 0x7ff};
constexpr tNMEA2000NodeNameField DeviceInstanceLowerField{32, 0x07};
constexpr tNMEA2000NodeNameField DeviceInstanceUpperField{35, 0x1f};
// Overlaps the lower (3 bits at 32) and upper (5 bits at 35) instance fields as one byte, so one
// increment carries from lower into upper. Example: lower 7, upper 0 is byte 7; adding 1 gives 8,
// which is lower 0, upper 1.
constexpr tNMEA2000NodeNameField DeviceInstanceField{32, 0xff};
constexpr tNMEA2000NodeNameField DeviceFunctionField{40, 0xff};
constexpr tNMEA2000NodeNameField DeviceClassField{49, 0x7f};
constexpr tNMEA2000NodeNameField SystemInstanceField{56, 0x0f};
constexpr tNMEA2000NodeNameField IndustryGroupField{60, 0x07};
constexpr tNMEA2000NodeNameField ArbitraryAddressField{63, 0x01};

// Example: with ManufacturerCodeField this returns bits 21 to 31 of the NAME, shifted down to bit
// 0.
uint64_t GetNameField(uint64_t name, tNMEA2000NodeNameField field)
{
    return (name >> field.shift) & field.mask;
}

// Clears the field's bits, then ORs in the value cut to the field's width, leaving every other
// field alone. Example: a unique number of 0x300000 is stored as 0x100000.
void SetNameField(uint64_t& name, tNMEA2000NodeNameField field, uint64_t value)
{
    name = (name & ~(field.mask << field.shift)) | ((value & field.mask) << field.shift);
}

// Copies at most maxLength characters of text (null reads as "") and ends them.
void CopyText(char* target, const char* text, size_t maxLength)
{
    // The target must hold maxLength + 1 bytes. Example: "ABC" with maxLength 2 becomes "AB"
    // followed by a terminator.
    size_t length = 0;
    if (text) {
        while (length < maxLength && text[length] != 0) {
            ++length;
        }
        std::memcpy(target, text, length);
    }
    target[length] = 0;
}

void CopyTextOut(const char* text, char* buf, size_t size)
{
    // A buffer of `size` bytes receives at most size - 1 characters plus the terminator. Size 1
    // gives "", and a null buffer or size 0 writes nothing.
    if (buf && size > 0) {
        CopyText(buf, text, size - 1);
    }
}
}  // namespace

// Makes exactly one local device. m_openNextMoment starts at the construction time.
tNMEA2000::tNMEA2000() : m_openNextMoment(N2kMillis64()), m_devices(1)
{
    for (size_t i = 0; i < m_devices.size(); ++i) {
        tLocalDevice& device = m_devices[i];
        // Each device gets unique number index + 1, so devices made by this loop differ in NAME.
        // The other fields get fixed values, and the arbitrary-address bit is set.
        SetNameField(device.Name, UniqueNumberField, i + 1);
        SetNameField(device.Name, ManufacturerCodeField, 2046);
        SetNameField(device.Name, DeviceFunctionField, 130);
        SetNameField(device.Name, DeviceClassField, 25);
        SetNameField(device.Name, IndustryGroupField, 4);
        SetNameField(device.Name, ArbitraryAddressField, 1);
        // Both the pointer and the local copy start from the defaults. The getters therefore read
        // defaults until SetProductInformation repoints ProductInformation at
        // LocalProductInformation.
        device.ProductInformation = &DefaultProductInformation;
        device.LocalProductInformation = DefaultProductInformation;
    }
    CopyText(m_manufacturerInformation, DefaultManufacturerInformation, MaxInstallationDescriptionLength);
}

// The create time is the N2kMillis stamp at construction. The last message time stays 0 from its
// initializer.
tNMEA2000::tDevice::tDevice(uint64_t Name, unsigned char Source)
    : m_name(Name), m_source(Source), m_createTime(N2kMillis())
{
}

// ---- Identity and settings ----

bool tNMEA2000::IsValidDevice(int DeviceIndex) const
{
    // Negative indexes are invalid here, including the "own source" form that SendMsg accepts.
    return DeviceIndex >= 0 && DeviceIndex < GetDeviceCount();
}

bool tNMEA2000::IsNodeMode() const
{
    // Only these two modes claim addresses and schedule claims from the setters.
    return m_mode == N2kModeNode || m_mode == N2kModeListenAndNode;
}

// Takes effect at the next address claim, not immediately.
void tNMEA2000::SetMode(tN2kMode mode, unsigned char firstAddress)
{
    m_mode = mode;
    for (size_t i = 0; i < m_devices.size(); ++i) {
        tLocalDevice& device = m_devices[i];
        // Devices get consecutive addresses from firstAddress upward.
        device.N2kSource = static_cast<uint8_t>(firstAddress + i);
        // The last address to try is the one just before the start, so GetNextAddress covers the
        // ring once. Example: firstAddress 20 gives last 19, and firstAddress 0 gives last 251.
        device.LastAddressToTry =
            device.N2kSource == 0 ? MaxClaimableAddress : static_cast<uint8_t>(device.N2kSource - 1);
    }
}

// Unlike SetDeviceInformationInstances, this schedules no new claim. The changed NAME goes out
// with the next claim sent.
void tNMEA2000::SetDeviceInformation(unsigned long UniqueNumber, unsigned char DeviceFunction,
                                     unsigned char DeviceClass, uint16_t ManufacturerCode,
                                     unsigned char IndustryGroup, int DeviceIndex)
{
    if (!IsValidDevice(DeviceIndex)) {
        return;
    }
    uint64_t& name = m_devices[DeviceIndex].Name;
    if (UniqueNumber != 0xffffffffUL) {
        SetNameField(name, UniqueNumberField, UniqueNumber);
    }
    if (ManufacturerCode != 0xffff) {
        SetNameField(name, ManufacturerCodeField, ManufacturerCode);
    }
    if (DeviceFunction != 0xff) {
        SetNameField(name, DeviceFunctionField, DeviceFunction);
    }
    if (DeviceClass != 0xff) {
        SetNameField(name, DeviceClassField, DeviceClass);
    }
    if (IndustryGroup != 0xff) {
        SetNameField(name, IndustryGroupField, IndustryGroup);
        // Setting the industry group also sets the arbitrary-address bit.
        SetNameField(name, ArbitraryAddressField, 1);
    }
}

// Any value below 255 is stored, cut to its field's width. Example: a lower instance of 9 is
// stored as 1, since 9 & 7 is 1.
void tNMEA2000::SetDeviceInformationInstances(unsigned char DeviceInstanceLower, unsigned char DeviceInstanceUpper,
                                              unsigned char SystemInstance, int DeviceIndex)
{
    if (!IsValidDevice(DeviceIndex)) {
        return;
    }
    uint64_t& name = m_devices[DeviceIndex].Name;
    if (DeviceInstanceLower < 0xff) {
        SetNameField(name, DeviceInstanceLowerField, DeviceInstanceLower);
    }
    if (DeviceInstanceUpper < 0xff) {
        SetNameField(name, DeviceInstanceUpperField, DeviceInstanceUpper);
    }
    if (SystemInstance < 0xff) {
        SetNameField(name, SystemInstanceField, SystemInstance);
    }
    // Once open (state 3) in a node mode, a claim with the new NAME is scheduled 2 ms ahead. It
    // therefore goes out from SendPendingInformation rather than from inside this call.
    if (m_openState == 3 && IsNodeMode()) {
        SendIsoAddressClaim(NMEA2000NodeBroadcastAddress, DeviceIndex, 2);
    }
}

void tNMEA2000::SetProductInformation(const char* ModelSerialCode, uint16_t ProductCode, const char* ModelID,
                                      const char* SwCode, const char* ModelVersion, unsigned char LoadEquivalency,
                                      uint16_t N2kVersion, unsigned char CertificationLevel, int DeviceIndex)
{
    if (!IsValidDevice(DeviceIndex)) {
        return;
    }
    tLocalDevice& device = m_devices[DeviceIndex];
    tProductInformation& info = device.LocalProductInformation;
    // Keep values are replaced by defaults here rather than keeping the old field: N2kVersion
    // 0xffff becomes 2101, certification 0xff becomes 0, and load equivalency 0xff becomes 1. The
    // product code is taken as given.
    info.N2kVersion = N2kVersion == 0xffff ? 2101 : N2kVersion;
    info.ProductCode = ProductCode;
    // Texts are cut to 32 characters, and a null text becomes "".
    CopyText(info.ModelID, ModelID, NMEA2000NodeProductTextLength);
    CopyText(info.SwCode, SwCode, NMEA2000NodeProductTextLength);
    CopyText(info.ModelVersion, ModelVersion, NMEA2000NodeProductTextLength);
    CopyText(info.ModelSerialCode, ModelSerialCode, NMEA2000NodeProductTextLength);
    info.CertificationLevel = CertificationLevel == 0xff ? 0 : CertificationLevel;
    info.LoadEquivalency = LoadEquivalency == 0xff ? 1 : LoadEquivalency;
    device.ProductInformation = &info;
}

// Cut to 70 characters. A null text clears the description, which can make
// HasConfigurationInformation false.
void tNMEA2000::SetInstallationDescription1(const char* text)
{
    CopyText(m_installationDescription1, text, MaxInstallationDescriptionLength);
}

void tNMEA2000::SetInstallationDescription2(const char* text)
{
    CopyText(m_installationDescription2, text, MaxInstallationDescriptionLength);
}

void tNMEA2000::GetInstallationDescription1(char* buf, size_t size) const
{
    CopyTextOut(m_installationDescription1, buf, size);
}

void tNMEA2000::GetInstallationDescription2(char* buf, size_t size) const
{
    CopyTextOut(m_installationDescription2, buf, size);
}

void tNMEA2000::GetManufacturerInformation(char* buf, size_t size) const
{
    CopyTextOut(m_manufacturerInformation, buf, size);
}

// The list is kept by pointer and replaces any earlier one. The counters that follow must be
// rebuilt against the new list.
void tNMEA2000::ExtendTransmitMessages(const unsigned long* PGNs, int DeviceIndex)
{
    if (!IsValidDevice(DeviceIndex)) {
        return;
    }
    tLocalDevice& device = m_devices[DeviceIndex];
    device.TransmitMessages = PGNs;
    // Sized from the lists, so made again on the next fast-packet send.
    device.PendingTPMessages.reset();
    device.PendingTPMessagesCount = 0;
    // Count of PGNs before the 0 terminator; a null list counts 0.
    int count = 0;
    for (const unsigned long* pgn = PGNs; pgn && *pgn != 0; ++pgn) {
        ++count;
    }
    // One tLastSent per listed PGN, each starting with Time NoMoment. Entry i belongs to
    // TransmitMessages[i], and KeepLastSent and RecentLastSent match on that index. An empty list
    // leaves no array and a count of 0.
    device.LastSent = count > 0 ? std::make_unique<tLastSent[]>(count) : nullptr;
    device.LastSentCount = count;
}

void tNMEA2000::KeepLastSent(const tN2kMsg& N2kMsg, int DeviceIndex)
{
    if (!IsValidDevice(DeviceIndex)) {
        return;
    }
    tLocalDevice& device = m_devices[DeviceIndex];
    // Only PGNs in the device's extra list are kept; any other PGN leaves nothing. The first
    // matching entry takes the copy, stamped with the current time.
    for (int i = 0; i < device.LastSentCount; ++i) {
        if (device.TransmitMessages[i] == N2kMsg.PGN) {
            device.LastSent[i].Msg = N2kMsg;
            device.LastSent[i].Time = N2kMillis64();
            return;
        }
    }
}

const tN2kMsg* tNMEA2000::RecentLastSent(unsigned long PGN, int DeviceIndex) const
{
    if (!IsValidDevice(DeviceIndex)) {
        return nullptr;
    }
    const tLocalDevice& device = m_devices[DeviceIndex];
    for (int i = 0; i < device.LastSentCount; ++i) {
        const tLastSent& last = device.LastSent[i];
        // The NoMoment test is needed, not just tidy. Without it, now - NoMoment wraps to now + 1,
        // so an entry that was never sent would pass as recent during the first second.
        if (device.TransmitMessages[i] == PGN && last.Time != NoMoment &&
            N2kMillis64() - last.Time < LastSentAnswerMs) {
            return &last.Msg;
        }
    }
    return nullptr;
}

// Kept by pointer and replaces any earlier list. Nothing else depends on it here apart from
// SendPGNList.
void tNMEA2000::ExtendReceiveMessages(const unsigned long* PGNs, int DeviceIndex)
{
    if (IsValidDevice(DeviceIndex)) {
        m_devices[DeviceIndex].ReceiveMessages = PGNs;
    }
}

uint16_t tNMEA2000::GetN2kVersion(int DeviceIndex) const
{
    // All these getters read through ProductInformation, which points at either the defaults or
    // the device's own copy. An invalid index gives 0 or "".
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].ProductInformation->N2kVersion : 0;
}

uint16_t tNMEA2000::GetProductCode(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].ProductInformation->ProductCode : 0;
}

const char* tNMEA2000::GetModelID(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].ProductInformation->ModelID : "";
}

const char* tNMEA2000::GetSwCode(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].ProductInformation->SwCode : "";
}

const char* tNMEA2000::GetModelVersion(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].ProductInformation->ModelVersion : "";
}

const char* tNMEA2000::GetModelSerialCode(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].ProductInformation->ModelSerialCode : "";
}

unsigned char tNMEA2000::GetCertificationLevel(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].ProductInformation->CertificationLevel : 0;
}

unsigned char tNMEA2000::GetLoadEquivalency(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].ProductInformation->LoadEquivalency : 0;
}

unsigned char tNMEA2000::GetN2kSource(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].N2kSource : NMEA2000NodeNullAddress;
}

uint64_t tNMEA2000::GetDeviceName(int DeviceIndex) const
{
    return IsValidDevice(DeviceIndex) ? m_devices[DeviceIndex].Name : 0;
}

// ---- Fast-packet sequence numbers ----

uint8_t tNMEA2000::GetSequenceCounter(unsigned long PGN, int DeviceIndex)
{
    // Messages sent with their own source count on device 0's table.
    tLocalDevice& device = m_devices[DeviceIndex < 0 ? 0 : DeviceIndex];
    // The table is built on the first fast-packet send after the list changes. It has one entry
    // per fast-packet PGN in the standard and extra transmit lists, plus a last entry shared by
    // any PGN not given one. Example: 2 plus 3 fast-packet PGNs make 6 entries, and entry 5 is
    // shared.
    if (!device.PendingTPMessages) {
        int count = 1;  // the entry shared by PGNs beyond the table
        for (const unsigned long* pgn = TransmitMessages; *pgn != 0; ++pgn) {
            count += IsFastPacketPGN(*pgn) ? 1 : 0;
        }
        for (const unsigned long* pgn = device.TransmitMessages; pgn && *pgn != 0; ++pgn) {
            count += IsFastPacketPGN(*pgn) ? 1 : 0;
        }
        device.PendingTPMessages = std::make_unique<uint64_t[]>(count);
        device.PendingTPMessagesCount = count;
    }
    // The shared last entry is the fallback. Entries 0 to count-2 are handed out in order of first
    // send, and an entry whose PGN bits are 0 is free.
    int entry = device.PendingTPMessagesCount - 1;
    for (int i = 0; i < device.PendingTPMessagesCount - 1; ++i) {
        const unsigned long entryPGN = device.PendingTPMessages[i] & 0xffffff;
        if (entryPGN == 0) {
            device.PendingTPMessages[i] = PGN & 0xffffff;
        }
        if (entryPGN == 0 || entryPGN == PGN) {
            entry = i;
            break;
        }
    }
    uint64_t& value = device.PendingTPMessages[entry];
    // The 3-bit counter sits from bit 24. The current value is returned and the next one stored,
    // modulo 8: a counter of 7 returns 7 and stores 0.
    const uint8_t counter = static_cast<uint8_t>((value >> 24) & 7);
    value = (value & 0xffffff) | (static_cast<uint64_t>((counter + 1) & 7) << 24);
    return counter;
}

// ---- Address claim ----

bool tNMEA2000::IsAddressClaimInProgress(tLocalDevice& device)
{
    // NoMoment means no claim is open.
    if (device.AddressClaimEndTime == NoMoment) {
        return false;
    }
    // An expired window is reset to NoMoment here. This side effect is why the method takes a
    // non-const device.
    if (HasPassed(device.AddressClaimEndTime)) {
        device.AddressClaimEndTime = NoMoment;
        return false;
    }
    return true;
}

// Returns the first local device holding this address, or -1. Several devices may hold 254, and
// only the first is found.
int tNMEA2000::FindSourceDeviceIndex(unsigned char source) const
{
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].N2kSource == source) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool tNMEA2000::IsAddressUsedByOtherDevice(unsigned char address, int DeviceIndex) const
{
    // Only the other local devices are checked, not nodes elsewhere on the bus. Those are settled
    // by the claim that follows.
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (static_cast<int>(i) != DeviceIndex && m_devices[i].N2kSource == address) {
            return true;
        }
    }
    return false;
}

void tNMEA2000::StartAddressClaim(int DeviceIndex)
{
    // The window opens before the claim is sent. A claim heard in reply within 250 ms is then
    // judged as arriving during this claim.
    m_devices[DeviceIndex].AddressClaimEndTime = N2kMillis64() + AddressClaimPeriodMs;
    SendIsoAddressClaim(NMEA2000NodeBroadcastAddress, DeviceIndex);
}

void tNMEA2000::StartAddressClaims()
{
    // In non-node modes nothing is claimed, and addresses stay as SetMode or a commanded address
    // left them.
    if (!IsNodeMode()) {
        return;
    }
    for (int i = 0; i < GetDeviceCount(); ++i) {
        tLocalDevice& device = m_devices[i];
        // A device at 254 restarts its search at 14 with 13 as its last try, so it goes round the
        // ring once more. Every device sends a fresh claim, including one that already holds an
        // address.
        if (device.N2kSource == NMEA2000NodeNullAddress) {
            device.N2kSource = RestartAddress;
            device.LastAddressToTry = RestartAddress - 1;
        }
        StartAddressClaim(i);
    }
}

void tNMEA2000::GetNextAddress(int DeviceIndex)
{
    tLocalDevice& device = m_devices[DeviceIndex];
    // Each call moves on at least one address from the current one, skipping addresses other local
    // devices hold. Example: source 20 with last 19 tries 21 to 251, then 0 to 19. A call made
    // while holding 19 stops at once and leaves 254.
    uint8_t candidate = device.N2kSource;
    // Every claimable address once at most, so a last address to try outside
    // 0..251 cannot keep the search going.
    for (int tries = 0; tries <= MaxClaimableAddress; ++tries) {
        if (candidate == device.LastAddressToTry) {
            break;
        }
        candidate = candidate >= MaxClaimableAddress ? 0 : static_cast<uint8_t>(candidate + 1);
        if (!IsAddressUsedByOtherDevice(candidate, DeviceIndex)) {
            device.N2kSource = candidate;
            return;
        }
    }
    device.N2kSource = NMEA2000NodeNullAddress;
}

void tNMEA2000::HandleIsoAddressClaim(const tN2kMsg& N2kMsg)
{
    uint64_t otherName;
    if (!ParseN2kPGN60928(N2kMsg, otherName)) {
        return;
    }
    if (N2kMsg.Source >= NMEA2000NodeNullAddress) {
        return;
    }
    const int index = FindSourceDeviceIndex(N2kMsg.Source);
    if (index < 0) {
        return;
    }
    tLocalDevice& device = m_devices[index];
    // Evaluated first so an expired window is cleared before deciding. It matters only in the
    // equal-NAME case.
    const bool claimInProgress = IsAddressClaimInProgress(device);
    // The other NAME is higher, so this device keeps its address and repeats its claim to the bus.
    if (otherName > device.Name) {
        SendIsoAddressClaim(NMEA2000NodeBroadcastAddress, index);
        return;
    }
    // The same NAME heard during this device's own claim window means another node has the same
    // NAME. The instance is bumped and the claim restarted at the same address.
    if (otherName == device.Name && claimInProgress) {
        // Lower and upper instance count together and wrap within their byte;
        // the device function above them stays.
        SetNameField(device.Name, DeviceInstanceField, GetNameField(device.Name, DeviceInstanceField) + 1);
        StartAddressClaim(index);
        return;
    }
    // Otherwise this device lost (the other NAME is lower, or equal outside the window). It moves
    // on and claims again. If GetNextAddress leaves 254, the claim is sent from 254.
    device.AddressClaimEndTime = NoMoment;
    GetNextAddress(index);
    StartAddressClaim(index);
}

void tNMEA2000::HandleCommandedAddress(const tN2kMsg& N2kMsg)
{
    // Expects 9 bytes: the 8-byte NAME of the commanded device, then the new address. Requests
    // sent to 254 are ignored.
    if (N2kMsg.DataLen != 9 || N2kMsg.Destination == NMEA2000NodeNullAddress) {
        return;
    }
    int index = 0;
    const uint64_t name = N2kMsg.GetUInt64(index, 0);
    const int newAddress = N2kMsg.GetByte(index);
    if (newAddress < 0 || newAddress > MaxClaimableAddress) {
        return;
    }
    // A broadcast reaches every local device; otherwise only the device at the destination is
    // considered. The NAME must match, and a device already at the new address is left alone.
    for (int i = 0; i < GetDeviceCount(); ++i) {
        tLocalDevice& device = m_devices[i];
        if (N2kMsg.Destination != NMEA2000NodeBroadcastAddress && device.N2kSource != N2kMsg.Destination) {
            continue;
        }
        if (device.Name != name || device.N2kSource == newAddress) {
            continue;
        }
        device.N2kSource = static_cast<uint8_t>(newAddress);
        // As in SetMode, the last address to try is the one before the new address, so a later
        // search covers the ring once from there.
        device.LastAddressToTry = newAddress == 0 ? MaxClaimableAddress : static_cast<uint8_t>(newAddress - 1);
        // Outside node modes the address changes silently, with no claim.
        if (IsNodeMode()) {
            StartAddressClaim(i);
        }
    }
}

// ---- ISO requests and answers ----

void tNMEA2000::HandleIsoRequest(const tN2kMsg& N2kMsg)
{
    unsigned long requestedPGN;
    // Requests sent to 254 are ignored. A broadcast is answered by each local device; a directed
    // request only by the device at that address, if any.
    if (!ParseN2kPGN59904(N2kMsg, requestedPGN) || N2kMsg.Destination == NMEA2000NodeNullAddress) {
        return;
    }
    if (N2kMsg.Destination == NMEA2000NodeBroadcastAddress) {
        for (int i = 0; i < GetDeviceCount(); ++i) {
            RespondIsoRequest(N2kMsg, requestedPGN, i);
        }
        return;
    }
    const int index = FindSourceDeviceIndex(N2kMsg.Destination);
    if (index >= 0) {
        RespondIsoRequest(N2kMsg, requestedPGN, index);
    }
}

void tNMEA2000::RespondIsoRequest(const tN2kMsg& N2kMsg, unsigned long RequestedPGN, int DeviceIndex)
{
    // A device in its claim window answers nothing, not even a negative acknowledgement.
    if (IsAddressClaimInProgress(m_devices[DeviceIndex])) {
        return;
    }
    // A global request is answered to all, and never refused (ISO 11783-3):
    // a node that has nothing to give stays silent.
    const bool global = N2kMsg.Destination == NMEA2000NodeBroadcastAddress;
    const unsigned char answerTo = global ? NMEA2000NodeBroadcastAddress : N2kMsg.Source;
    switch (RequestedPGN) {
    case 126464:
        SendTxPGNList(answerTo, DeviceIndex);
        SendRxPGNList(answerTo, DeviceIndex);
        return;
    case 126996:
        SendProductInformation(DeviceIndex);
        return;
    case 126998:
        // A directed request is always answered. A global one is answered only when there is text,
        // because with none SendConfigurationInformation sends a negative acknowledgement, which a
        // global request must not get.
        if (!global || HasConfigurationInformation()) {
            SendConfigurationInformation(DeviceIndex);
        }
        return;
    case 60928:
        // Sent to the bus whatever the request's source.
        SendIsoAddressClaim(NMEA2000NodeBroadcastAddress, DeviceIndex);
        return;
    default:
        break;
    }
    // Not re-kept: a copy answered again must not look newer than it is.
    if (const tN2kMsg* last = RecentLastSent(RequestedPGN, DeviceIndex)) {
        SendMsgFrames(*last, DeviceIndex);
        return;
    }
    // An unknown PGN with no recent copy: a directed request gets a negative acknowledgement
    // naming the PGN, and a global one gets silence.
    if (!global) {
        SendIsoAcknowledgement(N2kMsg.Source, RequestedPGN, DeviceIndex);
    }
}

bool tNMEA2000::HasConfigurationInformation() const
{
    // True if any of the three texts is non-empty.
    return m_manufacturerInformation[0] != 0 || m_installationDescription1[0] != 0 ||
           m_installationDescription2[0] != 0;
}

bool tNMEA2000::SendIsoAcknowledgement(unsigned char Destination, unsigned long PGN, int DeviceIndex)
{
    tN2kMsg msg;
    // A negative acknowledgement naming the PGN, sent from the device's address to Destination.
    SetN2kPGN59392(msg, Destination, N2kIsoAckNegative, 0xff, PGN);
    return SendMsg(msg, DeviceIndex);
}

bool tNMEA2000::SendIsoAddressClaim(unsigned char Destination, int DeviceIndex, unsigned long delay)
{
    if (!IsValidDevice(DeviceIndex)) {
        return false;
    }
    tLocalDevice& device = m_devices[DeviceIndex];
    // With a delay nothing is sent. The moment is stored and the flag raised, and true is returned
    // before any send. SendPendingInformation sends the claim once the moment has passed.
    if (delay > 0) {
        device.PendingIsoAddressClaim = N2kMillis64() + delay;
        device.HasPendingInformation = true;
        return true;
    }
    tN2kMsg msg;
    SetN2kPGN60928(msg, Destination, device.Name);
    return SendMsg(msg, DeviceIndex);
}

bool tNMEA2000::SendProductInformation(int DeviceIndex)
{
    if (!IsValidDevice(DeviceIndex)) {
        return false;
    }
    tLocalDevice& device = m_devices[DeviceIndex];
    const tProductInformation& info = *device.ProductInformation;
    tN2kMsg msg;
    SetN2kPGN126996(msg, info.N2kVersion, info.ProductCode, info.ModelID, info.SwCode, info.ModelVersion,
                    info.ModelSerialCode, info.CertificationLevel, info.LoadEquivalency);
    if (SendMsg(msg, DeviceIndex)) {
        return true;
    }
    // Spread by address, so that nodes refused together do not retry together.
    device.PendingProductInformation = N2kMillis64() + device.N2kSource * 8 + 187;
    device.HasPendingInformation = true;
    return false;
}

bool tNMEA2000::SendConfigurationInformation(int DeviceIndex)
{
    if (!IsValidDevice(DeviceIndex)) {
        return false;
    }
    if (!HasConfigurationInformation()) {
        // With no text, a broadcast negative acknowledgement for 126998 goes out instead, and its
        // send result is returned.
        return SendIsoAcknowledgement(NMEA2000NodeBroadcastAddress, 126998, DeviceIndex);
    }
    tLocalDevice& device = m_devices[DeviceIndex];
    tN2kMsg msg;
    SetN2kPGN126998(msg, m_manufacturerInformation, m_installationDescription1, m_installationDescription2);
    if (SendMsg(msg, DeviceIndex)) {
        return true;
    }
    // Same scheme with step 10: source 20 retries after 387 ms.
    device.PendingConfigurationInformation = N2kMillis64() + device.N2kSource * 10 + 187;
    device.HasPendingInformation = true;
    return false;
}

bool tNMEA2000::SendPGNList(unsigned char Destination, bool transmitList, int DeviceIndex)
{
    if (!IsValidDevice(DeviceIndex)) {
        return false;
    }
    const tLocalDevice& device = m_devices[DeviceIndex];
    tN2kMsg msg;
    if (transmitList) {
        // The message carries the standard list followed by the device's extra list, if any.
        SetN2kPGN126464(msg, Destination, N2kPGNListTransmit, TransmitMessages, device.TransmitMessages);
    } else {
        SetN2kPGN126464(msg, Destination, N2kPGNListReceive, ReceiveMessages, device.ReceiveMessages);
    }
    return SendMsg(msg, DeviceIndex);
}

bool tNMEA2000::SendTxPGNList(unsigned char Destination, int DeviceIndex)
{
    return SendPGNList(Destination, true, DeviceIndex);
}

bool tNMEA2000::SendRxPGNList(unsigned char Destination, int DeviceIndex)
{
    return SendPGNList(Destination, false, DeviceIndex);
}

void tNMEA2000::UpdatePendingFlag(tLocalDevice& device)
{
    // The flag mirrors whether any of the three moments is set. It lets SendPendingInformation
    // skip idle devices cheaply.
    device.HasPendingInformation = device.PendingIsoAddressClaim != NoMoment ||
                                   device.PendingProductInformation != NoMoment ||
                                   device.PendingConfigurationInformation != NoMoment;
}

void tNMEA2000::SendPendingInformation()
{
    for (int i = 0; i < GetDeviceCount(); ++i) {
        tLocalDevice& device = m_devices[i];
        if (!device.HasPendingInformation) {
            continue;
        }
        // The claim's moment is cleared only after a successful send, so a refused claim is
        // retried on the next call.
        if (device.PendingIsoAddressClaim != NoMoment && HasPassed(device.PendingIsoAddressClaim)) {
            if (SendIsoAddressClaim(NMEA2000NodeBroadcastAddress, i)) {
                device.PendingIsoAddressClaim = NoMoment;
            }
        }
        // A failed send sets the moment again.
        if (device.PendingProductInformation != NoMoment && HasPassed(device.PendingProductInformation)) {
            device.PendingProductInformation = NoMoment;
            SendProductInformation(i);
        }
        if (device.PendingConfigurationInformation != NoMoment && HasPassed(device.PendingConfigurationInformation)) {
            device.PendingConfigurationInformation = NoMoment;
            SendConfigurationInformation(i);
        }
        // Recomputed after the sends, since a failed product or configuration send has set a new
        // moment.
        UpdatePendingFlag(device);
    }
}

// ---- System messages and dispatch ----

// ISO 11783-5: 255 is never a source, and a node at 254 (cannot claim) may
// send only its address claim or a request for claims. Anything else from
// them would be answered to an address no node holds.
bool tNMEA2000::IsFromPermittedSource(const tN2kMsg& N2kMsg)
{
    if (N2kMsg.Source == NMEA2000NodeBroadcastAddress) {
        return false;
    }
    // Any source other than 254 or 255 is accepted, and from 254 its address claim always is.
    if (N2kMsg.Source != NMEA2000NodeNullAddress || N2kMsg.PGN == 60928) {
        return true;
    }
    unsigned long requestedPGN = 0;
    // From 254, a request is accepted only when it asks for address claims. Example: a request
    // from 254 for 126996 is rejected, so it is never answered.
    return ParseN2kPGN59904(N2kMsg, requestedPGN) && requestedPGN == 60928;
}

void tNMEA2000::HandleSystemMessage(const tN2kMsg& N2kMsg)
{
    // Only these four PGNs are handled; any other message passes through untouched.
    switch (N2kMsg.PGN) {
    case 59904:
        HandleIsoRequest(N2kMsg);
        break;
    case 60928:
        HandleIsoAddressClaim(N2kMsg);
        break;
    case 65240:
        HandleCommandedAddress(N2kMsg);
        break;
    case 126208:
        HandleGroupFunction(N2kMsg);
        break;
    default:
        break;
    }
}

// ---- Group functions ----

bool tNMEA2000::IsTxPGN(unsigned long PGN, int DeviceIndex) const
{
    // PGN 0 never counts as transmitted, since it ends the lists. Either the standard or the
    // device's extra list suffices.
    return IsValidDevice(DeviceIndex) && PGN != 0 &&
           (IsInList(TransmitMessages, PGN) || IsInList(m_devices[DeviceIndex].TransmitMessages, PGN));
}

void tNMEA2000::RegisterGroupFunctionHandlers()
{
    // Opened again after the owner removed them, or with some added by the
    // owner: only the missing ones are made.
    bool present[5] = {};
    // Entry 4 stands for the generic handler (PGN 0). present[i] becomes true if any handler
    // already in the chain has that PGN.
    const unsigned long pgns[5] = {60928, 126464, 126996, 126998, 0};
    for (tN2kGroupFunctionHandler* handler = m_groupFunctionHandlers; handler; handler = handler->m_next) {
        for (int i = 0; i < 5; ++i) {
            present[i] = present[i] || handler->GetPGN() == pgns[i];
        }
    }
    if (!present[0]) {
        // The stack owns what it creates here. Each handler goes through AddGroupFunctionHandler,
        // so the PGN handlers end up ahead of the generic one.
        AddGroupFunctionHandler(new tN2kGroupFunctionHandlerForPGN60928(this));
    }
    if (!present[1]) {
        AddGroupFunctionHandler(new tN2kGroupFunctionHandlerForPGN126464(this));
    }
    if (!present[2]) {
        AddGroupFunctionHandler(new tN2kGroupFunctionHandlerForPGN126996(this));
    }
    if (!present[3]) {
        AddGroupFunctionHandler(new tN2kGroupFunctionHandlerForPGN126998(this));
    }
    if (!present[4]) {
        AddGroupFunctionHandler(new tN2kGroupFunctionHandler(this, 0));
    }
}

void tNMEA2000::AddGroupFunctionHandler(tN2kGroupFunctionHandler* handler)
{
    if (!handler) {
        return;
    }
    // Unlinking first means a handler added twice appears once, not in a looped chain.
    RemoveGroupFunctionHandler(handler);
    // The generic handlers stay last: a handler for one PGN goes before them.
    tN2kGroupFunctionHandler** link = &m_groupFunctionHandlers;
    // Stops at the first generic handler or the end. Example: chain 60928, G; adding 126996 gives
    // 60928, 126996, G, and a new generic G2 gives 60928, 126996, G2, G.
    while (*link && (*link)->GetPGN() != 0) {
        link = &(*link)->m_next;
    }
    handler->m_next = *link;
    *link = handler;
}

void tNMEA2000::RemoveGroupFunctionHandler(tN2kGroupFunctionHandler* handler)
{
    // A handler not in the chain is ignored. Nothing is deleted here: the removed handler is the
    // caller's again.
    for (tN2kGroupFunctionHandler** link = &m_groupFunctionHandlers; *link; link = &(*link)->m_next) {
        if (*link == handler) {
            *link = handler->m_next;
            handler->m_next = nullptr;
            return;
        }
    }
}

void tNMEA2000::RemoveGroupFunctionHandlers()
{
    // Each handler is unlinked before it is deleted, so the chain never points at freed memory.
    while (m_groupFunctionHandlers) {
        tN2kGroupFunctionHandler* handler = m_groupFunctionHandlers;
        RemoveGroupFunctionHandler(handler);
        delete handler;
    }
}

void tNMEA2000::HandleGroupFunction(const tN2kMsg& N2kMsg)
{
    tN2kGroupFunctionCode code;
    unsigned long PGN;
    // Requests sent to 254, or ones that fail to parse, are ignored.
    if (N2kMsg.Destination == NMEA2000NodeNullAddress || !tN2kGroupFunctionHandler::Parse(N2kMsg, code, PGN)) {
        return;
    }
    auto walk = [&](int DeviceIndex) {
        for (tN2kGroupFunctionHandler* handler = m_groupFunctionHandlers; handler; handler = handler->m_next) {
            // The first handler for the exact PGN ends the walk, whatever it returns. A generic
            // handler ends it only by returning true; otherwise the next generic handler is tried.
            if (handler->GetPGN() == PGN) {
                handler->Handle(N2kMsg, code, PGN, DeviceIndex);
                return;
            }
            if (handler->GetPGN() == 0 && handler->Handle(N2kMsg, code, PGN, DeviceIndex)) {
                return;
            }
        }
    };
    // A broadcast runs the chain once per local device; a directed request runs it only for the
    // device at that address.
    if (N2kMsg.Destination == NMEA2000NodeBroadcastAddress) {
        for (int i = 0; i < GetDeviceCount(); ++i) {
            walk(i);
        }
        return;
    }
    const int index = FindSourceDeviceIndex(N2kMsg.Destination);
    if (index >= 0) {
        walk(index);
    }
}

void tNMEA2000::AttachMsgHandler(tMsgHandler* handler)
{
    if (!handler) {
        return;
    }
    // Detaching first, even from this same stack, keeps a handler attached twice from being linked
    // twice.
    if (handler->m_stack) {
        handler->m_stack->DetachMsgHandler(handler);
    }
    // Sorted by PGN; a handler goes behind those of its own PGN.
    tMsgHandler** link = &m_msgHandlers;
    // Ascending by PGN, with a new handler placed after those of equal PGN, so attach order holds
    // among equals. Example: 0, 127250, 129025 plus a new 127250 gives 0, 127250, 127250 (new),
    // 129025.
    while (*link && (*link)->m_pgn <= handler->m_pgn) {
        link = &(*link)->m_next;
    }
    handler->m_next = *link;
    *link = handler;
    handler->m_stack = this;
}

void tNMEA2000::DetachMsgHandler(tMsgHandler* handler)
{
    for (tMsgHandler** link = &m_msgHandlers; *link; link = &(*link)->m_next) {
        if (*link == handler) {
            *link = handler->m_next;
            // Both the link and the stack pointer are cleared, so the handler no longer counts as
            // attached. A handler not in the list is left as it is.
            handler->m_next = nullptr;
            handler->m_stack = nullptr;
            return;
        }
    }
}

void tNMEA2000::RunMessageHandlers(const tN2kMsg& N2kMsg)
{
    tMsgHandler* handler = m_msgHandlers;
    while (handler) {
        // Taken first: the handler may detach itself.
        tMsgHandler* next = handler->m_next;
        // PGN-0 handlers sort first, so they see every message before the specific handlers of its
        // PGN.
        if (handler->m_pgn == 0 || handler->m_pgn == N2kMsg.PGN) {
            handler->HandleMsg(N2kMsg);
        } else if (handler->m_pgn > N2kMsg.PGN) {
            break;
        }
        handler = next;
    }
}
