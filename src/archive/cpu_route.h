// Which copy of the decoder's hot loops runs: the plain one, the one built for BMI2, or the one
// built for AVX2 and BMI2. All give the same bytes; the widest this processor has is taken,
// unless a limit is set (so that tests can run every copy on one machine).
#pragma once

namespace vorlune {

enum class CpuRoute { PLAIN, BMI2, AVX2 };

CpuRoute cpu_route();

// The widest route that may be taken from now on; AVX2 lifts the limit.
void limit_cpu_route(CpuRoute widest);

}  // namespace vorlune
