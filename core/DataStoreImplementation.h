#pragma once
#include "core/Clock.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/IDataItemObserver.h"
#include "core/Identifiers.h"
#include "core/PriorityInheritanceMutex.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class BoardManager;
class DampingManagerImplementation;
class DeviceManager;

// The newest element of every field from every packed sender of the followed
// senders, as it arrived on the bus (shared, never copied or changed).
//
// The table is bounded: a fully equipped boat has some hundreds of entries, but
// every instance byte of every field a board sends makes a new one, so a board
// (faulty or hostile) could grow it without end, and the diagnostics pages copy
// it under the lock the 10 ms path reads through. Beyond cMaxEntries an existing
// entry still updates and the pilot's own (31, bounded by its code; the reader
// drops 31 from the link) are still added; any other new entry takes the place
// of an entry not written for 60 s or more (judged by its element's stamp), so
// a new source after a flood is still heard; failing that it is dropped, with
// one Error line a minute giving the count. Of those entries, the one first
// stored most recently goes: the oldest entries are what readers take at any
// age (values a board sends once at start), while a flood's own keys came
// last. An entry whose element does not age is read at any age and never
// goes, nor does the pilot's own.
//
// Threads: Update on the bus thread; reads on any thread. m_mutex (recursive,
// inheriting priority: steering threads and normal ones share it) guards
// m_dataMap, m_firstStored and the entry counts and is held for the whole of
// one Update or one read. The single damped reads ask the damping service
// before taking m_mutex; only the list read holds both, always m_mutex first,
// then the damping mutex.
class DataStoreImplementation : public IDataItemObserver, public DataStore {
public:
    // Subscribed in this order.
    static constexpr std::array<eSenderId, 17> cFollowedSenders = {
        static_cast<eSenderId>(31), static_cast<eSenderId>(15), static_cast<eSenderId>(12),
        static_cast<eSenderId>(11), static_cast<eSenderId>(16), static_cast<eSenderId>(10),
        static_cast<eSenderId>(13), static_cast<eSenderId>(30), static_cast<eSenderId>(24),
        static_cast<eSenderId>(19), static_cast<eSenderId>(1),  static_cast<eSenderId>(2),
        static_cast<eSenderId>(5),  static_cast<eSenderId>(7),  static_cast<eSenderId>(8),
        static_cast<eSenderId>(6),  static_cast<eSenderId>(32)};

    // None of the pointers is owned; the board and device registries may be
    // null where no page is built.
    DataStoreImplementation(BoardManager* boardManager, DampingManagerImplementation* dampingManager,
                            DeviceManager* deviceManager, MessageQueue<DataItem>* bus);
    ~DataStoreImplementation() override;

    void Update(const DataItem& item) override;

    bool RetrieveAngleData(eFieldId field, unsigned short sender, Angle& value, int maxAgeMs) override;
    bool RetrieveAngleDataDamped(eFieldId field, unsigned short sender, Angle& value) override;
    bool RetrieveDataElement(eFieldId field, unsigned short sender, std::shared_ptr<DataElement>& element,
                             int maxAgeMs) override;
    // As RetrieveDataElement, also giving the packed sender the element is
    // stored under: its own sender, which a wildcard read does not name.
    // Output unchanged when not found.
    bool RetrieveDataElementAndSender(eFieldId field, unsigned short sender, std::shared_ptr<DataElement>& element,
                                      unsigned short& storedSender, int maxAgeMs);
    bool RetrieveIntData(eFieldId field, unsigned short sender, int& value, int maxAgeMs) override;
    bool RetrieveFloatData(eFieldId field, unsigned short sender, double& value, int maxAgeMs) override;
    bool RetrieveFloatDataDamped(eFieldId field, unsigned short sender, double& value) override;
    bool RetrieveMetaData(eFieldId field, unsigned short sender, std::string& value, int maxAgeMs) override;
    void RetrieveFloatDataList(const std::vector<DataStoreRead>& reads, int maxAgeMs, double* values) override;

    // Diagnostics pages (DataStorePages.cpp), web thread. Each builds from
    // CopyTable(), so m_mutex is not held while rendering.
    std::string GetStatisticsString();
    std::string GetHTMLString(eSenderId sender);

    // A copy of the table sharing the elements, taken under m_mutex.
    DataStoreMap CopyTable();

    // About ten times a fully equipped boat.
    static constexpr std::size_t cMaxEntries = 8192;
    std::size_t EntryCount();

private:
    struct EvictionCandidate {
        std::uint64_t firstStored;
        DataElement::TimePoint stamp;
        eFieldId field;
        unsigned short sender;
    };
    static std::uint32_t EntryKey(eFieldId field, unsigned short sender)
    {
        return (static_cast<std::uint32_t>(field) << 16) | sender;
    }
    // Full table: removes, of the entries not written for 60 s that age and
    // are not the pilot's own, the one first stored most recently. False when
    // there is none.
    bool EvictStaleEntry();

    DataStoreMap m_dataMap;
    PriorityInheritanceMutex m_mutex{PriorityInheritanceMutex::Kind::Recursive};
    std::size_t m_entryCount = 0;
    // New entries dropped since the last report, and when that was.
    std::size_t m_droppedEntries = 0;
    bool m_droppedReported = false;
    Clock::SteadyTime m_lastDropReport;
    // When each entry was first stored, as a count of entries made: kept
    // beside the table, so that its readers and copies stay as they are.
    std::unordered_map<std::uint32_t, std::uint64_t> m_firstStored;
    std::uint64_t m_entriesMade = 0;
    // Stale entries found by the last walk of the full table, first stored
    // most recently last; each is checked again before it goes. A walk holds
    // for a second: entries gone stale since are found by the next.
    std::vector<EvictionCandidate> m_evictionCandidates;
    bool m_scannedForStale = false;
    Clock::SteadyTime m_lastStaleScan;
    BoardManager* m_boardManager;
    DampingManagerImplementation* m_dampingManager;
    DeviceManager* m_deviceManager;
};
