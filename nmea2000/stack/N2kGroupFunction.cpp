/*
 * Handles group function messages (PGN 126208) aimed at one PGN, or at every PGN when constructed
 * with 0. Handle checks the target PGN, reads the fixed fields of the function code's form and
 * passes them to a per-code handler. The handlers here answer requests, commands, reads and writes
 * with refusing acknowledgements and accept acknowledgements silently; a derived handler can
 * replace them. The static Set, Add, Change and SendAcknowledge helpers build an acknowledgement:
 * the function code, the target PGN, a byte holding two error nibbles, a pair count, then one
 * nibble per parameter. The handler keeps the stack it was given and removes itself from it on
 * destruction.
 */
#include "nmea2000/stack/N2kGroupFunction.h"

namespace {
constexpr unsigned long GroupFunctionPGN = 126208;
constexpr unsigned char N2kGroupFunctionBroadcastAddress = 0xff;
}  // namespace

tN2kGroupFunctionHandler::tN2kGroupFunctionHandler(tNMEA2000* stack, unsigned long PGN)
    : m_pgn(PGN), m_proprietary(tNMEA2000::IsProprietaryMessage(PGN)), m_stack(stack)
{
}

tN2kGroupFunctionHandler::~tN2kGroupFunctionHandler()
{
    // With no stack there is nothing to remove the handler from.
    if (m_stack) {
        m_stack->RemoveGroupFunctionHandler(this);
    }
}

unsigned long tN2kGroupFunctionHandler::GroupFunctionPGNOf(const tN2kMsg& N2kMsg)
{
    // The target PGN sits in bytes 1 to 3, after the function code; nothing here checks the
    // length.
    int index = 1;
    return N2kMsg.Get3ByteUInt(index, 0);
}

bool tN2kGroupFunctionHandler::IsTxPGN(unsigned long PGN, int DeviceIndex) const
{
    // Without a stack every PGN counts as not transmitted, so the default answers report it as not
    // supported.
    return m_stack && m_stack->IsTxPGN(PGN, DeviceIndex);
}

// ---- Parsing ----

bool tN2kGroupFunctionHandler::Parse(const tN2kMsg& N2kMsg, tN2kGroupFunctionCode& GroupFunctionCode,
                                     unsigned long& PGN)
{
    // Needs four bytes: the function code and the three-byte target PGN.
    if (N2kMsg.PGN != GroupFunctionPGN || N2kMsg.DataLen < 4) {
        return false;
    }
    int index = 0;
    GroupFunctionCode = static_cast<tN2kGroupFunctionCode>(N2kMsg.GetByte(index));
    PGN = N2kMsg.Get3ByteUInt(index);
    return true;
}

bool tN2kGroupFunctionHandler::ParseRequestParams(const tN2kMsg& N2kMsg, uint32_t& TransmissionInterval,
                                                  uint16_t& TransmissionIntervalOffset,
                                                  uint8_t& NumberOfParameterPairs)
{
    // Fixed fields start at byte 4: a 4-byte interval, a 2-byte offset, then the pair count.
    if (N2kMsg.DataLen < StartParseRequestPairParameters()) {
        return false;
    }
    int index = 4;
    TransmissionInterval = N2kMsg.Get4ByteUInt(index);
    TransmissionIntervalOffset = N2kMsg.Get2ByteUInt(index);
    NumberOfParameterPairs = static_cast<uint8_t>(N2kMsg.GetByte(index));
    return true;
}

bool tN2kGroupFunctionHandler::ParseCommandParams(const tN2kMsg& N2kMsg, uint8_t& PrioritySetting,
                                                  uint8_t& NumberOfParameterPairs)
{
    // Reads the priority byte, then the pair count.
    if (N2kMsg.DataLen < StartParseCommandPairParameters()) {
        return false;
    }
    int index = 4;
    PrioritySetting = static_cast<uint8_t>(N2kMsg.GetByte(index));
    NumberOfParameterPairs = static_cast<uint8_t>(N2kMsg.GetByte(index));
    return true;
}

