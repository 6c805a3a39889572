#pragma once
#include "core/Identifiers.h"

// A field identifier from its number, as tests write them (F(0x1A14)).
constexpr eFieldId F(unsigned value)
{
    return static_cast<eFieldId>(value);
}
