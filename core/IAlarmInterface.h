#pragma once
#include "core/eErrorType.h"

// An alarm output (a display network). The alarm handler calls it with its own
// lock held: an implementation must not call back into the handler.
class IAlarmInterface {
public:
    virtual ~IAlarmInterface() = default;
    virtual void SendAlarmClear() = 0;
    // The two bytes are the output's own addressing, passed through unchanged.
    virtual void SendAlarmSet(unsigned char source, unsigned char kind, eErrorType code) = 0;
};
