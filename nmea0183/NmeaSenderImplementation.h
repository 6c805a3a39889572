#pragma once
#include "core/IDataItemObserver.h"
#include "core/MulticastSenderInterface.h"
#include "core/PriorityInheritanceMutex.h"
#include "nmea0183/NmeaSender.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

class ConfigManager;
class DataItem;
class NmeaBaud;
class NmeaLogger;

// Formats the heading, rate-of-turn and rudder sentences, puts each on the
// board ports whose transmit filter ("txfilter" of "nmea1", "nmea2") names
// its type, one board packet per port on 2060, and records it in the traffic
// log. Ports other than 1 and 2 never transmit.
//
// Threads: SendHeadingData, SendSensorData and Send on the output thread, one
// at a time (the text buffer is theirs alone); LoadConfig on the
// bus thread. The filters are rebuilt whole and swapped in under
// m_filterMutex; senders take a reference to the current set under it and
// read it without the lock. No other lock is held with it. It inherits
// priority: the bus thread takes it beside the normal output thread.
class NmeaSenderImplementation : IDataItemObserver, public NmeaSender {
public:
    // None owned; all must outlive this object. The baud object is kept only.
    NmeaSenderImplementation(ConfigManager* configManager, MessageQueue<DataItem>* bus, NmeaBaud* baud,
                             NmeaLogger* logger);
    ~NmeaSenderImplementation() override;

    void Update(const DataItem& item) override;
    // Rebuilds the transmit filters of ports 0 to 2.
    void LoadConfig();

    void SendHeadingData(const HeadingDistributionData& data) override;
    void SendSensorData(const SensorDistributionData& data) override;
    void Send(eNMEASentenceType type, char* sentence, int length) override;

    // What a receiver's buffer holds, CR LF included.
    static constexpr int cMaxSentenceLength = 92;
    // The type the entry "XDR-b" stands for.
    static constexpr eNMEASentenceType cXdrB = static_cast<eNMEASentenceType>(37);

private:
    struct Filters {
        std::map<int, std::set<eNMEASentenceType>> ports;
        std::set<eNMEASentenceType> all;  // the union of every port's set
    };
    std::shared_ptr<const Filters> CurrentFilters();

    ConfigManager* m_configManager;
    [[maybe_unused]] NmeaBaud* m_baud;  // kept for the ports' rates; nothing here reads it yet
    NmeaLogger* m_logger;
    std::unique_ptr<MulticastSenderInterface> m_sender;

    char m_buffer[1024];

    PriorityInheritanceMutex m_filterMutex;
    std::shared_ptr<const Filters> m_filters;  // under m_filterMutex
};
