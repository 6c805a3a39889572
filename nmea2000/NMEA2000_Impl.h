#pragma once
#include "core/CanReceiveBound.h"
#include "core/IDataItemObserver.h"
#include "core/MulticastSenderInterface.h"
#include "core/PriorityInheritanceMutex.h"
#include "nmea2000/stack/NMEA2000.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class ConfigManager;
class N2kHandler;
class N2kLogger;
class TimeSync;
class tN2kDeviceList;

// The kinds of data a bus device supplies; the names are the keys of the
// "cansource" section.
enum eN2KSourceType : int {
    eN2KAny = 0,
    eN2KDepth = 1,
    eN2KWind = 2,
    eN2KHeading = 3,
    eN2KPosition = 4,
    eN2KNavigation = 5,
    eN2KSpeed = 6,
    eN2KEnvironment = 7,
    eN2KAnalogue = 8,
    eN2KTripLogs = 9,
    eN2KMOB = 10,
    eN2KSensor = 11,
    eN2KTides = 12,
    eN2KSystemTime = 13,
    eN2KAddressClaim = 14,
    eN2KLoadCell = 15,
    eN2KRudder = 16,
};

// One received CAN frame waiting for the stack.
struct CanBusMsg {
    uint32_t identifier = 0;
    uint8_t length = 0;
    uint8_t data[8] = {};
};

// The stack's CAN driver: frames travel in board packets on the 'C' link, out
// on port 2060 and in as items on link 0xE105. Also the pilot's identity on
// the bus, owner of the device list and the receive handler, and keeper of
// what each bus address has sent.
//
// Threads: Update on the bus thread; SendMsg from the output thread and from
// the stack itself; PersistN2KDevices on the maintenance thread; the address
// lookup from any thread. One class-wide recursive lock (Lock(), inheriting
// priority: the bus thread and the lookups of the steering threads share it
// with the output thread) guards the
// stack, the receive queue, m_pN2kDeviceList and the class-wide tables: the
// lookup is a plain function, so the lock cannot belong to one object, and
// handlers that send from inside ParseMessages enter it again on the same
// thread. Nothing under it waits for disk or the network (multicast sends do
// not block).
//
// While it exists it opens the bound on CAN frames between the board reader
// and the stack (CanReceiveBound) and tells it of every frame it takes off the
// bus, so that a flood is dropped at the reader instead of piling up on the bus.
// Where the bound dropped frames, the stack abandons the fast packets it has
// not completed of each source and PGN that lost a frame there (every one,
// where the frames lost are unknown: board packets lost at the reader's
// socket, thrown away by the reader or left in its replaced sockets, a
// replacement of its sockets at all, or too many kinds), once it has taken
// the frames that came before the loss: no message
// is put together from frames on both sides of it. Where the receive queue
// had to let frames go, it abandons every one. An item is taken whole or not
// at all (CanFrameFields, as the board reader publishes packets): one with a
// frame that is not whole gives the stack none of its frames and abandons
// every fast packet in progress.
class NMEA2000_Impl : private IDataItemObserver, public tNMEA2000 {
public:
    NMEA2000_Impl(ConfigManager* config, MessageQueue<DataItem>* messageQueue, N2kLogger* logger,
                  TimeSync* timeSync);
    ~NMEA2000_Impl() override;
    NMEA2000_Impl(const NMEA2000_Impl&) = delete;
    NMEA2000_Impl& operator=(const NMEA2000_Impl&) = delete;

    void Update(const DataItem& item) override;

    bool CANSendFrame(unsigned long id, unsigned char len, const unsigned char* buf, bool wait_sent) override;
    bool CANOpen() override;
    bool CANGetFrame(unsigned long& id, unsigned char& len, unsigned char* buf) override;

    static uint8_t GetSourceFromUniqueId(unsigned long name);
    // The address lookup installed for the sensor sources: nothing when not listed.
    static std::optional<uint8_t> FindAddress(uint64_t name);
    void UpdateReceivedPGNs(uint8_t source, unsigned long pgn);
    void UpdateReceivedSourceTypes(eN2KSourceType type, uint8_t source);
    static std::string N2KSourceTypeToString(eN2KSourceType type);
    void PersistN2KDevices();

    // The unique number of the NAME from the serial number (21 bits kept by the stack).
    static uint32_t UniqueNumberFromSerial(const std::string& serial);

    static PriorityInheritanceMutex& Lock();

    static tN2kDeviceList* m_pN2kDeviceList;
    static std::map<uint8_t, std::set<unsigned long>> m_receivedPGNs;
    static std::map<eN2KSourceType, std::set<uint64_t>> m_sourceTypeDevices;

    static const char* const cCANRxHeadings;
    static const char* const cCANTxHeadings;

    // Outside input fills these: each is bounded.
    static constexpr std::size_t cMaxQueuedFrames = 256;
    static constexpr std::size_t cMaxSetEntries = 256;

private:
    void SendFrame(unsigned long id, unsigned char len, const unsigned char* buf);
    // Received frames were lost just before those to come. Under Lock().
    void FramesLost(const CanReceiveBound::Loss& loss);

    std::unique_ptr<MulticastSenderInterface> m_sender;
    std::unique_ptr<N2kHandler> m_handler;
    ConfigManager* m_config;
    std::deque<CanBusMsg> m_receiveQueue;
    long long m_lastReopenMs = 0;
};
