/*
 * Builds and reads the network-management messages in a tN2kMsg, and keeps no state between calls.
 * Each Set function resets the message through Start, which sets the PGN, the time stamp, priority
 * 6 and the destination, and then appends the fields in wire order with the tN2kMsg adders. Each
 * Parse function checks the PGN first and then reads from index 0 with the tN2kMsg readers, which
 * return their defaults instead of reading past DataLen. A Set function and its Parse function
 * must therefore keep the same field order. Three helpers hold the shared pieces: the 3-byte PGN
 * field, the message start and the 71-character cut of configuration texts.
 */
#include "nmea2000/stack/N2kNetworkMessages.h"

#include <cstring>
#include <initializer_list>

namespace {
// Four texts of 32 bytes, plus 2 + 2 + 1 + 1 fixed bytes, give the 134 bytes of PGN 126996.
constexpr int N2kNetworkMessagesProductTextLength = 32;
constexpr size_t ConfigurationTextLength = 71;
// The list kind byte plus 74 PGNs of 3 bytes each is 1 + 222 = 223, the largest data length a
// message can hold.
constexpr int MaxPGNsInList = 74;

// Writes the low byte first and drops bits above 23. For example, 126996 = 0x01F014 goes out as
// 0x14, 0xF0, 0x01.
void AddPGN(tN2kMsg& N2kMsg, unsigned long PGN)
{
    N2kMsg.AddByte(static_cast<unsigned char>(PGN));
    N2kMsg.AddByte(static_cast<unsigned char>(PGN >> 8));
    N2kMsg.AddByte(static_cast<unsigned char>(PGN >> 16));
}

// SetPGN clears the data, so the adders that follow start at byte 0. Source is not set here: it
// stays as the message had it, and SendMsgFrames replaces it when a device index is given.
void Start(tN2kMsg& N2kMsg, unsigned long PGN, unsigned char Destination)
{
    N2kMsg.SetPGN(PGN);
    N2kMsg.Priority = 6;
    N2kMsg.Destination = Destination;
}

void AddConfigurationText(tN2kMsg& N2kMsg, const char* text, bool UsePgm)
{
    // The buffer is zero-filled and one byte longer than the cut. When strncpy stops at 71
    // characters without a terminator, the last zero still ends the text. A null text gives an
    // empty field.
    char cut[ConfigurationTextLength + 1] = {};
    if (text) {
        std::strncpy(cut, text, ConfigurationTextLength);
    }
    N2kMsg.AddVarStr(cut, UsePgm);
}
}  // namespace

void SetN2kPGN59392(tN2kMsg& N2kMsg, unsigned char Destination, tN2kIsoAckControl Control,
                    unsigned char GroupFunction, unsigned long PGN)
{
    // Eight bytes on the wire: control, group function, three 0xFF bytes and the 3-byte PGN.
    Start(N2kMsg, 59392, Destination);
    N2kMsg.AddByte(Control);
    N2kMsg.AddByte(GroupFunction);
    N2kMsg.AddByte(0xff);
    N2kMsg.AddByte(0xff);
    N2kMsg.AddByte(0xff);
    AddPGN(N2kMsg, PGN);
}

void SetN2kPGN59904(tN2kMsg& N2kMsg, unsigned char Destination, unsigned long RequestedPGN)
{
    Start(N2kMsg, 59904, Destination);
    AddPGN(N2kMsg, RequestedPGN);
}

bool ParseN2kPGN59904(const tN2kMsg& N2kMsg, unsigned long& RequestedPGN)
{
    if (N2kMsg.PGN != 59904) {
        return false;
    }
    // RequestedPGN is left untouched for another PGN. For a 59904 message of 2 bytes or of more
    // than 8 bytes, it becomes 0 and the call still returns true.
    RequestedPGN = 0;
    if (N2kMsg.DataLen >= 3 && N2kMsg.DataLen <= 8) {
        int index = 0;
        RequestedPGN = N2kMsg.Get3ByteUInt(index, 0);
    }
    return true;
}

void SetN2kPGN60928(tN2kMsg& N2kMsg, unsigned char Destination, uint64_t Name)
{
    Start(N2kMsg, 60928, Destination);
    N2kMsg.AddUInt64(Name);
}

bool ParseN2kPGN60928(const tN2kMsg& N2kMsg, uint64_t& Name)
{
    // GetUInt64 would return the default 0 on a short message. This check makes such a message
    // fail instead of yielding NAME 0.
    if (N2kMsg.PGN != 60928 || N2kMsg.DataLen < 8) {
        return false;
    }
    int index = 0;
    Name = N2kMsg.GetUInt64(index, 0);
    return true;
}

void SetN2kPGN126464(tN2kMsg& N2kMsg, unsigned char Destination, tN2kPGNList ListKind,
                     const unsigned long* StandardPGNs, const unsigned long* ExtraPGNs)
{
    Start(N2kMsg, 126464, Destination);
    N2kMsg.AddByte(ListKind);
    int written = 0;
    // Both lists share the one count. For example, with 70 standard PGNs only 4 of the extra list
    // are written. A null list is skipped, and a 0 entry ends its list.
    for (const unsigned long* list : {StandardPGNs, ExtraPGNs}) {
        for (; list && *list != 0 && written < MaxPGNsInList; ++list, ++written) {
            AddPGN(N2kMsg, *list);
        }
    }
}