bool tN2kGroupFunctionHandler::ParseAcknowledgeParams(
    const tN2kMsg& N2kMsg, tN2kGroupFunctionPGNErrorCode& PGNErrorCode,
    tN2kGroupFunctionTransmissionOrPriorityErrorCode& TransmissionOrPriorityErrorCode, uint8_t& NumberOfParameterPairs)
{
    // Needs bytes 4 and 5: the error code byte and the pair count.
    if (N2kMsg.DataLen < 6) {
        return false;
    }
    int index = 4;
    const int codes = N2kMsg.GetByte(index);
    // The low nibble is the PGN error and the high nibble the transmission or priority error, so
    // 0x21 gives PGN code 1 and the other code 2.
    PGNErrorCode = static_cast<tN2kGroupFunctionPGNErrorCode>(codes & 0x0f);
    TransmissionOrPriorityErrorCode = static_cast<tN2kGroupFunctionTransmissionOrPriorityErrorCode>(codes >> 4);
    NumberOfParameterPairs = static_cast<uint8_t>(N2kMsg.GetByte(index));
    return true;
}

bool tN2kGroupFunctionHandler::ParseReadOrWriteParams(const tN2kMsg& N2kMsg, bool Proprietary,
                                                      uint16_t& ManufacturerCode, uint8_t& IndustryGroup,
                                                      uint8_t& UniqueID, uint8_t& NumberOfSelectionPairs,
                                                      uint8_t& NumberOfParameterPairs)
{
    if (N2kMsg.DataLen < StartParseReadOrWriteParameters(Proprietary)) {
        return false;
    }
    int index = 4;
    ManufacturerCode = 0xffff;
    IndustryGroup = 0xff;
    // Only a proprietary PGN carries the 2-byte manufacturer field; otherwise both values stay all
    // ones.
    if (Proprietary) {
        const uint16_t value = N2kMsg.Get2ByteUInt(index);
        // The low 11 bits are the manufacturer and the top 3 bits the industry group, so 0x9A0B
        // gives 523 and 4.
        ManufacturerCode = value & 0x7ff;
        IndustryGroup = static_cast<uint8_t>((value >> 13) & 0x07);
    }
    UniqueID = static_cast<uint8_t>(N2kMsg.GetByte(index));
    NumberOfSelectionPairs = static_cast<uint8_t>(N2kMsg.GetByte(index));
    NumberOfParameterPairs = static_cast<uint8_t>(N2kMsg.GetByte(index));
    return true;
}

// ---- Acknowledgement ----

void tN2kGroupFunctionHandler::SetStartAcknowledge(
    tN2kMsg& N2kMsg, unsigned char Destination, unsigned long PGN, tN2kGroupFunctionPGNErrorCode PGNErrorCode,
    tN2kGroupFunctionTransmissionOrPriorityErrorCode TransmissionOrPriorityErrorCode, uint8_t NumberOfParameters)
{
    N2kMsg.SetPGN(GroupFunctionPGN);
    // Sets priority 3, then writes the target PGN lowest byte first.
    N2kMsg.Priority = 3;
    N2kMsg.Destination = Destination;
    N2kMsg.AddByte(N2kgfc_Acknowledge);
    N2kMsg.AddByte(static_cast<unsigned char>(PGN));
    N2kMsg.AddByte(static_cast<unsigned char>(PGN >> 8));
    N2kMsg.AddByte(static_cast<unsigned char>(PGN >> 16));
    N2kMsg.AddByte(static_cast<unsigned char>((PGNErrorCode & 0x0f) | ((TransmissionOrPriorityErrorCode & 0x0f) << 4)));
    N2kMsg.AddByte(NumberOfParameters);
}

