#include "lattice/DoC.h"

namespace covergrid {

void DoC::run() {}

}  // namespace covergrid
