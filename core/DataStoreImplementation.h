#pragma once
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/IDataItemObserver.h"
#include "core/Identifiers.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

class BoardManager;
class DampingManagerImplementation;
class DeviceManager;

// The newest element of every field from every packed sender of the followed
// senders, as it arrived on the bus (shared, never copied or changed).
//
// Threads: Update on the bus thread; reads on any thread. m_mutex (recursive)
// guards m_dataMap and is held for the whole of one Update or one read. The
// damped reads ask the damping service before taking m_mutex, so this class
// never holds both; the data logger nests them as m_mutex, then the damping
// mutex.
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
    bool RetrieveIntData(eFieldId field, unsigned short sender, int& value, int maxAgeMs) override;
    bool RetrieveFloatData(eFieldId field, unsigned short sender, double& value, int maxAgeMs) override;
    bool RetrieveFloatDataDamped(eFieldId field, unsigned short sender, double& value) override;
    bool RetrieveMetaData(eFieldId field, unsigned short sender, std::string& value, int maxAgeMs) override;

    // Diagnostics pages (DataStorePages.cpp), web thread. Each builds from
    // CopyTable(), so m_mutex is not held while rendering.
    std::string GetStatisticsString();
    std::string GetHTMLString(eSenderId sender);

    // A copy of the table sharing the elements, taken under m_mutex.
    DataStoreMap CopyTable();

    // For the data logger, which holds the mutex across a whole row and reads
    // the live table meanwhile. GetTable() only while holding GetMutex().
    std::recursive_mutex& GetMutex() { return m_mutex; }
    const DataStoreMap& GetTable() const { return m_dataMap; }

private:
    DataStoreMap m_dataMap;
    std::recursive_mutex m_mutex;
    BoardManager* m_boardManager;
    DampingManagerImplementation* m_dampingManager;
    DeviceManager* m_deviceManager;
};
