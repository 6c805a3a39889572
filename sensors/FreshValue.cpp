/*
 * Wraps the store lookup with an age check on the element's own time stamp.
 */
#include "sensors/FreshValue.h"

#include "core/DataStore.h"

bool RetrieveFreshElement(DataStore* store, eFieldId field, unsigned short address, int maxAgeMs,
                          std::shared_ptr<DataElement>& element)
{
    // HasAged is called only after the lookup succeeds.
    return store->RetrieveDataElement(field, address, element, maxAgeMs) && !element->HasAged(maxAgeMs);
}
