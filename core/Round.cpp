/*
 * Rounds half away from zero: 2.5 gives 3.0, -2.5 gives -3.0.
 */
#include "core/Round.h"

#include <cmath>

namespace ovp {
double round(double x)
{
    return x >= 0.0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
}
}  // namespace ovp
