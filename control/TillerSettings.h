#pragma once
#include "core/ConfigNames.h"
#include "core/Identifiers.h"
#include "sensors/SourceSettings.h"

#include <string>

// Setting names of the tillers. The external inputs follow the configured-
// source pattern, counted from 1: "settings"/"tillerinputs" inputs (1..4),
// input i in section "tillersource" + i. There is no "default": which tiller
// is in control follows the controls themselves.
namespace Tiller {
const std::string cTillerSource = "tillersource";
constexpr eConfigId cConfigTiller = static_cast<eConfigId>(23);
constexpr int cFirstExternalInput = 1;

inline SourceSettings InputSettings()
{
    return SourceSettings{"", Key::cTillerInputs, cTillerSource, cFirstExternalInput, cConfigTiller};
}
inline std::string InputSection(int input)
{
    return cTillerSource + std::to_string(input);
}
}  // namespace Tiller
