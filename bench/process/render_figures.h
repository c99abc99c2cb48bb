// ravlo-render as a whole process: how fast it starts, and what a
// rendering costs beside the load of the same song (render_figures.cpp).
#pragma once

#include <string>

namespace render_bench {

// Measures and prints the start-up and render figures over `rounds` rounds,
// with generated songs written under the path prefix `base`; each figure
// is printed beside its limit. True when every program ran as it should.
bool render_figures(int rounds, const std::string& base);

}  // namespace render_bench
