#pragma once
#include "nmea2000/stack/N2kMsg.h"
#include "nmea2000/stack/NMEA2000.h"

#include <cstdint>

// Group functions (PGN 126208): another node requests a PGN, commands
// parameters of one, reads or writes fields, or acknowledges. The stack hands
// each received 126208 to its chain of handlers, per local device; a handler
// for the message's PGN answers it, and the generic handler (this class with
// PGN 0, last in the chain) answers every other PGN.
//
// Message layout (little-endian, byte positions in the data): 0 function
// code, 1-3 the PGN, then by code: request: interval (4, ms; 0xFFFFFFFF no
// change), offset (2), pair count (1), pairs from byte 11; command: priority
// setting (1), pair count (1), pairs from byte 6; acknowledge: PGN error (low 4
// bits) and transmission/priority error (high 4 bits), parameter count, one
// 4-bit code per parameter; read/write fields: for proprietary PGNs the
// manufacturer code and industry group (2), then unique id, selection-pair
// count and parameter-pair count, pairs from byte 9 (proprietary) or 7.
// A pair is a field number and the field's value in the field's own width.
//
// Threads: none of its own; runs inside the stack's ParseMessages.

enum tN2kGroupFunctionCode : uint8_t {
    N2kgfc_Request = 0,
    N2kgfc_Command = 1,
    N2kgfc_Acknowledge = 2,
    N2kgfc_ReadFields = 3,
    N2kgfc_ReadFieldsReply = 4,
    N2kgfc_WriteFields = 5,
    N2kgfc_WriteFieldsReply = 6,
};

enum tN2kGroupFunctionPGNErrorCode : uint8_t {
    N2kgfPGNec_Acknowledge = 0,
    N2kgfPGNec_PGNNotSupported = 1,
    N2kgfPGNec_PGNTemporarilyNotAvailable = 2,
    N2kgfPGNec_ReadOrWriteNotSupported = 6,
};

enum tN2kGroupFunctionTransmissionOrPriorityErrorCode : uint8_t {
    N2kgfTPec_Acknowledge = 0,
    N2kgfTPec_TransmitIntervalOrPriorityNotSupported = 1,
};

enum tN2kGroupFunctionParameterErrorCode : uint8_t {
    N2kgfpec_Acknowledge = 0,
    N2kgfpec_InvalidRequestOrCommandParameterField = 1,
    N2kgfpec_TemporarilyUnableToComply = 2,
    N2kgfpec_RequestOrCommandParameterOutOfRange = 3,
};

class tN2kGroupFunctionHandler {
public:
    // PGN 0 makes the generic handler.
    tN2kGroupFunctionHandler(tNMEA2000* stack, unsigned long PGN);

