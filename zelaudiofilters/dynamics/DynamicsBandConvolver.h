#pragma once
// The dynamics processor's long band filters by uniformly partitioned FFT convolution, with a
// fixed delay of one block: a channel's output at sample t is the band filter's output for
// sample t - kBlock. Dynamics reads its band ring that many samples later to stay in time.
//
// DynamicsBandKernel holds the transformed taps (one design serves every channel) and the one
// transform all channels share; DynamicsBandConvolver is one channel's state. Both run on the
// processing thread only; nothing here allocates after construction.
#include <array>
#include <cstddef>

#include "zelaccelerate/fft.h"

namespace zelaudiofilters {

class DynamicsBandKernel {
public:
    static constexpr int kBlock = 128;                      // samples per partition and the delay
    static constexpr int kMaxTaps = 513;                    // the longest band filter
    static constexpr int kMaxPartitions = (kMaxTaps + kBlock - 1) / kBlock;
    static constexpr std::size_t kSize = 2 * kBlock;        // transform length
    static constexpr std::size_t kStride = 144;             // bins (kBlock + 1) rounded up to 16

    DynamicsBandKernel();

    // Transforms taps[0 .. count) (count <= kMaxTaps; more are ignored).
    void SetTaps(const float* taps, int count);
    int GetPartitions() const { return partitions_; }

private:
    friend class DynamicsBandConvolver;

    accelerate::PackedRealFFT fft_;
    int partitions_ = 0;
    // Partition p: taps p B .. (p + 1) B scaled by 1 / 2B (the inverse transform is unscaled),
    // zero-padded to 2B and transformed, split complex.
    alignas(64) std::array<float, kMaxPartitions * kStride> re_{}, im_{};
    // Scratch of one block's computation.
    alignas(64) std::array<float, kStride> accRe_{}, accIm_{};
    alignas(64) std::array<float, kSize> time_{};
};

class DynamicsBandConvolver {
public:
    static constexpr int kBlock = DynamicsBandKernel::kBlock;

    // Silence before the next sample, and silence for the next kBlock outputs.
    void Reset();
    // A new design starts from silence while the outputs already due (those of samples before
    // now) keep the old design: call before kernel.SetTaps with the kernel still holding it.
    void Restart(DynamicsBandKernel& kernel);
    // Filters count samples in place, each output kBlock samples late.
    void Process(DynamicsBandKernel& kernel, float* data, int count);

private:
    static constexpr std::size_t kStride = DynamicsBandKernel::kStride;

    // The filter's output for the block in input_[B, 2B), the earlier block in input_[0, B),
    // into kernel.time_[B, 2B); then the block moves down.
    void ComputeBlock(DynamicsBandKernel& kernel);

    alignas(64) std::array<float, 2 * kBlock> input_{};   // the previous block, then the one being filled
    alignas(64) std::array<float, kBlock> output_{};      // outputs due over the block being filled
    // The spectra of the last partitions-many input windows; slot newest_ is the latest.
    alignas(64) std::array<float, DynamicsBandKernel::kMaxPartitions * kStride> historyRe_{}, historyIm_{};
    int newest_ = 0;
    int position_ = 0;  // samples into the block being filled
};

}  // namespace zelaudiofilters
