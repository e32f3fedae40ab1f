/*
 * Both constructors read the ephemeris once the DoC base is built.
 */
#include "ephemeris/Read.h"

namespace covergrid {

Read::Read() { readEphemeris(); }

Read::Read(std::unique_ptr<const GridSettings> store) : DoC(std::move(store)) { readEphemeris(); }

}  // namespace covergrid
