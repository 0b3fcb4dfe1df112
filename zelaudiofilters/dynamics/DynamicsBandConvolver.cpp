/*
 * Convolves one channel with a long FIR filter by overlap-save: each full block of 128 samples is
 * transformed together with the block before it, multiplied by the taps' spectra and transformed
 * back. Process swaps incoming samples for outputs computed earlier and runs ComputeBlock whenever
 * a block fills. The kernel lends its FFT and scratch arrays to the convolvers, so channels
 * sharing one must run one after another. Before the taps change, Restart has to run on each
 * channel, as it still needs the old spectra.
 */
#include "zelaudiofilters/dynamics/DynamicsBandConvolver.h"

#include <algorithm>
#include <cstring>

namespace zelaudiofilters {
namespace {

constexpr std::size_t kStride = DynamicsBandKernel::kStride;

// acc = sum over the partitions p of x[slot newest - p] h[p], split complex, in partition
// order, 16 bins at a time with the sums in registers; the same sums with or without AVX2 (no
// fused multiply-adds either way).
constexpr std::size_t kLanes = 16;
// The bin loop takes 144 / 16 = 9 full rounds; with a remainder the last round would run past the
// stride.
static_assert(kStride % kLanes == 0);
// Forced inline so that each wrapper below compiles its own copy for its instruction set. The sums
// overwrite ar and ai, which therefore need no clearing.
inline __attribute__((always_inline)) void MulAccumulateBody(int partitions, int newest, const float* __restrict xr,
                                                             const float* __restrict xi, const float* __restrict hr,
                                                             const float* __restrict hi, float* __restrict ar,
                                                             float* __restrict ai)
{
    for (std::size_t k0 = 0; k0 < kStride; k0 += kLanes) {
        float sr[kLanes] = {}, si[kLanes] = {};
        int slot = newest;
        for (int p = 0; p < partitions; ++p) {
            const float* a = xr + static_cast<std::size_t>(slot) * kStride + k0;
            const float* b = xi + static_cast<std::size_t>(slot) * kStride + k0;
            const float* c = hr + static_cast<std::size_t>(p) * kStride + k0;
            const float* d = hi + static_cast<std::size_t>(p) * kStride + k0;
            for (std::size_t k = 0; k < kLanes; ++k) {
                sr[k] += a[k] * c[k] - b[k] * d[k];
                si[k] += a[k] * d[k] + b[k] * c[k];
            }
            // Steps back one block around a ring of partitions slots: with 5 partitions and newest
            // 1 the order is 1, 0, 4, 3, 2.
            slot = slot == 0 ? partitions - 1 : slot - 1;
        }
        for (std::size_t k = 0; k < kLanes; ++k) {
            ar[k0 + k] = sr[k];
            ai[k0 + k] = si[k];
        }
    }
}

void MulAccumulateGeneric(int partitions, int newest, const float* xr, const float* xi, const float* hr, const float* hi,
                          float* ar, float* ai)
{
    MulAccumulateBody(partitions, newest, xr, xi, hr, hi, ar, ai);
}

__attribute__((target("avx2"))) void MulAccumulateAvx2(int partitions, int newest, const float* xr, const float* xi,
                                                       const float* hr, const float* hi, float* ar, float* ai)
{
    MulAccumulateBody(partitions, newest, xr, xi, hr, hi, ar, ai);
}

void MulAccumulate(int partitions, int newest, const float* xr, const float* xi, const float* hr, const float* hi,
                   float* ar, float* ai)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? MulAccumulateAvx2 : MulAccumulateGeneric)(partitions, newest, xr, xi, hr, hi, ar, ai);
}

}  // namespace

DynamicsBandKernel::DynamicsBandKernel() : fft_(kSize) {}

