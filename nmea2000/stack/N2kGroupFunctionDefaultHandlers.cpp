/*
 * Answers group-function requests and commands for PGNs 60928, 126464, 126996 and 126998 on behalf
 * of one local device. Each handler builds a Field lambda that reads one pair's value in that
 * field's width and sets its code. Requests pass the lambda to AnswerRequest, which either sends
 * the data or sends the per-pair acknowledgement. Commands run tPairWalk themselves, collect the
 * read values in locals, send the acknowledgement, and only then apply the values to the stack.
 * ReadValue, the Compare helpers and the NameFields table are shared by the handlers.
 */
#include "nmea2000/stack/N2kGroupFunctionDefaultHandlers.h"

#include <cstring>

namespace {
// The address claim that answers a fully matching 60928 request goes to this destination, so it is
// broadcast rather than sent back to the requester.
constexpr unsigned char N2kGroupFunctionDefaultHandlersBroadcastAddress = 0xff;
// Fixed width of the 126996 text fields 3 to 6; the buffers that hold these texts take one more
// byte for the terminator.
constexpr int ProductTextLength = 32;
// The longest text a variable-text field of one message can hold.
constexpr size_t MaxVariableTextLength = tN2kMsg::MaxDataLen - 2;

using Code = tN2kGroupFunctionParameterErrorCode;

// Reads a value of width bytes (1 to 3) at index; false when it passes the
// message.
bool ReadValue(const tN2kMsg& N2kMsg, int& index, int width, uint32_t& value)
{
    // Any width other than 1 or 2 reads three bytes. Example: width 2 at index 7 of a 9-byte
    // message reads bytes 7-8 and leaves index at 9. At index 8 the reader leaves index at 8, and
    // false is returned.
    switch (width) {
    case 1: {
        // A failed read gives -1, so the test is made on the signed byte and not on value.
        const int byte = N2kMsg.GetByte(index);
        value = static_cast<uint32_t>(byte);
        return byte >= 0;
    }
    case 2: {
        const int start = index;
        value = N2kMsg.Get2ByteUInt(index);
        // Success is told by the index moving, because any returned value could be a real one.
        return index != start;
    }
    default: {
        const int start = index;
        value = N2kMsg.Get3ByteUInt(index);
        return index != start;
    }
    }
}

// Turns one comparison into a pair code: 0 on a match, 3 otherwise. A single 3 makes AnswerRequest
// send the acknowledgement instead of the data.
Code Compare(bool equal)
{
    return equal ? N2kgfpec_Acknowledge : N2kgfpec_RequestOrCommandParameterOutOfRange;
}

// Texts get 0 only while no earlier pair of the request was out of range.
Code CompareText(const char* received, const char* own, bool earlierOutOfRange)
{
    return Compare(std::strcmp(received, own) == 0 && !earlierOutOfRange);
}

// One NAME field of 60928: its number, value width in the message, and where
// it lies in the NAME; a zero mask marks a field that is not compared.
struct tNameField {
    uint8_t field;
    int width;
    int shift;
    // The mask is applied to both the received value and the shifted NAME, so extra high bits in
    // the message are ignored. Example: field 3 with value 0x0B compares only 0x03 with NAME bits
    // 32-34.
    uint64_t mask;
};
// Fields 6 and 10 have a zero mask: their one byte is still read to move past it, but they are
// always acknowledged.
constexpr tNameField NameFields[] = {
    {1, 3, 0, 0x1fffff}, {2, 2, 21, 0x7ff}, {3, 1, 32, 0x07}, {4, 1, 35, 0x1f}, {5, 1, 40, 0xff},
    {6, 1, 48, 0},       {7, 1, 49, 0x7f},  {8, 1, 56, 0x0f}, {9, 1, 60, 0x07}, {10, 1, 63, 0},
};

// Linear scan of the table; a number not in it gives nullptr, and the caller then stops the walk
// there.
const tNameField* FindNameField(uint8_t field)
{
    for (const tNameField& nameField : NameFields) {
        if (nameField.field == field) {
            return &nameField;
        }
    }
    return nullptr;
}
}  // namespace

// ---- 60928 ----

bool tN2kGroupFunctionHandlerForPGN60928::HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval,
                                                        uint16_t TransmissionIntervalOffset,
                                                        uint8_t NumberOfParameterPairs, int DeviceIndex)
{
    tNMEA2000* stack = GetStack();
    // The NAME is read once, before the walk, and every pair is compared with this one value.
    const uint64_t name = stack->GetDeviceName(DeviceIndex);
    auto field = [&](uint8_t number, int& index, Code& code, bool) {
        const tNameField* nameField = FindNameField(number);
        uint32_t value;
        // An unknown field, or a value that runs past the data, returns false. That pair then gets
        // code 1 and every later pair gets code 2.
        if (!nameField || !ReadValue(N2kMsg, index, nameField->width, value)) {
            return false;
        }
        // Example: field 8 with value 5 against NAME bits 56-59 holding 5 gives 0. If they hold 4
        // it gives 3, so no claim is sent and a directed request gets the acknowledgement.
        code = Compare(nameField->mask == 0 ||
                       (value & nameField->mask) == ((name >> nameField->shift) & nameField->mask));
        return true;
    };
    return AnswerRequest(N2kMsg, TransmissionInterval, TransmissionIntervalOffset, NumberOfParameterPairs,
                         DeviceIndex, field,
                         [&] { stack->SendIsoAddressClaim(N2kGroupFunctionDefaultHandlersBroadcastAddress, DeviceIndex, 2); });
}