void tN2kGroupFunctionHandler::AddAcknowledgeParameter(tN2kMsg& N2kMsg, uint8_t ParameterIndex,
                                                       tN2kGroupFunctionParameterErrorCode ErrorCode)
{
    // Two parameter codes share one byte. An even index opens a byte with the code in the low
    // nibble and 0xF above it; the next odd index overwrites that high nibble. Codes 2 then 3 give
    // 0xF2, then 0x32; an odd count leaves the final 0xF in place.
    if ((ParameterIndex & 1) == 0) {
        N2kMsg.AddByte(static_cast<unsigned char>(0xf0 | (ErrorCode & 0x0f)));
        return;
    }
    // An odd index with no byte to complete, or a length beyond the buffer, writes nothing.
    if (N2kMsg.DataLen < 1 || N2kMsg.DataLen > tN2kMsg::MaxDataLen) {
        return;
    }
    int index = N2kMsg.DataLen - 1;
    const unsigned char last = N2kMsg.Data[index];
    N2kMsg.SetByte(static_cast<unsigned char>((last & 0x0f) | ((ErrorCode & 0x0f) << 4)), index);
}

void tN2kGroupFunctionHandler::ChangePNGErrorCode(tN2kMsg& N2kMsg, tN2kGroupFunctionPGNErrorCode PGNErrorCode)
{
    // Byte 4 holds both error codes, and the other nibble is kept. A message shorter than 5 bytes
    // has no acknowledgement header, so nothing changes.
    if (N2kMsg.DataLen < 5) {
        return;
    }
    int index = 4;
    N2kMsg.SetByte(static_cast<unsigned char>((N2kMsg.Data[4] & 0xf0) | (PGNErrorCode & 0x0f)), index);
}

void tN2kGroupFunctionHandler::ChangeTransmissionOrPriorityErrorCode(
    tN2kMsg& N2kMsg, tN2kGroupFunctionTransmissionOrPriorityErrorCode TransmissionOrPriorityErrorCode)
{
    if (N2kMsg.DataLen < 5) {
        return;
    }
    int index = 4;
    N2kMsg.SetByte(static_cast<unsigned char>((N2kMsg.Data[4] & 0x0f) | ((TransmissionOrPriorityErrorCode & 0x0f) << 4)),
                   index);
}

bool tN2kGroupFunctionHandler::SendAcknowledge(
    tNMEA2000* stack, unsigned char Destination, int DeviceIndex, unsigned long PGN,
    tN2kGroupFunctionPGNErrorCode PGNErrorCode,
    tN2kGroupFunctionTransmissionOrPriorityErrorCode TransmissionOrPriorityErrorCode, uint8_t NumberOfParameterPairs,
    tN2kGroupFunctionParameterErrorCode ParameterErrorCode)
{
    if (!stack) {
        return false;
    }
    tN2kMsg msg;
    SetStartAcknowledge(msg, Destination, PGN, PGNErrorCode, TransmissionOrPriorityErrorCode, NumberOfParameterPairs);
    // Every parameter pair gets the same error code.
    for (int i = 0; i < NumberOfParameterPairs; ++i) {
        AddAcknowledgeParameter(msg, static_cast<uint8_t>(i), ParameterErrorCode);
    }
    // Returns false when there is no stack; otherwise returns whatever SendMsg reports.
    return stack->SendMsg(msg, DeviceIndex);
}

// ---- Dispatch by function code ----

