/*
 * Turns raw analogue counts arriving on the bus into published voltages and engineering values.
 * LoadConfig rebuilds m_converters, a map keyed by packed sender address and channel, from the
 * "boards" configuration plus two fixed supply converters. Update either rebuilds that map on a
 * matching config notice, or reads an item's reference count. In the second case it maps each raw
 * field to a channel and lets ProcessAnalogueData convert it through the map. Results for one
 * incoming item are gathered into a single outgoing item, which is published only when it holds at
 * least one element.
 */
#include "sensors/AnalogueData.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/OutsideLog.h"
#include "core/StringUtility.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
constexpr eFieldId cFieldReference = static_cast<eFieldId>(0x0811);
constexpr unsigned cFirstRawField = 0x0801;
constexpr unsigned cLastRawField = 0x0807;
// The voltage field is this base plus the channel, so channel 2 maps to 0x1832. The value field is
// cValueFieldBase plus the channel, so channel 2 maps to 0x1802.
constexpr unsigned cVoltageFieldBase = 0x1830;
constexpr unsigned cValueFieldBase = 0x1800;
constexpr eFieldId cFieldSupplyVoltage = static_cast<eFieldId>(0x1836);
constexpr eFieldId cFieldSupplyCurrent = static_cast<eFieldId>(0x1837);

constexpr int cLastSharedChannel = 5;  // channels with a voltage and a value field
constexpr int cSupplyVoltageChannel = 6;
constexpr int cSupplyCurrentChannel = 7;
// Only instance 0 of the interface board gets the supply converters and the supply fields.
constexpr unsigned short cInterfaceBoardAddress = PackSender(eSenderInterfaceBoard, static_cast<eSenderInstance>(0));

// Change-notice areas that rebuild the converters.
constexpr eConfigId cAnalogueArea = static_cast<eConfigId>(8);
constexpr eConfigId cAnalogueReloadArea = static_cast<eConfigId>(15);
constexpr eConfigId cTillerArea = static_cast<eConfigId>(23);

enum class ConverterKind { None, Linear, Thermistor };

// Any function code not listed gives None, so that channel gets no converter even when enabled.
ConverterKind KindOfFunction(int function)
{
    switch (function) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 21:
    case 22:
        return ConverterKind::Linear;
    case 5:
    case 6:
        return ConverterKind::Thermistor;
    default:
        return ConverterKind::None;
    }
}

// The instance part of a "boards" key: a number in any of the usual bases
// (0x.. hexadecimal, leading 0 octal), trailing text ignored. False when it is
// no number or names no instance: a board instance is one byte, and a larger
// number would silently stand for another board.
bool ParseInstance(const std::string& text, eSenderInstance& instance)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno only on overflow, so a stale ERANGE left over from an earlier call must be
    // cleared first.
    errno = 0;
    const long value = std::strtol(begin, &end, 0);
    // Example: "0x10" gives 16 and is accepted, while "300" or "-1" are rejected.
    if (end == begin || errno == ERANGE || value < 0 || value > 0xFF) {
        return false;
    }
    instance = static_cast<eSenderInstance>(value);
    return true;
}
}  // namespace

