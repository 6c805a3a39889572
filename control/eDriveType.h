#pragma once

// The kind of rudder drive, from "ruddertype" in section "commissioning".
// 0 is an on/off drive; 1 to 4 are variable-speed drives, which differ only in
// where the minimum-drive searches start and in the default "mindrive".
enum eDriveType : int {
    eDriveTypeBangBang = 0,
    eDriveTypeVariable = 1,  // searches start at 20 %, "mindrive" defaults to 40 %
    eDriveTypeVariable2 = 2,  // 2 to 4: searches start at 0 %, "mindrive" defaults to 0 %
    eDriveTypeVariable3 = 3,
    eDriveTypeVariable4 = 4,
};
