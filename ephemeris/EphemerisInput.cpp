#include "ephemeris/Read.h"

namespace covergrid {

void Read::readEphemeris() {}

}  // namespace covergrid
