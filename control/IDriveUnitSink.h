#pragma once
#include "control/DriveUnitConfiguration.h"

// Where the drive-unit settings go each time they are loaded: the board
// request handler, which sends them to every drive unit that has asked. It
// lives in a folder above this one, so the drive unit holds it through this
// interface, set by the application object once both exist.
//
// Threads: called on the thread that loaded the settings (the bus thread, or
// the constructing thread at start), never with a drive-unit lock held that
// the sink could need: the sink may read DriveUnit::GetDriveUnits.
class IDriveUnitSink {
public:
    virtual ~IDriveUnitSink() = default;
    virtual void UpdateDriveUnit(const DriveUnitConfigurationMap& driveUnits) = 0;
};
