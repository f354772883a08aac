// Which vector instructions the encoder may use, chosen once per process.
#pragma once

namespace tovik::png {

/// Which of the processor's vector instructions the encoder may use: Auto
/// takes the widest the processor has (AVX2, else SSE2 on x86-64). All give the
/// same bytes; the others exist to test each code path on any machine.
enum class Simd { Auto, Sse2Only, Off };

/// Whether code compiled for AVX2 (and BMI2, which every processor with AVX2
/// has) may run: Auto was asked for and the processor has both. They are not
/// part of the x86-64 baseline, so that code is compiled for them function by
/// function and chosen at run time.
bool use_avx2(Simd simd);

}  // namespace tovik::png

#if defined(__x86_64__) && defined(__GNUC__)
#define TOVIK_HAVE_AVX2 1
#define TOVIK_AVX2 __attribute__((target("avx2,bmi2")))
#endif
