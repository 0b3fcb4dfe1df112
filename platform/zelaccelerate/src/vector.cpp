#include "zelaccelerate/vector.h"

#include <immintrin.h>

namespace accelerate::detail {
namespace {

void MaxLanesGeneric(std::size_t blocks, const float* source, float* partial)
{
    for (std::size_t j = 0; j < blocks; ++j)
        for (std::size_t k = 0; k < 8; ++k) {
            const float v = source[8 * j + k];
            partial[k] = v > partial[k] ? v : partial[k];
        }
}

// _mm256_max_ps(v, m) is v > m ? v : m per lane, the generic step exactly (a NaN in v keeps m).
__attribute__((target("avx2"))) void MaxLanesAvx2(std::size_t blocks, const float* source, float* partial)
{
    __m256 m = _mm256_loadu_ps(partial);
    for (std::size_t j = 0; j < blocks; ++j) m = _mm256_max_ps(_mm256_loadu_ps(source + 8 * j), m);
    _mm256_storeu_ps(partial, m);
}

}  // namespace

void MaxLanes(std::size_t blocks, const float* source, float* partial)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? MaxLanesAvx2 : MaxLanesGeneric)(blocks, source, partial);
}

}  // namespace accelerate::detail
