#pragma once
#include "core/SystemPaths.h"

#include <string>

// The temporary HOME and system-path root that TestMain set up for this program.
inline std::string TestHome()
{
    return SystemPaths::HomeDirectory();
}
inline std::string TestRoot()
{
    return SystemPaths::Resolve("");
}