void SetN2kPGN126996(tN2kMsg& N2kMsg, uint16_t N2kVersion, uint16_t ProductCode, const char* ModelID,
                     const char* SwCode, const char* ModelVersion, const char* ModelSerialCode,
                     unsigned char CertificationLevel, unsigned char LoadEquivalency)
{
    Start(N2kMsg, 126996, 0xff);
    N2kMsg.Add2ByteUInt(N2kVersion);
    N2kMsg.Add2ByteUInt(ProductCode);
    N2kMsg.AddStr(ModelID ? ModelID : "", N2kNetworkMessagesProductTextLength);
    N2kMsg.AddStr(SwCode ? SwCode : "", N2kNetworkMessagesProductTextLength);
    N2kMsg.AddStr(ModelVersion ? ModelVersion : "", N2kNetworkMessagesProductTextLength);
    N2kMsg.AddStr(ModelSerialCode ? ModelSerialCode : "", N2kNetworkMessagesProductTextLength);
    N2kMsg.AddByte(CertificationLevel);
    N2kMsg.AddByte(LoadEquivalency);
}

bool ParseN2kPGN126996(const tN2kMsg& N2kMsg, uint16_t& N2kVersion, uint16_t& ProductCode, size_t ModelIDSize,
                       char* ModelID, size_t SwCodeSize, char* SwCode, size_t ModelVersionSize,
                       char* ModelVersion, size_t ModelSerialCodeSize, char* ModelSerialCode,
                       unsigned char& CertificationLevel, unsigned char& LoadEquivalency)
{
    if (N2kMsg.PGN != 126996) {
        return false;
    }
    // Senders pad the texts with 0xFF (as AddStr does) or with zeros.
    int index = 0;
    // On a message shorter than 4 bytes these take the 0xFFFF default, and the DataLen check below
    // makes the call return false.
    N2kVersion = N2kMsg.Get2ByteUInt(index, 0xffff);
    ProductCode = N2kMsg.Get2ByteUInt(index, 0xffff);
    bool ok = N2kMsg.DataLen >= 4;
    // The call is placed before "&& ok" so that every GetStr runs even after a failure. Each
    // GetStr still consumes its 32 bytes, and the outputs are filled as far as the data reaches.
    ok = N2kMsg.GetStr(ModelIDSize, ModelID, N2kNetworkMessagesProductTextLength, 0xff, index) && ok;
    ok = N2kMsg.GetStr(SwCodeSize, SwCode, N2kNetworkMessagesProductTextLength, 0xff, index) && ok;
    ok = N2kMsg.GetStr(ModelVersionSize, ModelVersion, N2kNetworkMessagesProductTextLength, 0xff, index) && ok;
    ok = N2kMsg.GetStr(ModelSerialCodeSize, ModelSerialCode, N2kNetworkMessagesProductTextLength, 0xff, index) && ok;
    // GetByte gives -1 past the data. The cast then stores 0xFF, but the -1 makes the return value
    // false.
    const int certificationLevel = N2kMsg.GetByte(index);
    const int loadEquivalency = N2kMsg.GetByte(index);
    CertificationLevel = static_cast<unsigned char>(certificationLevel);
    LoadEquivalency = static_cast<unsigned char>(loadEquivalency);
    return ok && certificationLevel >= 0 && loadEquivalency >= 0;
}

void SetN2kPGN126998(tN2kMsg& N2kMsg, const char* ManufacturerInformation, const char* InstallationDescription1,
                     const char* InstallationDescription2, bool UsePgm)
{
    Start(N2kMsg, 126998, 0xff);
    // The wire order is description 1, description 2, manufacturer information, which is not the
    // parameter order. The parser reads in the same wire order.
    AddConfigurationText(N2kMsg, InstallationDescription1, UsePgm);
    AddConfigurationText(N2kMsg, InstallationDescription2, UsePgm);
    AddConfigurationText(N2kMsg, ManufacturerInformation, UsePgm);
}

bool ParseN2kPGN126998(const tN2kMsg& N2kMsg, size_t& ManufacturerInformationSize, char* ManufacturerInformation,
                       size_t& InstallationDescription1Size, char* InstallationDescription1,
                       size_t& InstallationDescription2Size, char* InstallationDescription2)
{
    if (N2kMsg.PGN != 126998) {
        return false;
    }
    int index = 0;
    // "&&" stops at the first text that fails to read. The size of a later text then keeps its
    // buffer size as passed in.
    return N2kMsg.GetVarStr(InstallationDescription1Size, InstallationDescription1, index) &&
           N2kMsg.GetVarStr(InstallationDescription2Size, InstallationDescription2, index) &&
           N2kMsg.GetVarStr(ManufacturerInformationSize, ManufacturerInformation, index);
}
