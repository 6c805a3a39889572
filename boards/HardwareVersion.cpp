/*
 * Takes each bus item from the main interface board, picks out the two version fields and, for
 * each value that differs from the one last kept, logs it, keeps it in the shared static and
 * queues a write of it to the hardware section of the configuration database. One loop body serves
 * both fields through pointers to the static, the log line and the key.
 */
#include "boards/HardwareVersion.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"

#include <string>

namespace {
constexpr eFieldId cFieldHardwareVersion = static_cast<eFieldId>(0x5121);
constexpr eFieldId cFieldInterfaceVersion = static_cast<eFieldId>(0x5123);
}  // namespace

uint32_t HardwareVersion::hardwareVersion = 0;
uint32_t HardwareVersion::interfaceVersion = 1;

HardwareVersion::HardwareVersion(MessageQueue<DataItem>* bus, ConfigManager* config)
    : IDataItemObserver(bus), m_config(config)
{
    m_messageQueue->Subscribe(cFieldHardwareVersion, this);
    m_messageQueue->Subscribe(cFieldInterfaceVersion, this);
}

HardwareVersion::~HardwareVersion()
{
    Unsubscribe();
}

void HardwareVersion::Update(const DataItem& item)
{
    if (item.m_senderId != eSenderMainInterfaceBoard) {
        return;
    }
    for (const auto& element : item.m_elements) {
        uint32_t* lastSeen = nullptr;
        const char* eventLine = nullptr;
        const std::string* key = nullptr;
        if (element->m_fieldId == cFieldHardwareVersion) {
            lastSeen = &hardwareVersion;
            eventLine = "Found Hardware Version %u";
            key = &Key::cMainIfVersion;
        } else if (element->m_fieldId == cFieldInterfaceVersion) {
            lastSeen = &interfaceVersion;
            eventLine = "Found Interface Version %u";
            key = &Key::cOVPVersion;
        } else {
            continue;
        }
        const int reading = element->GetIntegerData();
        const uint32_t value = static_cast<uint32_t>(reading);
        // Only a change goes on: the statics start at 0 and 1, so a board that reports interface
        // version 1 straight away is neither logged nor written.
        if (value == *lastSeen) {
            continue;
        }
        EventLogger::LogEvent(eventLine, value);
        *lastSeen = value;
        // Area 0: the entries are for the record, no module reloads on them.
        m_config->QueueDatabaseUpdate(Section::cHardware, *key, std::to_string(reading), eConfigNone);
    }
}
