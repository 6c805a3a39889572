#pragma once
#include "core/Identifiers.h"

#include <string>

class ConfigManager;
class DataItem;

// The setting names of one module of the configured-source pattern, and the
// rules that read its input count and active input. Heading, for example:
//   { "heading", "headinginputs", "headingsource", 0, area 1 }
// gives inputs headingsource0.. with the count in settings/headinginputs and
// the active input's section name in heading/default.
struct SourceSettings {
    static constexpr int cMaximumInputs = 4;

    // Section holding "default", the section name of the active input; empty
    // for a module whose one input is always the active one.
    std::string moduleSection;
    // Key in "settings" holding the number of inputs; empty for one input.
    std::string countKey;
    // Input i lives in section sectionPrefix + i ("headingsource0").
    std::string sectionPrefix;
    // Number of the first input (the tiller inputs count from 1).
    int firstInput = 0;
    // The module's configuration area; notices for it or for all areas reload.
    eConfigId configArea = eConfigNone;
    // Whether every rebuild starts again from the first input, so that a
    // "default" naming no input selects it (wind, boat speed); otherwise the
    // active input stays as it was.
    bool rebuildSelectsFirstInput = false;

    // The count key as an integer, default 1; 0 or less gives 1, above 4 gives 4.
    int ReadInputCount(ConfigManager* config) const;
    // The "default" text of the module section; empty without one.
    std::string ReadDefault(ConfigManager* config) const;
    std::string InputSection(int input) const;
    // Whether a "default" text names this section: whole text, any letter case.
    static bool NamesSection(const std::string& defaultText, const std::string& section);
    // A configuration notice (sender 151) for the module's area or for all.
    bool IsReloadNotice(const DataItem& item) const;
};
