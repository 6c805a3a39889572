#pragma once
// The same capture as CapturedLog, under the name some tests use.
#include "support/CapturedLog.h"

using LogCapture = CapturedLog;
