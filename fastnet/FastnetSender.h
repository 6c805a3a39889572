#pragma once
#include "core/Distribution.h"
#include "fastnet/FastnetMenus.h"
#include "fastnet/ISendSystemBearingMode.h"

#include <cstdint>
#include <vector>

// The one way out to the Fastnet bus. Every frame the service produces goes
// through Send; the other operations build a frame (or several) and send it.
// Not owned through this interface.
//
// Threads: any (bus, Fastnet output, maintenance, and whichever thread raises
// or acknowledges an alarm); an implementation serialises its sends.
class FastnetSender : public ISendSystemBearingMode {
public:
    // Checks the size, completes the header checksum and sends the frame.
    virtual void Send(std::vector<unsigned char> frame) = 0;
    virtual void SendAck(uint8_t node, uint8_t sequence) = 0;
    // Frames of at most nine channels: the last group first, the first nine last.
    virtual void SendChannelEnable(uint8_t node, std::vector<unsigned char> channels) = 0;
    // One label frame per entry, paced; the caller has taken the list (and
    // counted the sends) from the channel table.
    virtual void SendChannelLabels(std::vector<FastnetMenus::LabelForTransmit> const& labels) = 0;
    virtual void SendHeading(HeadingDistributionData const& data) = 0;
    virtual void SendPilotData(PilotStatusData const& data) = 0;
    virtual void SendSensorData(SensorDistributionData const& data) = 0;
    // The answer to a display's bearing-mode request, and the broadcast to 0xFF.
    virtual void SendSystemBearingMode(uint8_t node, eBearingMode mode) = 0;
    virtual void SendSystemTime(TimeDistributionData const& data) = 0;
    virtual void SendWindData(WindDistributionData const& data) = 0;

protected:
    ~FastnetSender() = default;
};
