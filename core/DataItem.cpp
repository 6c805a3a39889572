/*
 * Builds bus messages. The constructors set the header (sender, instance, link, configuration and
 * originator) and stamp the item with the current steady time. Each Add call appends a new shared
 * element that copies the item's timestamp at that moment, so a restamp from ResetDataItem or
 * SetHeaderData applies only to elements added afterwards. SetHeaderData takes the header from a
 * board-protocol packet and turns its link letter into a link through LinkFromLetter's table.
 */
#include "core/DataItem.h"

#include "core/Clock.h"
#include "core/OVProtocolHeader.h"

#include <utility>

namespace {
// Indexed by the letter minus '3', letters '3' to 'S'.
constexpr char cFirstLinkLetter = '3';
constexpr char cLastLinkLetter = 'S';
// Each entry is an eLinkId value; letters with no link of their own hold 0xE101, the same value
// LinkFromLetter returns for bytes outside the table.
constexpr uint32_t cLinkTable[cLastLinkLetter - cFirstLinkLetter + 1] = {
    0xE104,                                                  // '3' NMEA 0183 text
    0xE101, 0xE101, 0xE101, 0xE101, 0xE101, 0xE101,          // '4'..'9'
    0xE101, 0xE101, 0xE101, 0xE101, 0xE101, 0xE101, 0xE101,  // ':'..'@'
    0xE102,                                                  // 'A' the pilot's own items
    0xE101,                                                  // 'B'
    0xE105,                                                  // 'C' CAN frames
    0xE109,                                                  // 'D'
    0xE106,                                                  // 'E'
    0xE103,                                                  // 'F' Fastnet frames
    0xE101, 0xE101, 0xE101, 0xE101, 0xE101, 0xE101,          // 'G'..'L'
    0xE107,                                                  // 'M'
    0xE105,                                                  // 'N' CAN frames, as 'C'
    0xE101, 0xE101, 0xE101, 0xE101,                          // 'O'..'R'
    0xE10A,                                                  // 'S'
};
// In ASCII, '3' is 0x33 and 'S' is 0x53, so 0x53 - 0x33 + 1 = 33 entries.
static_assert(sizeof(cLinkTable) / sizeof(cLinkTable[0]) == 33, "one entry per letter from '3' to 'S'");
}  // namespace

// A default item has no configuration, sender or originator, uses the general link and is stamped
// now.
DataItem::DataItem()
    : m_configId(eConfigNone), m_linkId(eLinkGeneral), m_senderId(eSenderNone), m_senderInstance(eInstanceDefault),
      m_timestamp(Clock::Steady()), m_originator(nullptr)
{
}

DataItem::DataItem(eSenderId sender, eSenderInstance instance, eLinkId link, IDataItemObserver* originator,
                   eConfigId config)
    : m_configId(config), m_linkId(link), m_senderId(sender), m_senderInstance(instance),
      m_timestamp(Clock::Steady()), m_originator(originator)
{
}

// The high byte is the sender and the low byte the instance: 0x1203 gives sender 0x12 and instance
// 3.
DataItem::DataItem(unsigned short senderAddress, eLinkId link, IDataItemObserver* originator, eConfigId config)
    : DataItem(static_cast<eSenderId>(senderAddress >> 8), static_cast<eSenderInstance>(senderAddress & 0xFF), link,
               originator, config)
{
}

void DataItem::AddAngleDataElement(eFieldId field, const Angle& value, bool ages)
{
    // The element takes the item's current timestamp, not the time of this call.
    m_elements.push_back(std::make_shared<AngleDataElement>(field, value, m_timestamp, ages));
}

void DataItem::AddFloatDataElement(eFieldId field, double value, bool ages)
{
    m_elements.push_back(std::make_shared<FloatDataElement>(field, value, m_timestamp, ages));
}

void DataItem::AddIntegerDataElement(eFieldId field, int value, bool ages)
{
    m_elements.push_back(std::make_shared<IntegerDataElement>(field, value, m_timestamp, ages));
}

void DataItem::AddMetaDataElement(eFieldId field, std::string value, bool ages)
{
    m_elements.push_back(std::make_shared<MetaDataElement>(field, std::move(value), m_timestamp, ages));
}

void DataItem::AddRawDataElement(std::vector<uint8_t> value, bool ages)
{
    m_elements.push_back(std::make_shared<RawDataElement>(std::move(value), m_timestamp, ages));
}

void DataItem::ResetDataItem()
{
    // Drops only this item's references; any bus entry or store that shares an element keeps it
    // alive.
    m_elements.clear();
    m_timestamp = Clock::Steady();
}

void DataItem::SetHeaderData(const OVProtocolHeader& header)
{
    // Unknown letters become eLinkGeneral.
    m_linkId = LinkFromLetter(header.LinkLetter());
    m_senderId = header.Sender();
    m_senderInstance = header.Instance();
    m_timestamp = Clock::Steady();
}

eLinkId DataItem::LinkFromLetter(uint8_t letter)
{
    // Any byte may arrive from the network: look up only inside the table.
    if (letter < static_cast<uint8_t>(cFirstLinkLetter) || letter > static_cast<uint8_t>(cLastLinkLetter)) {
        return eLinkGeneral;
    }
    return static_cast<eLinkId>(cLinkTable[letter - cFirstLinkLetter]);
}