bool tN2kGroupFunctionHandlerForPGN60928::HandleCommand(const tN2kMsg& N2kMsg, uint8_t,
                                                        uint8_t NumberOfParameterPairs, int DeviceIndex)
{
    // 0xFF leaves an instance as it is.
    uint8_t lower = 0xff;
    uint8_t upper = 0xff;
    uint8_t system = 0xff;
    auto field = [&](uint8_t number, int& index, Code& code, bool) {
        // Only fields 3, 4 and 8 can be commanded, and all three are in NameFields. So nameField
        // is non-null whenever target is, and any other number stops the walk.
        uint8_t* target = number == 3 ? &lower : number == 4 ? &upper : number == 8 ? &system : nullptr;
        const tNameField* nameField = FindNameField(number);
        uint32_t value;
        if (!target || !ReadValue(N2kMsg, index, 1, value)) {
            return false;
        }
        *target = static_cast<uint8_t>(value & nameField->mask);
        code = N2kgfpec_Acknowledge;
        return true;
    };
    tN2kMsg acknowledgement;
    // The acknowledgement names 60928 directly and reports no transmission or priority error; the
    // priority setting argument is not used.
    SetStartAcknowledge(acknowledgement, N2kMsg.Source, 60928, N2kgfPGNec_Acknowledge, N2kgfTPec_Acknowledge,
                        NumberOfParameterPairs);
    tPairWalk walk(N2kMsg, StartParseCommandPairParameters(), NumberOfParameterPairs);
    walk.Run(acknowledgement, field);
    // The acknowledgement goes out before the instances change, and it goes out whatever the
    // command's destination.
    GetStack()->SendMsg(acknowledgement, DeviceIndex);
    // Only what was read before the walk stopped; the new NAME is claimed.
    if (lower != 0xff || upper != 0xff || system != 0xff) {
        GetStack()->SetDeviceInformationInstances(lower, upper, system, DeviceIndex);
    }
    return true;
}

// ---- 126464 ----

bool tN2kGroupFunctionHandlerForPGN126464::HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval,
                                                         uint16_t TransmissionIntervalOffset,
                                                         uint8_t NumberOfParameterPairs, int DeviceIndex)
{
    int listKind = -1;  // none asked for: both
    auto field = [&](uint8_t number, int& index, Code& code, bool) {
        uint32_t value;
        // Only field 1 with a one-byte value is known. A value above 1 gets code 3 and leaves
        // listKind unchanged.
        if (number != 1 || !ReadValue(N2kMsg, index, 1, value)) {
            return false;
        }
        code = Compare(value <= 1);
        if (value <= 1) {
            listKind = static_cast<int>(value);
        }
        return true;
    };
    tNMEA2000* stack = GetStack();
    // The answer to a global request goes to all.
    const unsigned char answerTo = N2kMsg.Destination == 0xff ? 0xff : N2kMsg.Source;
    return AnswerRequest(N2kMsg, TransmissionInterval, TransmissionIntervalOffset, NumberOfParameterPairs,
                         DeviceIndex, field, [&] {
                             // listKind -1 passes both tests and sends both lists; 0 sends only
                             // the transmit list and 1 only the receive list. Example: pair (1, 0)
                             // sends just the transmit list.
                             if (listKind != 1) {
                                 stack->SendTxPGNList(answerTo, DeviceIndex);
                             }
                             if (listKind != 0) {
                                 stack->SendRxPGNList(answerTo, DeviceIndex);
                             }
                         });
}

// ---- 126996 ----

