#include "ephemeris/Read.h"

namespace covergrid {

void Read::run() {}

}  // namespace covergrid
