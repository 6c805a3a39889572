/*
 * Turns an input's configuration section into a data-store address. Read takes the sender from the
 * "Source" text, Network classifies it, and the instance comes from the key that network uses.
 * NMEA 2000 stores only the unique id; LookUpDeviceAddress fills the instance from it before each
 * read.
 */
#include "sensors/SourceDescriptor.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/FieldLookup.h"
#include "core/N2KAddressLookup.h"

namespace {
constexpr int cSourceDescriptorProcessorUnit = 15;

eSenderInstance LowByte(int value)
{
    // Keeps only the low byte, because the instance fills the low 8 bits of the packed address:
    // 300 (0x12C) becomes 0x2C, that is 44.
    return static_cast<eSenderInstance>(static_cast<unsigned>(value) & 0xFFu);
}
}  // namespace

SourceDescriptor SourceDescriptor::Read(ConfigManager* config, const std::string& section, int input)
{
    SourceDescriptor source;
    source.input = input;
    source.section = section;
    source.sourceText = config->GetStringValue(section, Key::cSource);
    // The parser compares in lower case itself.
    source.sender = Sender::GetSenderIdFromString(source.sourceText);
    switch (source.Network()) {
    case SourceNetwork::Fastnet: {
        const eSenderInstance node = LowByte(config->GetIntValue(section, Key::cFastnetNode, 0));
        // A node of 0, or any value whose low byte is 0 such as 256, is stored as eInstanceAny
        // rather than as 0.
        source.instance = node == 0 ? eInstanceAny : node;
        break;
    }
    case SourceNetwork::Nmea0183:
        source.instance = LowByte(config->GetIntValue(section, Key::cInstance, 0));
        break;
    case SourceNetwork::Nmea2000:
        source.instance = eInstanceAny;
        source.uniqueId = config->GetUint64Value(section, Key::cUniqueId);
        break;
    case SourceNetwork::Processor:
    case SourceNetwork::Other:
        break;
    }
    return source;
}

SourceNetwork SourceDescriptor::Network() const
{
    switch (static_cast<int>(sender)) {
    case eSenderFastnet:
        return SourceNetwork::Fastnet;
    case eSenderNmea0183:
        return SourceNetwork::Nmea0183;
    case eSenderCanBus:
        return SourceNetwork::Nmea2000;
    case cSourceDescriptorProcessorUnit:
        return SourceNetwork::Processor;
    default:
        return SourceNetwork::Other;
    }
}

bool SourceDescriptor::LookUpDeviceAddress()
{
    const std::optional<uint8_t> address = N2KAddressLookup::Find(uniqueId);
    if (!address) {
        return false;
    }
    // The bus address replaces the instance on each successful look-up, so a device that moves
    // address is followed.
    instance = static_cast<eSenderInstance>(*address);
    return true;
}