// 513 taps give 5 partitions, the last holding a single tap; a count of 0 or less gives none,
// which ComputeBlock turns into silence.
void DynamicsBandKernel::SetTaps(const float* taps, int count)
{
    count = std::clamp(count, 0, kMaxTaps);
    partitions_ = (count + kBlock - 1) / kBlock;
    const float scale = 1.0f / static_cast<float>(kSize);
    for (int p = 0; p < partitions_; ++p) {
        // time_ still holds earlier results, and its upper half must be zero for 128 of the 256
        // circular outputs to be free of wrap-around.
        time_.fill(0.0f);
        for (int i = 0; i < kBlock && p * kBlock + i < count; ++i) time_[static_cast<std::size_t>(i)] = taps[p * kBlock + i] * scale;
        const std::size_t slot = static_cast<std::size_t>(p) * kStride;
        fft_.ForwardSplit(time_.data(), re_.data() + slot, im_.data() + slot);
    }
}

void DynamicsBandConvolver::Reset()
{
    input_.fill(0.0f);
    output_.fill(0.0f);
    historyRe_.fill(0.0f);
    historyIm_.fill(0.0f);
    newest_ = 0;
    position_ = 0;
}

void DynamicsBandConvolver::ComputeBlock(DynamicsBandKernel& kernel)
{
    const int partitions = kernel.partitions_;
    if (partitions == 0) {
        std::fill(kernel.time_.begin() + kBlock, kernel.time_.end(), 0.0f);
        return;
    }
    // After Reset the other slots are zero, so the first blocks see silence as their past.
    newest_ = newest_ + 1 >= partitions ? 0 : newest_ + 1;
    const std::size_t slot = static_cast<std::size_t>(newest_) * kStride;
    kernel.fft_.ForwardSplit(input_.data(), historyRe_.data() + slot, historyIm_.data() + slot);
    MulAccumulate(partitions, newest_, historyRe_.data(), historyIm_.data(), kernel.re_.data(), kernel.im_.data(),
                  kernel.accRe_.data(), kernel.accIm_.data());
    // Only the upper half of time_ is valid output; wrapped-around products fall into the lower
    // half.
    kernel.fft_.InverseSplitUnscaled(kernel.accRe_.data(), kernel.accIm_.data(), kernel.time_.data());
    std::memcpy(input_.data(), input_.data() + kBlock, kBlock * sizeof(float));
}

void DynamicsBandConvolver::Restart(DynamicsBandKernel& kernel)
{
    // Still due: the rest of the computed block, then the outputs of the samples taken in so
    // far (the partial block finished with silence, which no earlier output depends on).
    std::array<float, kBlock> due{};
    // With position_ 40, the 88 outputs left in output_ come first, then the 40 computed early
    // from the partial block.
    const int rest = kBlock - position_;
    std::copy(output_.begin() + position_, output_.end(), due.begin());
    if (position_ > 0) {
        std::fill(input_.begin() + kBlock + position_, input_.end(), 0.0f);
        ComputeBlock(kernel);
        std::copy(kernel.time_.begin() + kBlock, kernel.time_.begin() + kBlock + position_, due.begin() + rest);
    }
    // Reset clears output_ and position_, so the due outputs go in afterwards and are read from
    // index 0.
    Reset();
    output_ = due;
}

void DynamicsBandConvolver::Process(DynamicsBandKernel& kernel, float* data, int count)
{
    // Pieces end at block borders: 200 samples from position_ 100 run as 28, 128 and 44.
    for (int done = 0; done < count;) {
        const int m = std::min(count - done, kBlock - position_);
        float* x = data + done;
        float* in = input_.data() + kBlock + position_;
        const float* due = output_.data() + position_;
        for (int i = 0; i < m; ++i) {
            // The input is saved before its place in data is overwritten.
            in[i] = x[i];
            x[i] = due[i];
        }
        position_ += m;
        done += m;
        if (position_ == kBlock) {
            ComputeBlock(kernel);
            // Copied out at once, because the next ComputeBlock on this kernel reuses time_.
            std::copy(kernel.time_.begin() + kBlock, kernel.time_.end(), output_.begin());
            position_ = 0;
        }
    }
}

}  // namespace zelaudiofilters