bool tN2kGroupFunctionHandler::Handle(const tN2kMsg& N2kMsg, tN2kGroupFunctionCode GroupFunctionCode,
                                      unsigned long PGN, int DeviceIndex)
{
    // A handler bound to a PGN declines other PGNs with false; a handler with PGN 0 takes all of
    // them.
    if (m_pgn != 0 && m_pgn != PGN) {
        return false;
    }
    const bool broadcast = N2kMsg.Destination == N2kGroupFunctionBroadcastAddress;
    // A message too short for its fixed fields is taken without an answer.
    switch (GroupFunctionCode) {
    case N2kgfc_Request: {
        uint32_t interval;
        uint16_t offset;
        uint8_t pairs;
        if (ParseRequestParams(N2kMsg, interval, offset, pairs)) {
            HandleRequest(N2kMsg, interval, offset, pairs, DeviceIndex);
        }
        return true;
    }
    case N2kgfc_Command: {
        uint8_t prioritySetting;
        uint8_t pairs;
        // Commands sent to everyone are taken but neither parsed nor answered.
        if (!broadcast && ParseCommandParams(N2kMsg, prioritySetting, pairs)) {
            HandleCommand(N2kMsg, prioritySetting, pairs, DeviceIndex);
        }
        return true;
    }
    case N2kgfc_Acknowledge: {
        tN2kGroupFunctionPGNErrorCode pgnError;
        tN2kGroupFunctionTransmissionOrPriorityErrorCode tpError;
        uint8_t pairs;
        if (ParseAcknowledgeParams(N2kMsg, pgnError, tpError, pairs)) {
            HandleAcknowledge(N2kMsg, pgnError, tpError, pairs, DeviceIndex);
        }
        return true;
    }
    case N2kgfc_ReadFields:
    case N2kgfc_WriteFields: {
        uint16_t manufacturerCode;
        uint8_t industryGroup;
        uint8_t uniqueID;
        uint8_t selectionPairs;
        uint8_t parameterPairs;
        // The read/write layout follows the target PGN, not the handler's own m_proprietary.
        const bool proprietary = tNMEA2000::IsProprietaryMessage(PGN);
        if (broadcast || !ParseReadOrWriteParams(N2kMsg, proprietary, manufacturerCode, industryGroup, uniqueID,
                                                 selectionPairs, parameterPairs)) {
            return true;
        }
        if (GroupFunctionCode == N2kgfc_ReadFields) {
            HandleReadFields(N2kMsg, manufacturerCode, industryGroup, uniqueID, selectionPairs, parameterPairs,
                             DeviceIndex);
        } else {
            HandleWriteFields(N2kMsg, manufacturerCode, industryGroup, uniqueID, selectionPairs, parameterPairs,
                              DeviceIndex);
        }
        return true;
    }
    // Replies are accepted but not passed to the reply handlers.
    case N2kgfc_ReadFieldsReply:
    case N2kgfc_WriteFieldsReply:
        return true;
    // Unknown function codes return false.
    default:
        return false;
    }
}

// ---- Defaults (the generic handler, and operations a PGN's handler keeps) ----

tN2kGroupFunctionTransmissionOrPriorityErrorCode
tN2kGroupFunctionHandler::GetRequestGroupFunctionTransmissionOrPriorityErrorCode(uint32_t TransmissionInterval,
                                                                                 uint16_t TransmissionIntervalOffset)
{
    // Interval values 0, 0xFFFFFFFE and 0xFFFFFFFF are grouped as no change. Any other interval,
    // or an offset from 1 to 0xFFFE, is refused. An interval of 1000 gives not supported;
    // 0xFFFFFFFF with offset 0xFFFF gives Acknowledge.
    const bool noChange =
        TransmissionInterval == 0 || TransmissionInterval == 0xfffffffe || TransmissionInterval == 0xffffffff;
    if (!noChange || (TransmissionIntervalOffset >= 1 && TransmissionIntervalOffset <= 0xfffe)) {
        return N2kgfTPec_TransmitIntervalOrPriorityNotSupported;
    }
    return N2kgfTPec_Acknowledge;
}

