#pragma once
#include "core/IDataItemObserver.h"
#include "core/NmeaSentenceTypes.h"
#include "nmea0183/NmeaSentence.h"

#include <chrono>
#include <list>
#include <map>
#include <set>
#include <utility>
#include <vector>

class ConfigManager;
class DataItem;
class NmeaLogger;

// Turns the NMEA 0183 text that the boards forward (raw elements on link
// 0xE104, from the board's sender with the board port as instance) into bus
// values from that same sender and port. Each valid sentence goes to the
// traffic log; the port's receive filter decides which are handled, and the
// priority memories decide, per port, which of several sentences carrying a
// heading or a position wins.
//
// Threads: everything on the bus thread (Update, and LoadConfig from it);
// the constructor runs before the subscriptions exist. No lock is taken. The
// priority memories read steady time from the Clock seam.
class NmeaHandler : IDataItemObserver {
public:
    // None owned; all must outlive this object.
    NmeaHandler(ConfigManager* configManager, MessageQueue<DataItem>* bus, NmeaLogger* logger);
    ~NmeaHandler() override;

    void Update(const DataItem& item) override;
    // Rebuilds the receive filters from the "nmea<port>" sections.
    void LoadConfig();

    void ParseMessage(const std::vector<unsigned char>& bytes, DataItem& out);
    // One sentence from '$' to the end of its checksum field.
    void ParseSentence(const char* sentence, unsigned long length, DataItem& out);

    bool CheckHeadingPriority(int port, eNMEASentenceType type);
    bool CheckPositionPriority(int port, eNMEASentenceType type);
    bool CheckTrackPriority(int port, eNMEASentenceType type);

    void HandleGGA(int port, NmeaGGA& record, DataItem& out);
    void HandleGLL(int port, NmeaGLL& record, DataItem& out);
    void HandleVTG(int port, NmeaVTG& record, DataItem& out);
    void HandleHDM(int port, NmeaHDM& record, DataItem& out);
    void HandleHDT(int port, NmeaHDT& record, DataItem& out);
    void HandleHDG(int port, NmeaHDG& record, DataItem& out);
    void HandleROT(int port, NmeaROT& record, DataItem& out);
    void HandleTCF(int port, NmeaTCF& record, DataItem& out);
    void HandleVHW(int port, NmeaVHW& record, DataItem& out);
    void HandleVWR(int port, NmeaVWR& record, DataItem& out);
    void HandleVWT(int port, NmeaVWR& record, DataItem& out);
    void HandleXDR(int port, std::list<NmeaXDR>& measurements, DataItem& out);
    void HandleZDA(int port, NmeaZDA& record, DataItem& out);

    // The instance that stands for port 0.
    static constexpr int cPortZeroInstance = 20;
    static constexpr int cWildcardInstance = 0xFF;
    // A lower-priority sentence takes over once the higher one is this old.
    static constexpr std::chrono::nanoseconds cPriorityHold = std::chrono::seconds(5);

private:
    using PriorityMemory = std::map<int, std::pair<eNMEASentenceType, std::chrono::steady_clock::time_point>>;
    static bool CheckPriority(PriorityMemory& memory, const std::map<eNMEASentenceType, int>& table, int port,
                              eNMEASentenceType type);

    ConfigManager* m_configManager;
    NmeaLogger* m_logger;

    NmeaGGA m_gga;
    NmeaGLL m_gll;
    NmeaVTG m_vtg;
    NmeaHDM m_hdm;
    NmeaHDT m_hdt;
    NmeaHDG m_hdg;
    NmeaROT m_rot;
    NmeaTCF m_tcf;
    NmeaVHW m_vhw;
    NmeaVWR m_vwr;  // VWR and VWT
    NmeaZDA m_zda;

    std::map<int, std::set<eNMEASentenceType>> m_receiveFilter;
    PriorityMemory m_headingMemory;
    PriorityMemory m_positionMemory;
    PriorityMemory m_trackMemory;
};
