#include "lattice/DoC.h"

namespace covergrid {

DoC::DoC() : DoC(std::make_unique<const GridSettings>()) {}

DoC::DoC(std::unique_ptr<const GridSettings> store) : settings(std::move(store)) {}

DoC::~DoC() = default;

}  // namespace covergrid
