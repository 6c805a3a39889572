#pragma once

namespace ovp {
// Half away from zero, computed exactly as floor(x + 0.5) / ceil(x - 0.5) so that
// every rounding in the system agrees with the boards and displays.
double round(double x);
}  // namespace ovp
