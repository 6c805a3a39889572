#pragma once
#include "core/Distribution.h"
#include "core/Identifiers.h"

#include <cstdint>
#include <memory>

class MulticastSenderInterface;

// Turns the board output's records into board-protocol packets and sends each
// at once through one of three kept senders: port 2030 (data and status to
// every board), 2050 (service messages) and 2070 (the drive unit). The senders
// come from the per-packet sender factory, so the one the application object
// installs (or a test's recorder) must be in place before this is built.
//
// Heading and rudder fields go as hundredths of a degree. A value that is not
// finite after conversion, or whose hundredths do not fit a 32-bit field, is
// left out rather than converted: a NaN variation or an absurd rudder value
// would otherwise reach an undefined float-to-int conversion.
//
// Threads: the board output thread only (each kept sender belongs to it).
// Every packet is built in a buffer on the stack; nothing is allocated and no
// lock is taken, so the drive operations are fit for the 10 ms path.
class OVProtocolSender {
public:
    OVProtocolSender();
    ~OVProtocolSender();
    OVProtocolSender(const OVProtocolSender&) = delete;
    OVProtocolSender& operator=(const OVProtocolSender&) = delete;

    void SendDrive(int drive, bool engaged);
    void SendWatchdog();
    void SendHeading(const HeadingDistributionData& data);
    void SendSensorData(const SensorDistributionData& data);
    void SendStatus(const StatusDistributionData& data) const;
    void SendTillerActive(eSenderInstance instance, bool active);
    // The boards take no wind data: sends nothing.
    void SendWindData(const WindDistributionData& data);

    // Hundredths of a degree for a 32-bit field: cut toward zero (headings) or
    // rounded half away from zero (rudder). False when the value is not finite
    // or its hundredths do not fit.
    static bool TruncatedHundredths(double degrees, int32_t& hundredths);
    static bool RoundedHundredths(double degrees, int32_t& hundredths);

private:
    std::unique_ptr<MulticastSenderInterface> m_dataSender;       // 2030
    std::unique_ptr<MulticastSenderInterface> m_serviceSender;    // 2050
    std::unique_ptr<MulticastSenderInterface> m_driveUnitSender;  // 2070
};
