/*
 * Applies a module's setting names: the clamped input count, the active input's "default" text,
 * the input section names, and whether a bus notice calls for a reload.
 */
#include "sensors/SourceSettings.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/StringUtility.h"

int SourceSettings::ReadInputCount(ConfigManager* config) const
{
    if (countKey.empty()) {
        return 1;
    }
    const int count = config->GetIntValue(Section::cSettings, countKey, 1);
    if (count <= 0) {
        return 1;
    }
    // A stored 7 gives 4; 0 or -2 already gave 1 above.
    return count > cMaximumInputs ? cMaximumInputs : count;
}

std::string SourceSettings::ReadDefault(ConfigManager* config) const
{
    return moduleSection.empty() ? std::string() : config->GetStringValue(moduleSection, Key::cDefault);
}

std::string SourceSettings::InputSection(int input) const
{
    return sectionPrefix + std::to_string(input);
}

bool SourceSettings::NamesSection(const std::string& defaultText, const std::string& section)
{
    return string_compare_insensitive(defaultText, section);
}

bool SourceSettings::IsReloadNotice(const DataItem& item) const
{
    // A notice for all areas reloads every module, whatever its own area.
    return item.m_senderId == eSenderConfigNotice && (item.m_configId == configArea || item.m_configId == eConfigAll);
}