bool tN2kGroupFunctionHandlerForPGN126996::HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval,
                                                         uint16_t TransmissionIntervalOffset,
                                                         uint8_t NumberOfParameterPairs, int DeviceIndex)
{
    tNMEA2000* stack = GetStack();
    auto field = [&](uint8_t number, int& index, Code& code, bool earlierOutOfRange) {
        uint32_t value;
        // Holds the longest fixed text plus its terminator.
        char text[ProductTextLength + 1];
        switch (number) {
        case 1:
        case 2:
            if (!ReadValue(N2kMsg, index, 2, value)) {
                return false;
            }
            // Fields 1 and 2 are two-byte values, compared with the device's N2k version and
            // product code.
            code = Compare(value == (number == 1 ? stack->GetN2kVersion(DeviceIndex)
                                                 : stack->GetProductCode(DeviceIndex)));
            return true;
        case 3:
        case 4:
        case 5:
        case 6: {
            // Each text is read as a fixed ProductTextLength-byte field; one that does not fit in
            // the message stops the walk.
            if (!N2kMsg.GetStr(sizeof text, text, ProductTextLength, 0xff, index)) {
                return false;
            }
            const char* own = number == 3   ? stack->GetModelID(DeviceIndex)
                              : number == 4 ? stack->GetSwCode(DeviceIndex)
                              : number == 5 ? stack->GetModelVersion(DeviceIndex)
                                            : stack->GetModelSerialCode(DeviceIndex);
            code = CompareText(text, own, earlierOutOfRange);
            return true;
        }
        case 7:
        case 8:
            if (!ReadValue(N2kMsg, index, 1, value)) {
                return false;
            }
            // Fields 7 and 8 are one byte each.
            code = Compare(value == (number == 7 ? stack->GetCertificationLevel(DeviceIndex)
                                                 : stack->GetLoadEquivalency(DeviceIndex)));
            return true;
        // Numbers outside 1-8 have no known width, so the walk stops here.
        default:
            return false;
        }
    };
    return AnswerRequest(N2kMsg, TransmissionInterval, TransmissionIntervalOffset, NumberOfParameterPairs,
                         DeviceIndex, field, [&] { stack->SendProductInformation(DeviceIndex); });
}

// ---- 126998 ----

bool tN2kGroupFunctionHandlerForPGN126998::HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval,
                                                         uint16_t TransmissionIntervalOffset,
                                                         uint8_t NumberOfParameterPairs, int DeviceIndex)
{
    tNMEA2000* stack = GetStack();
    auto field = [&](uint8_t number, int& index, Code& code, bool earlierOutOfRange) {
        // The number is checked before reading, because the value of an unknown field cannot be
        // skipped.
        if (number < 1 || number > 3) {
            return false;
        }
        char text[MaxVariableTextLength + 1];
        // GetVarStr is given the full buffer size to work with.
        size_t size = sizeof text;
        if (!N2kMsg.GetVarStr(size, text, index)) {
            return false;
        }
        char own[tNMEA2000::MaxInstallationDescriptionLength + 1];
        if (number == 1) {
            stack->GetInstallationDescription1(own, sizeof own);
        } else if (number == 2) {
            stack->GetInstallationDescription2(own, sizeof own);
        } else {
            stack->GetManufacturerInformation(own, sizeof own);
        }
        // Example: field 1 matching and field 2 not gives codes 0 and 3, so the acknowledgement is
        // sent in place of 126998.
        code = CompareText(text, own, earlierOutOfRange);
        return true;
    };
    return AnswerRequest(N2kMsg, TransmissionInterval, TransmissionIntervalOffset, NumberOfParameterPairs,
                         DeviceIndex, field, [&] { stack->SendConfigurationInformation(DeviceIndex); });
}

bool tN2kGroupFunctionHandlerForPGN126998::HandleCommand(const tN2kMsg& N2kMsg, uint8_t,
                                                         uint8_t NumberOfParameterPairs, int DeviceIndex)
{
    // Received texts are read into a buffer of the same size as the descriptions before they are
    // copied.
    constexpr size_t TextSize = tNMEA2000::MaxInstallationDescriptionLength + 1;
    char description1[TextSize];
    char description2[TextSize];
    bool set1 = false;
    bool set2 = false;
    // A text that fails to read stops the walk and sets nothing: never an
    // empty description in place of the old one.
    auto field = [&](uint8_t number, int& index, Code& code, bool) {
        if (number != 1 && number != 2) {
            return false;
        }
        char text[TextSize];
        size_t size = TextSize;
        if (!N2kMsg.GetVarStr(size, text, index)) {
            return false;
        }
        // The whole buffer is copied, so a later pair for the same field replaces an earlier one.
        std::memcpy(number == 1 ? description1 : description2, text, TextSize);
        (number == 1 ? set1 : set2) = true;
        code = N2kgfpec_Acknowledge;
        return true;
    };
    tN2kMsg acknowledgement;
    // Here the transmission or priority code is 1 while the PGN code is 0.
    SetStartAcknowledge(acknowledgement, N2kMsg.Source, 126998, N2kgfPGNec_Acknowledge,
                        N2kgfTPec_TransmitIntervalOrPriorityNotSupported, NumberOfParameterPairs);
    tPairWalk walk(N2kMsg, StartParseCommandPairParameters(), NumberOfParameterPairs);
    walk.Run(acknowledgement, field);
    tNMEA2000* stack = GetStack();
    // Sent before the descriptions change, and whatever the command's destination.
    stack->SendMsg(acknowledgement, DeviceIndex);
    // Only descriptions read before the walk stopped are applied.
    if (set1) {
        stack->SetInstallationDescription1(description1);
    }
    if (set2) {
        stack->SetInstallationDescription2(description2);
    }
    return true;
}
