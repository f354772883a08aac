/*
 * Asks the processor once for AVX2 and BMI2; builds without TOVIK_HAVE_AVX2 answer false.
 */
#include "simd.h"

namespace tovik::png {

bool use_avx2(Simd simd) {
#if defined(TOVIK_HAVE_AVX2)
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return simd == Simd::Auto && has;
#else
  (void)simd;
  return false;
#endif
}

}  // namespace tovik::png
