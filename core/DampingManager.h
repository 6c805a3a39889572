#pragma once
#include "core/Angle.h"
#include "core/Identifiers.h"

#include <chrono>

class DataElement;

// Time-window filters of values, one per (field, packed sender), answering the
// mean of the samples of the last window (a direction mean for angles).
// Senders are packed (sender << 8 | instance) and matched exactly: no
// wildcards here.
//
// Threads: any thread; each operation is atomic with respect to the others.
class DampingManager {
public:
    virtual ~DampingManager() = default;

    // Replace any filter of (field, sender) with an empty one.
    virtual void AddAngle360DampingFilter(eFieldId field, unsigned short sender, std::chrono::milliseconds window) = 0;
    virtual void AddFloatDampingFilter(eFieldId field, unsigned short sender, std::chrono::milliseconds window) = 0;
    // Drops the samples of exactly (field, sender); kind and window stay.
    virtual void ClearFilter(eFieldId field, unsigned short sender) = 0;
    // Feeds the filter of (element's field, sender), if there is one.
    virtual void DampData(unsigned short sender, DataElement* element) = 0;
    virtual void DeleteFilterByField(eFieldId field) = 0;
    // No filter: false, output unchanged. Otherwise the output takes the
    // damped value and the result says whether it is finite.
    virtual bool RetrieveDampedAngle(eFieldId field, unsigned short sender, Angle& value) = 0;
    virtual bool RetrieveDampedFloat(eFieldId field, unsigned short sender, double& value) = 0;
};
