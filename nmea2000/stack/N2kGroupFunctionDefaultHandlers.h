#pragma once
#include "nmea2000/stack/N2kGroupFunction.h"

// The group-function handlers for the PGNs every local device sends: a request
// whose selection pairs all match the device (and whose interval and offset
// ask for no change) is answered with the data itself, otherwise with an
// acknowledgement that gives each pair its code. Commands set the device
// instances (60928) and the installation descriptions (126998); only the
// pairs before the first one that cannot be read are applied.

// Address claim: fields 1 unique number, 2 manufacturer code, 3 and 4 device
// instance lower and upper, 5 device function, 6 reserved, 7 device class,
// 8 system instance, 9 industry group, 10 arbitrary-address bit.
class tN2kGroupFunctionHandlerForPGN60928 : public tN2kGroupFunctionHandler {
public:
    explicit tN2kGroupFunctionHandlerForPGN60928(tNMEA2000* stack) : tN2kGroupFunctionHandler(stack, 60928) {}

protected:
    bool HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval, uint16_t TransmissionIntervalOffset,
                       uint8_t NumberOfParameterPairs, int DeviceIndex) override;
    bool HandleCommand(const tN2kMsg& N2kMsg, uint8_t PrioritySetting, uint8_t NumberOfParameterPairs,
                       int DeviceIndex) override;
};

// PGN lists: field 1 the list kind (0 transmit, 1 receive).
class tN2kGroupFunctionHandlerForPGN126464 : public tN2kGroupFunctionHandler {
public:
    explicit tN2kGroupFunctionHandlerForPGN126464(tNMEA2000* stack) : tN2kGroupFunctionHandler(stack, 126464) {}

protected:
    bool HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval, uint16_t TransmissionIntervalOffset,
                       uint8_t NumberOfParameterPairs, int DeviceIndex) override;
};

// Product information: fields 1 N2kVersion, 2 ProductCode, 3 ModelID, 4 SwCode,
// 5 ModelVersion, 6 ModelSerialCode, 7 CertificationLevel, 8 LoadEquivalency.
class tN2kGroupFunctionHandlerForPGN126996 : public tN2kGroupFunctionHandler {
public:
    explicit tN2kGroupFunctionHandlerForPGN126996(tNMEA2000* stack) : tN2kGroupFunctionHandler(stack, 126996) {}

protected:
    bool HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval, uint16_t TransmissionIntervalOffset,
                       uint8_t NumberOfParameterPairs, int DeviceIndex) override;
};

// Configuration information: fields 1 and 2 the installation descriptions, 3
// the manufacturer information (variable texts).
class tN2kGroupFunctionHandlerForPGN126998 : public tN2kGroupFunctionHandler {
public:
    explicit tN2kGroupFunctionHandlerForPGN126998(tNMEA2000* stack) : tN2kGroupFunctionHandler(stack, 126998) {}

protected:
    bool HandleRequest(const tN2kMsg& N2kMsg, uint32_t TransmissionInterval, uint16_t TransmissionIntervalOffset,
                       uint8_t NumberOfParameterPairs, int DeviceIndex) override;
    bool HandleCommand(const tN2kMsg& N2kMsg, uint8_t PrioritySetting, uint8_t NumberOfParameterPairs,
                       int DeviceIndex) override;
};
