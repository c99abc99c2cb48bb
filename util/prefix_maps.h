// The prefix locator over any memory map file, for the locator itself and
// its tests. Inside the engine only.
#pragma once

namespace ravlo::br_detail {

// br_locate over the given memory map file instead of the process's own.
char* locate_in(const char* maps, const void* symbol);

}  // namespace ravlo::br_detail
