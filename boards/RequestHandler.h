#pragma once
#include "boards/DisplayHandler.h"
#include "boards/IBoardRequestHandler.h"
#include "control/IDriveUnitSink.h"
#include "core/Identifiers.h"
#include "core/OVProtocolHeader.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

class DeviceManager;
class DriveUnit;
class NmeaBaud;
struct OVProtocolBuffer;

// Answers the boards' configuration requests ('R') with service packets: the
// NMEA 0183 baud rates and the interface board's mode as bracketed texts, the
// drive-unit settings as numeric fields. Remembers every board that asked or
// sent a status packet, and pushes new drive-unit settings and baud rates to
// them when those reload. Service messages from displays go to the owned
// DisplayHandler (registration). Every packet goes out on port 2050 through a
// per-packet sender.
//
// There is one handler in the process, so the record of requesters is a
// member rather than a process-wide static.
//
// Threads: HandleRequestMessage, HandleServiceMessage and RecordStatusSender
// on the reader thread (under the reader's mutex); UpdateDriveUnit on the
// thread that loads the drive-unit settings (the drive unit's load lock held);
// UpdateBaudRates on the thread that reloads the baud rates. m_requestedMutex
// guards m_requested alone and is innermost: it is held only to insert or to
// copy, never while sending or calling the drive unit, the baud-rate settings
// or the display registry.
class RequestHandler final : public IBoardRequestHandler, public IDriveUnitSink {
public:
    using BaudRateMap = std::map<int, std::string>;
    using Requesters = std::map<eSenderId, std::set<eSenderInstance>>;

    // None owned. `devices` and `driveUnit` must not be null; a null
    // `nmeaBaud` reads as no baud rates configured.
    RequestHandler(DeviceManager* devices, DriveUnit* driveUnit, NmeaBaud* nmeaBaud);
    ~RequestHandler() override;
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    void HandleRequestMessage(const OVProtocolBuffer& packet) override;
    // Passes service messages of displays (6, 7, 8, 32) to the DisplayHandler.
    void HandleServiceMessage(const OVProtocolBuffer& packet) override;
    void RecordStatusSender(eSenderId sender, eSenderInstance instance) override;

    // The drive-unit settings were loaded: each recorded drive unit with a
    // record in the map gets its configuration packet.
    void UpdateDriveUnit(const DriveUnitConfigurationMap& driveUnits) override;
    // The NMEA 0183 baud rates were reloaded: every recorded board with a
    // non-empty baud-rate text gets it.
    void UpdateBaudRates(const BaudRateMap& baudRates);

    // The bracketed baud-rate text for one board ("<BR1=4800><BR3=38400>",
    // "<BR5=4800>", or empty). A rate that is not 1 to 7 decimal digits is
    // left out with an Error line: the text goes to the board as commands.
    static std::string GetBaudRateConfigString(eSenderId sender, eSenderInstance instance,
                                               const BaudRateMap& baudRates);
    // Builds the drive-unit configuration packet for (sender, instance) into
    // `packet`. False, with nothing to send, when the map has no record for
    // the instance, or (with an Error line) when a voltage has no integer
    // hundredths form.
    static bool GetDriveUnitConfig(eSenderId sender, eSenderInstance instance,
                                   const DriveUnitConfigurationMap& driveUnits, OVProtocolBuffer& packet);

    // One text packet ('S' or 'R') to a board: the text's bytes as one raw
    // data item, sent on port 2050.
    void SendServiceMessage(eSenderId recipient, eSenderInstance instance, const std::string& text,
                            eBitField bitField);
    void SendRequestMessage(eSenderId recipient, eSenderInstance instance, const std::string& text,
                            eBitField bitField);

    // A copy of the boards that have asked or sent a status packet.
    Requesters GetRequesters() const;

private:
    void HandleNMEAConfigRequest(eSenderId sender, eSenderInstance instance);
    void HandleDriveUnitRequest(eSenderId sender, eSenderInstance instance);
    void HandleInterfaceBoardRequest(eSenderId sender, eSenderInstance instance);
    void Record(eSenderId sender, eSenderInstance instance);
    BaudRateMap CurrentBaudRates() const;
    static void SendText(eSenderId recipient, eSenderInstance instance, const std::string& text, eMessageType type,
                         eBitField bitField);

    DriveUnit* m_driveUnit;
    NmeaBaud* m_nmeaBaud;
    DisplayHandler m_displayHandler;

    mutable std::mutex m_requestedMutex;
    Requesters m_requested;  // under m_requestedMutex
};
