#pragma once
#include "core/DataElement.h"
#include "core/Identifiers.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class IDataItemObserver;
struct OVProtocolHeader;

// One bus message: who sent it, over which link, for which configuration area,
// and an ordered list of shared elements. Built on one thread, then moved into
// the bus; after publication it is only read.
class DataItem {
public:
    DataItem();
    DataItem(eSenderId sender, eSenderInstance instance, eLinkId link, IDataItemObserver* originator,
             eConfigId config);
    DataItem(unsigned short senderAddress, eLinkId link, IDataItemObserver* originator, eConfigId config);

    void AddAngleDataElement(eFieldId field, const Angle& value, bool ages);
    void AddFloatDataElement(eFieldId field, double value, bool ages);
    void AddIntegerDataElement(eFieldId field, int value, bool ages);
    // Each adds one shared element stamped with the item's timestamp.
    void AddMetaDataElement(eFieldId field, std::string value, bool ages);
    void AddRawDataElement(std::vector<uint8_t> value, bool ages);

    // Drops the elements and restamps; the header stays.
    void ResetDataItem();
    // Link, sender and instance from a board-protocol header; restamps.
    void SetHeaderData(const OVProtocolHeader& header);
    // The link named by a board-protocol link letter; 0xE101 for any other byte value.
    static eLinkId LinkFromLetter(uint8_t letter);

    unsigned short SenderAddress() const { return PackSender(m_senderId, m_senderInstance); }

    eConfigId m_configId;
    eLinkId m_linkId;
    eSenderId m_senderId;
    eSenderInstance m_senderInstance;
    std::chrono::steady_clock::time_point m_timestamp;
    std::vector<std::shared_ptr<DataElement>> m_elements;
    IDataItemObserver* m_originator;
};
