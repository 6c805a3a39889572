#include "config/ConfigManagerImplementation.h"

// Start-up steps of the store: records queued here with area 0 are written by
// the constructor's drain that follows.

void ConfigManagerImplementation::UpdateDefaultValues()
{
}

void ConfigManagerImplementation::ApplyDatabasePatches()
{
}
