#pragma once
#include "core/IDataItemObserver.h"
#include "core/IPilotStateObserver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class Autopilot;
class DataItem;
class DataStore;
class ErrorHandler;
class FastnetLogger;
class FastnetMenus;
class FastnetSender;

// The receive side of the Fastnet bus. Frames arrive as raw elements on link
// 0xE103 (from the board, and the pilot's own data frames back from the
// sender under 0x1F00). Instrument data (boat speed, heading, wind, position,
// display keep-alive) is published under sender 11 with the source node as
// instance; remote-control commands from displays (demand, engage, mode, wind
// mode, alarm reset) act on the pilot and are acknowledged through the
// sender. Announces, address claims and bearing-mode requests are answered
// here too. Frames from the board go to the traffic log.
//
// Threads: Update on the bus thread, which alone touches the sequence
// memories. PilotEngageCallback runs on whichever thread engages or
// disengages (web, alarm handler, steering, bus), so the wind-mode preference
// is an atomic. Pilot calls take the Autopilot's own locks; sender calls the
// sender's.
class FastnetHandler : private IDataItemObserver, private IPilotStateObserver {
public:
    // None owned; all must outlive this object. Subscribes to link 0xE103
    // and to the configuration notices (sender 151).
    FastnetHandler(Autopilot* autopilot, DataStore* dataStore, ErrorHandler* errorHandler, FastnetLogger* logger,
                   FastnetMenus* menus, FastnetSender* sender, MessageQueue<DataItem>* bus);
    ~FastnetHandler() override;

    // Bus entry; never throws.
    void Update(const DataItem& item) override;
    void PilotEngageCallback() override;

    // Checks one frame and acts on it.
    void ParseMessage(std::vector<unsigned char> frame);
    void HandleDataCmd(std::vector<unsigned char> frame, DataItem& item);
    void HandleLatLongData(std::vector<unsigned char> frame, DataItem& item);
    void HandleCalibration1Cmd(std::vector<unsigned char> frame, DataItem& item);
    void HandleCalibration2Cmd(std::vector<unsigned char> frame, DataItem& item);
    void HandleCalibration4Cmd(std::vector<unsigned char> frame, DataItem& item);

private:
    // Per source node: the sequence byte last acted on, or cNoSequence.
    using SequenceMemory = std::array<int, 256>;
    static constexpr int cNoSequence = -1;

    // True when the frame is a command of at least 10 bytes whose sequence
    // differs from the last one of its node; the new sequence is then kept.
    bool TakeCommandSequence(const std::vector<unsigned char>& frame);
    // The acknowledgement of an accepted command: its sequence back to its node.
    void Acknowledge(const std::vector<unsigned char>& frame);
    void HandleKeepAlive(DataItem& item);
    void HandleAnnounce(const std::vector<unsigned char>& frame);
    void HandleBearingModeRequest(const std::vector<unsigned char>& frame);
    void HandleAlarmReset(const std::vector<unsigned char>& frame);
    // A demand change for the steering (core/PilotCommand.h).
    void PublishPilotCommand(DataItem command);
    void Publish(DataItem& item);

    // The Autopilot is held by the pilot-state base.
    DataStore* m_dataStore;
    ErrorHandler* m_errorHandler;
    FastnetLogger* m_logger;
    FastnetMenus* m_menus;
    FastnetSender* m_sender;
    MessageQueue<DataItem>* m_bus;

    // A display keeps its own counter: one memory per node, so one display's
    // sequence never makes another's command look repeated, and none is
    // "seen" before the first frame, so a first command with 0 is acted on.
    SequenceMemory m_lastAlarmResetSequence;
    SequenceMemory m_lastCommandSequence;  // 0xD3, 0xD4 and 0xD6 together
    // 0 none, 1 true wind, 2 apparent wind; asked for outside the wind modes.
    std::atomic<int> m_windModePreference{0};
};