    // 1 unless the interval is 0, 0xFFFFFFFE or 0xFFFFFFFF and the offset is
    // 0 or 0xFFFF.
    virtual tN2kGroupFunctionTransmissionOrPriorityErrorCode
    GetRequestGroupFunctionTransmissionOrPriorityErrorCode(uint32_t TransmissionInterval,
                                                           uint16_t TransmissionIntervalOffset);
    virtual bool HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval,
                               uint16_t TransmissionIntervalOffset, uint8_t NumberOfParameterPairs, int DeviceIndex);
    virtual bool HandleCommand(const tN2kMsg& N2kMsg, uint8_t PrioritySetting, uint8_t NumberOfParameterPairs,
                               int DeviceIndex);
    virtual bool HandleAcknowledge(const tN2kMsg& N2kMsg, tN2kGroupFunctionPGNErrorCode PGNErrorCode,
                                   tN2kGroupFunctionTransmissionOrPriorityErrorCode TransmissionOrPriorityErrorCode,
                                   uint8_t NumberOfParameterPairs, int DeviceIndex);
    virtual bool HandleReadFields(const tN2kMsg& N2kMsg, uint16_t ManufacturerCode, uint8_t IndustryGroup,
                                  uint8_t UniqueID, uint8_t NumberOfSelectionPairs, uint8_t NumberOfParameterPairs,
                                  int DeviceIndex);
    virtual bool HandleReadFieldsReply(const tN2kMsg& N2kMsg, uint16_t ManufacturerCode, uint8_t IndustryGroup,
                                       uint8_t UniqueID, uint8_t NumberOfSelectionPairs,
                                       uint8_t NumberOfParameterPairs, int DeviceIndex);
    virtual bool HandleWriteFields(const tN2kMsg& N2kMsg, uint16_t ManufacturerCode, uint8_t IndustryGroup,
                                   uint8_t UniqueID, uint8_t NumberOfSelectionPairs, uint8_t NumberOfParameterPairs,
                                   int DeviceIndex);
    virtual bool HandleWriteFieldsReply(const tN2kMsg& N2kMsg, uint16_t ManufacturerCode, uint8_t IndustryGroup,
                                        uint8_t UniqueID, uint8_t NumberOfSelectionPairs,
                                        uint8_t NumberOfParameterPairs, int DeviceIndex);
    // Unlinks itself from its stack's chain; a handler never outlives its
    // stack (the stack deletes those in its chain).
    virtual ~tN2kGroupFunctionHandler();
    // False when the handler's PGN is neither 0 nor PGN, or the code is
    // unknown; true when the message is taken (answered or ignored).
    virtual bool Handle(const tN2kMsg& N2kMsg, tN2kGroupFunctionCode GroupFunctionCode, unsigned long PGN,
                        int DeviceIndex);

    tN2kGroupFunctionHandler(const tN2kGroupFunctionHandler&) = delete;
    tN2kGroupFunctionHandler& operator=(const tN2kGroupFunctionHandler&) = delete;

    unsigned long GetPGN() const { return m_pgn; }

    // False unless the message is 126208 and holds the code and the PGN.
    static bool Parse(const tN2kMsg& N2kMsg, tN2kGroupFunctionCode& GroupFunctionCode, unsigned long& PGN);
    // Each false when the message is too short for its fixed fields.
    static bool ParseRequestParams(const tN2kMsg& N2kMsg, uint32_t& TransmissionInterval,
                                   uint16_t& TransmissionIntervalOffset, uint8_t& NumberOfParameterPairs);
    static bool ParseCommandParams(const tN2kMsg& N2kMsg, uint8_t& PrioritySetting, uint8_t& NumberOfParameterPairs);
    static bool ParseAcknowledgeParams(const tN2kMsg& N2kMsg, tN2kGroupFunctionPGNErrorCode& PGNErrorCode,
                                       tN2kGroupFunctionTransmissionOrPriorityErrorCode& TransmissionOrPriorityErrorCode,
                                       uint8_t& NumberOfParameterPairs);
    static bool ParseReadOrWriteParams(const tN2kMsg& N2kMsg, bool Proprietary, uint16_t& ManufacturerCode,
                                       uint8_t& IndustryGroup, uint8_t& UniqueID, uint8_t& NumberOfSelectionPairs,
                                       uint8_t& NumberOfParameterPairs);
    static int StartParseRequestPairParameters() { return 11; }
    static int StartParseCommandPairParameters() { return 6; }
    static int StartParseReadOrWriteParameters(bool Proprietary) { return Proprietary ? 9 : 7; }

    // PGN 126208, priority 3, to Destination: 2, the PGN, both error codes,
    // the parameter count; the codes follow through AddAcknowledgeParameter.
    static void SetStartAcknowledge(tN2kMsg& N2kMsg, unsigned char Destination, unsigned long PGN,
                                    tN2kGroupFunctionPGNErrorCode PGNErrorCode,
                                    tN2kGroupFunctionTransmissionOrPriorityErrorCode TransmissionOrPriorityErrorCode,
                                    uint8_t NumberOfParameters);
    // Two codes a byte: an even index starts a byte (code low, 0xF high), an
    // odd one fills the high half of the last.
    static void AddAcknowledgeParameter(tN2kMsg& N2kMsg, uint8_t ParameterIndex,
                                        tN2kGroupFunctionParameterErrorCode ErrorCode);
    static void ChangePNGErrorCode(tN2kMsg& N2kMsg, tN2kGroupFunctionPGNErrorCode PGNErrorCode);
    static void ChangeTransmissionOrPriorityErrorCode(
        tN2kMsg& N2kMsg, tN2kGroupFunctionTransmissionOrPriorityErrorCode TransmissionOrPriorityErrorCode);
    // The acknowledgement with NumberOfParameterPairs parameters, all of the
    // one code, sent from the device.
    static bool SendAcknowledge(tNMEA2000* stack, unsigned char Destination, int DeviceIndex, unsigned long PGN,
                                tN2kGroupFunctionPGNErrorCode PGNErrorCode,
                                tN2kGroupFunctionTransmissionOrPriorityErrorCode TransmissionOrPriorityErrorCode,
                                uint8_t NumberOfParameterPairs, tN2kGroupFunctionParameterErrorCode ParameterErrorCode);

