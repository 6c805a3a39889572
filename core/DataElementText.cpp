#include "core/DataElement.h"

#include <cmath>
#include <cstdio>

// Plain text of a value; the display formats by field replace these.
std::string DataElement::ToString() const
{
    const double value = GetFloatData();
    if (std::isnan(value)) {
        return "n/a";
    }
    char text[400];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string MetaDataElement::ToString() const
{
    return m_value;
}
