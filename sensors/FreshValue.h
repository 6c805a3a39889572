#pragma once
#include "core/DataElement.h"
#include "core/Identifiers.h"

#include <memory>

class DataStore;

// A data-store read that no element older than maxAgeMs passes, measured
// from its own time stamp on the Clock seam: the store itself never ages an
// element published without the ageing flag, and a steering input must not
// pass for fresh on that account. Same lookup rule as the store otherwise.
// maxAgeMs must be 1 or more. Any thread; allocates nothing.
bool RetrieveFreshElement(DataStore* store, eFieldId field, unsigned short address, int maxAgeMs,
                          std::shared_ptr<DataElement>& element);
