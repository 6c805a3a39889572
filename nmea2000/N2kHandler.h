#pragma once
#include "nmea2000/stack/NMEA2000.h"

#include <map>
#include <string>
#include <utility>

class DataItem;
class N2kLogger;
class NMEA2000_Impl;
class TimeSync;
enum eN2KSourceType : int;
template <typename T>
class MessageQueue;

// PGN -> (processed by the pilot, display name); one constant, built on first use.
const std::map<unsigned long, std::pair<bool, std::string>>& PGNTypeMap();

// Turns received NMEA 2000 messages into items from the CAN bus sender, with
// the device's bus address as instance. Attached to the stack for every PGN.
// A message that fails its PGN's condition (a heading beyond a full turn, a
// wind without its speed, half a position, a value that is its message's
// only content at its N/A code) publishes nothing, and the device's older
// values stand. A value added only when present (variation, deviation,
// attitude, depth, course and speed over ground, environment, navigation but
// for the ETA date) adds nothing when marked not available, so the device's
// older value stands until it ages. A value passed on as decoded (GNSS
// position, time and date, the ETA date) goes out unset when marked not
// available (a NaN float), so that it replaces that device's older value.
//
// Threads: the bus thread, inside ParseMessages, under the binding's lock.
class N2kHandler : public tNMEA2000::tMsgHandler {
public:
    N2kHandler(MessageQueue<DataItem>* messageQueue, NMEA2000_Impl* binding, N2kLogger* logger,
               TimeSync* timeSync);
    void HandleMsg(const tN2kMsg& message) override;

    void HandleBoatSpeed(const tN2kMsg& message, DataItem& item);
    void HandleCOGSOG(const tN2kMsg& message, DataItem& item);
    void HandleEnvironment(const tN2kMsg& message, DataItem& item);
    void HandleEnvironmentLegacy(const tN2kMsg& message, DataItem& item);
    void HandleHeading(const tN2kMsg& message, DataItem& item);
    void HandleHeelTrim(const tN2kMsg& message, DataItem& item);
    void HandleNavigation(const tN2kMsg& message, DataItem& item);
    void HandlePosition(const tN2kMsg& message, DataItem& item);
    void HandlePositionRapidUpdate(const tN2kMsg& message, DataItem& item);
    void HandleRateOfTurn(const tN2kMsg& message, DataItem& item);
    void HandleRudder(const tN2kMsg& message, DataItem& item);
    void HandleSystemTime(const tN2kMsg& message, DataItem& item);
    void HandleTimeDate(const tN2kMsg& message, DataItem& item);
    void HandleWaterDepth(const tN2kMsg& message, DataItem& item);
    void HandleWind(const tN2kMsg& message, DataItem& item);
    void HandleXTE(const tN2kMsg& message, DataItem& item);

private:
    // A decoded message: the item comes from the device's address, and the
    // device is recorded as a supplier of that kind.
    void Accept(const tN2kMsg& message, DataItem& item, eN2KSourceType kind);

    MessageQueue<DataItem>* m_messageQueue;
    NMEA2000_Impl* m_binding;
    N2kLogger* m_logger;
    TimeSync* m_timeSync;
};
