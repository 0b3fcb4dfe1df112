/*
 * Reads and switches the two processor modes that treat denormal floats as zero, one for operands
 * and one for results. With SSE they are bits of the calling thread's MXCSR register.
 */
#include "zelaccelerate/denormal.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define ZEL_HAVE_MXCSR 1
#endif

namespace accelerate {
namespace {
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;

#if ZEL_HAVE_MXCSR
bool GetBit(unsigned bit)
{
    return (_mm_getcsr() & bit) != 0;
}
void SetBit(unsigned bit, bool on)
{
    // Changing one bit of the value read keeps the others, such as the rounding mode.
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(on ? (csr | bit) : (csr & ~bit));
}
#else
// Without that register the modes are only remembered per thread; arithmetic does not change.
thread_local unsigned tModes = 0;
bool GetBit(unsigned bit)
{
    return (tModes & bit) != 0;
}
void SetBit(unsigned bit, bool on)
{
    tModes = on ? (tModes | bit) : (tModes & ~bit);
}
#endif
}  // namespace

bool GetDenormalsAreZero()
{
    return GetBit(kDenormalsAreZero);
}
bool GetFlushDenormalsToZero()
{
    return GetBit(kFlushToZero);
}
void SetDenormalsAreZero(bool on)
{
    SetBit(kDenormalsAreZero, on);
}
void SetFlushDenormalsToZero(bool on)
{
    SetBit(kFlushToZero, on);
}

}  // namespace accelerate