bool tN2kGroupFunctionHandler::HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval,
                                             uint16_t TransmissionIntervalOffset, uint8_t NumberOfParameterPairs,
                                             int DeviceIndex)
{
    // A request sent to everyone gets no answer.
    if (N2kMsg.Destination == N2kGroupFunctionBroadcastAddress) {
        return true;
    }
    const unsigned long PGN = GroupFunctionPGNOf(N2kMsg);
    tN2kGroupFunctionPGNErrorCode pgnError = N2kgfPGNec_PGNNotSupported;
    tN2kGroupFunctionTransmissionOrPriorityErrorCode tpError = N2kgfTPec_Acknowledge;
    // A PGN that is not transmitted gives PGN not supported. A transmitted PGN with a refused
    // interval or offset gives a PGN acknowledge with the interval error. Otherwise the PGN is
    // reported as temporarily not available.
    if (IsTxPGN(PGN, DeviceIndex)) {
        if (GetRequestGroupFunctionTransmissionOrPriorityErrorCode(TransmissionInterval, TransmissionIntervalOffset) !=
            N2kgfTPec_Acknowledge) {
            pgnError = N2kgfPGNec_Acknowledge;
            tpError = N2kgfTPec_TransmitIntervalOrPriorityNotSupported;
        } else {
            pgnError = N2kgfPGNec_PGNTemporarilyNotAvailable;
        }
    }
    SendAcknowledge(m_stack, N2kMsg.Source, DeviceIndex, PGN, pgnError, tpError, NumberOfParameterPairs,
                    N2kgfpec_Acknowledge);
    return true;
}

// The priority setting is ignored and the answer always refuses the priority or interval. The PGN
// code only says whether the PGN is transmitted.
bool tN2kGroupFunctionHandler::HandleCommand(const tN2kMsg& N2kMsg, uint8_t, uint8_t NumberOfParameterPairs,
                                             int DeviceIndex)
{
    const unsigned long PGN = GroupFunctionPGNOf(N2kMsg);
    SendAcknowledge(m_stack, N2kMsg.Source, DeviceIndex, PGN,
                    IsTxPGN(PGN, DeviceIndex) ? N2kgfPGNec_Acknowledge : N2kgfPGNec_PGNNotSupported,
                    N2kgfTPec_TransmitIntervalOrPriorityNotSupported, NumberOfParameterPairs, N2kgfpec_Acknowledge);
    return true;
}

bool tN2kGroupFunctionHandler::HandleAcknowledge(const tN2kMsg&, tN2kGroupFunctionPGNErrorCode,
                                                 tN2kGroupFunctionTransmissionOrPriorityErrorCode, uint8_t, int)
{
    // Acknowledgements from other nodes are taken with no action.
    return true;
}

bool tN2kGroupFunctionHandler::SendReadOrWriteRefusal(const tN2kMsg& N2kMsg, uint8_t NumberOfParameterPairs,
                                                      int DeviceIndex)
{
    const unsigned long PGN = GroupFunctionPGNOf(N2kMsg);
    // A transmitted PGN is reported as not supporting read or write; an untransmitted one as not
    // supported at all.
    SendAcknowledge(m_stack, N2kMsg.Source, DeviceIndex, PGN,
                    IsTxPGN(PGN, DeviceIndex) ? N2kgfPGNec_ReadOrWriteNotSupported : N2kgfPGNec_PGNNotSupported,
                    N2kgfTPec_Acknowledge, NumberOfParameterPairs, N2kgfpec_Acknowledge);
    return true;
}

bool tN2kGroupFunctionHandler::HandleReadFields(const tN2kMsg& N2kMsg, uint16_t, uint8_t, uint8_t, uint8_t,
                                                uint8_t NumberOfParameterPairs, int DeviceIndex)
{
    // Selection and parameter fields are not read; the refusal covers every parameter pair.
    return SendReadOrWriteRefusal(N2kMsg, NumberOfParameterPairs, DeviceIndex);
}

bool tN2kGroupFunctionHandler::HandleWriteFields(const tN2kMsg& N2kMsg, uint16_t, uint8_t, uint8_t, uint8_t,
                                                 uint8_t NumberOfParameterPairs, int DeviceIndex)
{
    return SendReadOrWriteRefusal(N2kMsg, NumberOfParameterPairs, DeviceIndex);
}

bool tN2kGroupFunctionHandler::HandleReadFieldsReply(const tN2kMsg&, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                                     int)
{
    // Accepted and ignored; Handle never calls this or the write reply handler itself.
    return true;
}

bool tN2kGroupFunctionHandler::HandleWriteFieldsReply(const tN2kMsg&, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                                      int)
{
    return true;
}
