/*
 * The constructor sets the re-arm time to the steady clock's now. LoadControlSignal parses the
 * input's control-signal source and keeps its sender, instance and field, plus the announced
 * instance.
 */
#include "control/TillerControlSignal.h"

#include "control/TillerSettings.h"
#include "control/TillerSource.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"

TillerControlSignal::TillerControlSignal() : m_rearmTime(Clock::Steady()) {}

void TillerControlSignal::LoadControlSignal(ConfigManager* config, int input)
{
    const std::string section = Tiller::InputSection(input);
    const TillerSource source = TillerSource::Parse(config->GetStringValue(section, Key::cControlSignalSource),
                                                    TillerSource::Role::ControlSignal);
    m_controlSender = source.sender;
    m_controlInstance = source.instance;
    m_controlField = source.field;
    // Only the low byte is kept, so 510 reads as 254.
    m_activeInstance = static_cast<uint8_t>(config->GetIntValue(section, Key::cTillerActiveInstance, 0) & 0xFF);
}
