#pragma once
#include "core/IAlarmInterface.h"
#include "core/IDataItemObserver.h"
#include "core/PriorityInheritanceMutex.h"
#include "fastnet/FastnetSender.h"

#include <memory>
#include <mutex>
#include <vector>

class ConfigManager;
class ErrorHandler;
class FastnetLogger;
class FastnetMenus;
class MulticastSenderInterface;

// Sends Fastnet frames to the pilot interface board (link 'F', port 2040),
// logs each in the Fastnet traffic log and puts the data frames back on the
// bus (link 0xE103 from 0x1F00) so the service sees its own output. It is
// also the alarm handler's Fastnet alarm output and runs the Fastnet
// housekeeping (Maintenance) once a second on the maintenance thread.
//
// Threads: Send and the Send* operations from the bus thread (receive
// handler), the Fastnet output thread, the maintenance thread and any thread
// that raises or acknowledges an alarm.
// m_sendMutex is held for the packet build, the multicast send, the
// publication and the logging of one frame; under it Send never sleeps, and
// takes only the bus queue's and the traffic log's locks, each briefly.
// Lock order: the alarm handler calls SendAlarmSet/SendAlarmClear with its
// own lock held, so it comes first; SendPilotData reads the alarm state
// before sending and never asks the alarm handler with m_sendMutex held. The
// channel and menu tables' lock is never held while this sender is called.
class FastnetSenderImplementation : private IDataItemObserver, public FastnetSender, private IAlarmInterface {
public:
    // Announces the pilot, then joins the alarm handler's outputs.
    FastnetSenderImplementation(ConfigManager* configManager, ErrorHandler* errorHandler, FastnetLogger* logger,
                                FastnetMenus* menus, MessageQueue<DataItem>* messageQueue);
    // Leaves the alarm handler first: no alarm reaches a half-destroyed sender.
    ~FastnetSenderImplementation() override;
    FastnetSenderImplementation(const FastnetSenderImplementation&) = delete;
    FastnetSenderImplementation& operator=(const FastnetSenderImplementation&) = delete;

    void Send(std::vector<unsigned char> frame) override;
    void SendAck(uint8_t node, uint8_t sequence) override;
    void SendChannelEnable(uint8_t node, std::vector<unsigned char> channels) override;
    void SendChannelLabels(std::vector<FastnetMenus::LabelForTransmit> const& labels) override;
    void SendHeading(HeadingDistributionData const& data) override;
    void SendPilotData(PilotStatusData const& data) override;
    void SendSensorData(SensorDistributionData const& data) override;
    void SendSystemBearingMode(uint8_t node, eBearingMode mode) override;
    void SendSystemTime(TimeDistributionData const& data) override;
    void SendWindData(WindDistributionData const& data) override;

    // Once a second on the maintenance thread: channel enables, due labels,
    // menus, and the bearing mode on the first three runs after a reset of
    // bearingModeSentCount.
    void Maintenance();

private:
    // The sender subscribes to nothing; the bus is only published to.
    void Update(const DataItem& item) override;
    void SendAlarmClear() override;
    void SendAlarmSet(unsigned char source, unsigned char kind, eErrorType code) override;

    ErrorHandler* m_errorHandler;
    ConfigManager* m_configManager;
    FastnetLogger* m_logger;
    FastnetMenus* m_menus;
    std::unique_ptr<MulticastSenderInterface> m_multicastSender;
    PriorityInheritanceMutex m_sendMutex;
};
