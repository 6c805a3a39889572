#pragma once
// What the pilot state, alarm handler and output base tests share: settings in
// memory, a recording bus, and its items seen as integer values.
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"

#include <vector>

// One published integer element; equal when field and value are.
struct PublishedValue {
    unsigned short sender;
    eLinkId link;
    int field;
    int value;
    bool ages;
    bool operator==(const PublishedValue& o) const { return field == o.field && value == o.value; }
};

inline std::vector<PublishedValue> PublishedValues(RecordingBus& bus)
{
    std::vector<PublishedValue> values;
    for (const DataItem& item : bus.Items()) {
        for (const auto& element : item.m_elements) {
            values.push_back({item.SenderAddress(), item.m_linkId, element->m_fieldId, element->GetIntegerData(),
                              element->m_ages});
        }
    }
    return values;
}

// Last published value of a field, or -1000 when none.
inline int LastValue(RecordingBus& bus, int field)
{
    const std::vector<int> values = bus.IntegerValues(static_cast<unsigned>(field));
    return values.empty() ? -1000 : values.back();
}