protected:
    // The handlers for one PGN compare or apply the pairs of a request or
    // command in order; this walk gives each its code. Field reads a pair's
    // value at Index (after the field number) and returns its code, or
    // returns false when it does not know the field or the value does not lie
    // in the message: that pair gets code 1 and every later one code 2, as
    // the width of an unknown value cannot be told. Field is called as
    // bool(uint8_t field, int& index, code&, bool earlierOutOfRange).
    class tPairWalk {
    public:
        tPairWalk(const tN2kMsg& N2kMsg, int start, uint8_t count) : m_msg(N2kMsg), m_index(start), m_count(count) {}
        template <typename Field>
        void Run(tN2kMsg& acknowledgement, Field field);
        // No pair had a code other than 0.
        bool AllAcknowledged() const { return m_allAcknowledged; }
        bool HadOutOfRange() const { return m_hadOutOfRange; }

    private:
        const tN2kMsg& m_msg;
        int m_index;
        uint8_t m_count;
        bool m_allAcknowledged = true;
        bool m_hadOutOfRange = false;
    };

    // A request with selection pairs: the data (SendData) when every pair
    // matched and the interval and offset ask for no change, otherwise the
    // acknowledgement with each pair's code (never for a broadcast request).
    template <typename Field, typename SendData>
    bool AnswerRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval, uint16_t TransmissionIntervalOffset,
                       uint8_t NumberOfParameterPairs, int DeviceIndex, Field field, SendData sendData);

    bool IsTxPGN(unsigned long PGN, int DeviceIndex) const;
    tNMEA2000* GetStack() const { return m_stack; }
    // The PGN a group function is about (bytes 1-3).
    static unsigned long GroupFunctionPGNOf(const tN2kMsg& N2kMsg);

private:
    bool SendReadOrWriteRefusal(const tN2kMsg& N2kMsg, uint8_t NumberOfParameterPairs, int DeviceIndex);

    friend class tNMEA2000;
    tN2kGroupFunctionHandler* m_next = nullptr;
    unsigned long m_pgn;
    bool m_proprietary;
    tNMEA2000* m_stack;
};

template <typename Field>
void tN2kGroupFunctionHandler::tPairWalk::Run(tN2kMsg& acknowledgement, Field field)
{
    bool stopped = false;
    for (uint8_t i = 0; i < m_count; ++i) {
        tN2kGroupFunctionParameterErrorCode code = N2kgfpec_TemporarilyUnableToComply;
        if (!stopped) {
            int index = m_index;
            const int fieldNumber = m_msg.GetByte(index);
            if (fieldNumber >= 0 && field(static_cast<uint8_t>(fieldNumber), index, code, m_hadOutOfRange)) {
                m_index = index;
            } else {
                code = N2kgfpec_InvalidRequestOrCommandParameterField;
                stopped = true;
            }
        }
        if (code == N2kgfpec_RequestOrCommandParameterOutOfRange) {
            m_hadOutOfRange = true;
        }
        if (code != N2kgfpec_Acknowledge) {
            m_allAcknowledged = false;
        }
        AddAcknowledgeParameter(acknowledgement, i, code);
    }
}

template <typename Field, typename SendData>
bool tN2kGroupFunctionHandler::AnswerRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval,
                                             uint16_t TransmissionIntervalOffset, uint8_t NumberOfParameterPairs,
                                             int DeviceIndex, Field field, SendData sendData)
{
    const tN2kGroupFunctionTransmissionOrPriorityErrorCode tpError =
        GetRequestGroupFunctionTransmissionOrPriorityErrorCode(TransmissionInterval, TransmissionIntervalOffset);
    tN2kMsg acknowledgement;
    SetStartAcknowledge(acknowledgement, N2kMsg.Source, GroupFunctionPGNOf(N2kMsg), N2kgfPGNec_Acknowledge, tpError,
                        NumberOfParameterPairs);
    tPairWalk walk(N2kMsg, StartParseRequestPairParameters(), NumberOfParameterPairs);
    walk.Run(acknowledgement, field);
    if (walk.AllAcknowledged() && tpError == N2kgfTPec_Acknowledge) {
        sendData();
    } else if (N2kMsg.Destination != 0xff && m_stack) {
        m_stack->SendMsg(acknowledgement, DeviceIndex);
    }
    return true;
}