AnalogueData::AnalogueData(ConfigManager* config, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_config(config)
{
    // Loading comes before subscribing, so the first update already finds the converters.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderAnalogueBoard, this);
    m_messageQueue->Subscribe(eSenderInterfaceBoard, this);
    m_messageQueue->Subscribe(eSenderDriveUnit, this);
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

AnalogueData::~AnalogueData()
{
    Unsubscribe();
}

void AnalogueData::LoadConfig()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EventLogger::LogEvent("Loading configuration for Analogue module");
    // Clearing first drops converters for boards or channels that were removed or disabled since
    // the last load.
    m_converters.clear();

    // The pilot interface board's own supply channels are always converted.
    m_converters[{cInterfaceBoardAddress, cSupplyVoltageChannel}] =
        std::make_unique<VoltageMonitor>(20.0, 20.0, 12.0, 12.0);
    // The reference voltage for the current channel comes from settings and defaults to 3.3 V.
    m_converters[{cInterfaceBoardAddress, cSupplyCurrentChannel}] =
        std::make_unique<CurrentMonitor>(m_config->GetDoubleValue(Section::cSettings, Key::cCurrent3V3, 3.3));

    for (const auto& entry : m_config->GetSection(Section::cBoards)) {
        const std::string& boardKey = entry.first;
        const std::vector<std::string> parts = string_split(boardKey, ':');
        // Only keys of the form "<sender>:<instance>" are used; any other key in the section is
        // skipped silently.
        if (parts.size() != 2) {
            continue;
        }
        const eSenderId sender = Sender::GetSenderIdFromString(parts[0]);
        if (sender != eSenderAnalogueBoard && sender != eSenderKrb2Board && sender != eSenderDriveUnit &&
            sender != eSenderInterfaceBoard) {
            continue;
        }
        eSenderInstance instance;
        if (!ParseInstance(parts[1], instance)) {
            OutsideLog::Error("Invalid analogue configuration for %s", OutsideLog::Cut(boardKey).c_str());
            continue;
        }
        const unsigned short packedSender = PackSender(sender, instance);
        // The interface board gets 4 channels here, so configuration never replaces the fixed
        // supply converters on its channels 6 and 7.
        const int channelCount = GetChannelCount(sender, instance);
        for (int channel = 1; channel <= channelCount; ++channel) {
            // Example: key "B:1", channel 3 reads the section "B:1:ch3".
            const std::string section = boardKey + ":ch" + std::to_string(channel);
            if (!m_config->GetBoolValue(section, Key::cEnabled)) {
                continue;
            }
            std::unique_ptr<Analogue> converter = BuildConverter(section, sender == eSenderInterfaceBoard);
            // A null result means the function has no converter kind, and the channel is left
            // unconverted.
            if (converter) {
                m_converters[{packedSender, channel}] = std::move(converter);
            }
        }
    }
}

std::unique_ptr<Analogue> AnalogueData::BuildConverter(const std::string& section, bool interfaceBoard)
{
    // A missing type reads as 0, which is linear. With every point defaulting to 0, both voltages
    // match, so the value is always 0.
    switch (KindOfFunction(m_config->GetIntValue(section, Key::cAnalogueType, 0))) {
    case ConverterKind::Linear: {
        // The pilot interface board's inputs always run off its 5 V reference.
        const bool reference5V =
            interfaceBoard || m_config->GetStringValue(section, Key::cReference) == AnalogueConstants::cReferenceString5V;
        const double minValue = m_config->GetDoubleValue(section, Key::cMinimumValue, 0.0);
        const double maxValue = m_config->GetDoubleValue(section, Key::cMaximumValue, 0.0);
        const double minVoltage = m_config->GetDoubleValue(section, Key::cMinimumVoltage, 0.0);
        const double maxVoltage = m_config->GetDoubleValue(section, Key::cMaximumVoltage, 0.0);
        return std::make_unique<StandardAnalogue>(maxVoltage, maxValue, minVoltage, minValue, reference5V);
    }
    case ConverterKind::Thermistor:
        return std::make_unique<TemperatureAnalogue>(m_config->GetDoubleValue(section, Key::cTemperatureOffset, 0.0),
                                                     m_config->GetIntValue(section, Key::cTemperatureCoeff, 3977));
    case ConverterKind::None:
        break;
    }
    return nullptr;
}

void AnalogueData::Update(const DataItem& item)
{
    if (item.m_senderId == eSenderConfigNotice) {
        // Other notice areas are ignored. A notice never carries channel data, so it returns
        // either way.
        if (item.m_configId == cAnalogueArea || item.m_configId == cAnalogueReloadArea ||
            item.m_configId == cTillerArea || item.m_configId == eConfigAll) {
            LoadConfig();
        }
        return;
    }

    const DataElement* referenceElement = nullptr;
    // Every channel needs the reference count, so an item without that element publishes nothing.
    // The first such element wins.
    for (const auto& element : item.m_elements) {
        if (element->m_fieldId == cFieldReference) {
            referenceElement = element.get();
            break;
        }
    }
    if (referenceElement == nullptr) {
        return;
    }
    const int reference = referenceElement->GetIntegerData();

    // The output keeps the incoming sender and instance, so consumers can tell boards apart.
    DataItem out(item.m_senderId, item.m_senderInstance, eLinkPilot, this, eConfigNone);
    const unsigned short packedSender = item.SenderAddress();
    for (const auto& element : item.m_elements) {
        // Fields outside the raw range give channel 0 and are skipped, including the reference
        // field itself.
        const int channel = GetChannelFromField(element->m_fieldId);
        if (channel != 0) {
            ProcessAnalogueData(packedSender, channel, element->GetIntegerData(), reference, out);
        }
    }
    if (!out.m_elements.empty()) {
        m_messageQueue->PublishData(std::move(out));
    }
}

void AnalogueData::ProcessAnalogueData(unsigned short packedSender, int channel, int raw, int reference,
                                       DataItem& out)
{
    const auto found = m_converters.find({packedSender, channel});
    // Channels with no converter, such as disabled ones, are dropped silently.
    if (found == m_converters.end()) {
        return;
    }
    const Analogue& converter = *found->second;
    const double voltage = converter.ConvertADCToVoltage(raw, reference);
    // A thermistor out of range, or a reference of 0 on a 5 V input, gives no voltage and
    // therefore nothing at all for that channel.
    if (!std::isfinite(voltage)) {
        return;
    }
    // Settings such as "inf" or "nan" can make the value non-finite while the
    // voltage is sound: the voltage is still published.
    const double value = converter.NormaliseVoltage(voltage);
    // Channels 1 to 5 publish a voltage field as well as a value field. The supply channels 6 and
    // 7 publish only their value.
    if (channel <= cLastSharedChannel) {
        out.AddFloatDataElement(GetRawVoltageFieldFromChannel(channel), voltage, true);
        if (std::isfinite(value)) {
            out.AddFloatDataElement(GetCalculatedFieldFromChannel(channel, packedSender), value, true);
        }
        return;
    }
    const eFieldId field = GetCalculatedFieldFromChannel(channel, packedSender);
    // For channels above 5 from any sender other than interface board instance 0, the field is
    // eFieldNone and nothing is added.
    if (field != eFieldNone && std::isfinite(value)) {
        out.AddFloatDataElement(field, value, true);
    }
}

int AnalogueData::GetChannelFromField(eFieldId field)
{
    if (field < cFirstRawField || field > cLastRawField) {
        return 0;
    }
    // Raw fields are contiguous, so 0x0803 maps to channel 3.
    return static_cast<int>(field - cFirstRawField) + 1;
}

eFieldId AnalogueData::GetRawVoltageFieldFromChannel(int channel)
{
    if (channel < 1 || channel > cLastSharedChannel) {
        return eFieldNone;
    }
    return static_cast<eFieldId>(cVoltageFieldBase + channel);
}

eFieldId AnalogueData::GetCalculatedFieldFromChannel(int channel, unsigned short packedSender)
{
    if (channel >= 1 && channel <= cLastSharedChannel) {
        return static_cast<eFieldId>(cValueFieldBase + channel);
    }
    if (packedSender == cInterfaceBoardAddress) {
        if (channel == cSupplyVoltageChannel) {
            return cFieldSupplyVoltage;
        }
        if (channel == cSupplyCurrentChannel) {
            return cFieldSupplyCurrent;
        }
    }
    return eFieldNone;
}

int AnalogueData::GetChannelCount(eSenderId sender, eSenderInstance instance)
{
    switch (sender) {
    case eSenderInterfaceBoard:
    case eSenderMainInterfaceBoard:
        return 4;
    case eSenderAnalogueBoard:
        // Analogue board instance 0 has 4 channels; every other instance has 5.
        return instance == 0 ? 4 : 5;
    case eSenderKrb2Board:
        return 1;
    default:
        return 0;
    }
}
