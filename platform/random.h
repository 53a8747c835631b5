// The process-wide random generator. Thread-safe.
#pragma once

#include <cstdint>

namespace veskar {

// Seeds the generator from the system's random source and the clock.
void Randomize();
// A random integer in [0, Range); 0 when Range is 0 or below.
int32_t Random(int32_t Range);
// A random float in [0, 1).
double Random();

}  // namespace veskar
