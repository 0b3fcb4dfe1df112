#include "zelaudiodsp/convolution/PartitionConvolutionNoLock.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace dsp::convolution {
namespace {

constexpr std::size_t kHeadLength = 128;   // taps computed directly; also the smallest stage block
constexpr std::size_t kStageGrowth = 8;    // each stage's block is this many times the last one
constexpr std::size_t kHeadLanes = 16;     // outputs the head computes side by side

// The head: out[t] = sum_i taps[i] x history[t + i], taps last first, for t < frames. Reads up
// to kHeadLanes - 1 samples past the run (the history is padded for it); the sum runs in tap
// order, so every output is the same however the input was cut into blocks.
inline __attribute__((always_inline)) void HeadKernel(std::size_t frames, std::size_t taps,
                                                      const float* __restrict reversed,
                                                      const float* __restrict history, float* __restrict out)
{
    for (std::size_t t0 = 0; t0 < frames; t0 += kHeadLanes) {
        float acc[kHeadLanes] = {};
        const float* x = history + t0;
        for (std::size_t i = 0; i < taps; ++i) {
            const float h = reversed[i];
            for (std::size_t k = 0; k < kHeadLanes; ++k) acc[k] += h * x[i + k];
        }
        const std::size_t n = std::min(kHeadLanes, frames - t0);
        for (std::size_t k = 0; k < n; ++k) out[t0 + k] = acc[k];
    }
}

// acc[0 .. n) = sum over the partitions p of x[slot(p)] * h[p], split complex, n a multiple of
// kMulLanes. The sums stay in registers across the partitions; slots run from newest back.
constexpr std::size_t kMulLanes = 16;
inline __attribute__((always_inline)) void MulAccumulateKernel(std::size_t n, std::size_t count, std::size_t newest,
                                                               std::size_t stride, const float* __restrict xr,
                                                               const float* __restrict xi, const float* __restrict hr,
                                                               const float* __restrict hi, float* __restrict ar,
                                                               float* __restrict ai)
{
    for (std::size_t k0 = 0; k0 < n; k0 += kMulLanes) {
        float sr[kMulLanes] = {}, si[kMulLanes] = {};
        std::size_t slot = newest;
        for (std::size_t p = 0; p < count; ++p) {
            const float* a = xr + slot * stride + k0;
            const float* b = xi + slot * stride + k0;
            const float* c = hr + p * stride + k0;
            const float* d = hi + p * stride + k0;
            for (std::size_t k = 0; k < kMulLanes; ++k) {
                sr[k] += a[k] * c[k] - b[k] * d[k];
                si[k] += a[k] * d[k] + b[k] * c[k];
            }
            slot = slot == 0 ? count - 1 : slot - 1;
        }
        for (std::size_t k = 0; k < kMulLanes; ++k) {
            ar[k0 + k] = sr[k];
            ai[k0 + k] = si[k];
        }
    }
}

void HeadGeneric(std::size_t frames, std::size_t taps, const float* reversed, const float* history, float* out)
{
    HeadKernel(frames, taps, reversed, history, out);
}
// The same sums 64 outputs at a time in eight vectors, so that eight independent add chains
// hide the adder's latency (the 16-lane form waits on two). Each output still adds its products
// in tap order from 0, so the results are those of HeadKernel bit for bit.
__attribute__((target("avx2"))) void HeadAvx2(std::size_t frames, std::size_t taps, const float* reversed,
                                              const float* history, float* out)
{
    constexpr std::size_t kWide = 64;
    std::size_t t0 = 0;
    for (; t0 + kWide <= frames; t0 += kWide) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        const float* x = history + t0;
        for (std::size_t i = 0; i < taps; ++i) {
            const __m256 h = _mm256_set1_ps(reversed[i]);
            const float* xi = x + i;
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(h, _mm256_loadu_ps(xi)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(h, _mm256_loadu_ps(xi + 8)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(h, _mm256_loadu_ps(xi + 16)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(h, _mm256_loadu_ps(xi + 24)));
            a4 = _mm256_add_ps(a4, _mm256_mul_ps(h, _mm256_loadu_ps(xi + 32)));
            a5 = _mm256_add_ps(a5, _mm256_mul_ps(h, _mm256_loadu_ps(xi + 40)));
            a6 = _mm256_add_ps(a6, _mm256_mul_ps(h, _mm256_loadu_ps(xi + 48)));
            a7 = _mm256_add_ps(a7, _mm256_mul_ps(h, _mm256_loadu_ps(xi + 56)));
        }
        float* o = out + t0;
        _mm256_storeu_ps(o, a0);
        _mm256_storeu_ps(o + 8, a1);
        _mm256_storeu_ps(o + 16, a2);
        _mm256_storeu_ps(o + 24, a3);
        _mm256_storeu_ps(o + 32, a4);
        _mm256_storeu_ps(o + 40, a5);
        _mm256_storeu_ps(o + 48, a6);
        _mm256_storeu_ps(o + 56, a7);
    }
    if (t0 < frames) HeadKernel(frames - t0, taps, reversed, history + t0, out + t0);
}
void MulAccumulateGeneric(std::size_t n, std::size_t count, std::size_t newest, std::size_t stride, const float* xr,
                          const float* xi, const float* hr, const float* hi, float* ar, float* ai)
{
    MulAccumulateKernel(n, count, newest, stride, xr, xi, hr, hi, ar, ai);
}
__attribute__((target("avx2"))) void MulAccumulateAvx2(std::size_t n, std::size_t count, std::size_t newest,
                                                       std::size_t stride, const float* xr, const float* xi,
                                                       const float* hr, const float* hi, float* ar, float* ai)
{
    MulAccumulateKernel(n, count, newest, stride, xr, xi, hr, hi, ar, ai);
}

bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Bins of a stage's spectra, rounded up so that every spectrum starts 64-byte aligned.
std::size_t BinStride(std::size_t block)
{
    return (block + 1 + 15) / 16 * 16;
}

struct StagePlan {
    std::size_t block, start, partitions;
    bool operator==(const StagePlan&) const = default;
};

// Stage k has block b_k (128, then x8 up to the largest partition) and starts at tap b_k; it
// ends where the next, larger stage starts, the last one at the end of the impulse.
std::vector<StagePlan> PlanStages(std::size_t length, std::size_t maxPartition)
{
    std::vector<StagePlan> plan;
    std::size_t block = kHeadLength;
    while (block < length) {
        const std::size_t next = std::min(block * kStageGrowth, maxPartition);
        const std::size_t end = next > block ? std::min(next, length) : length;
        plan.push_back({block, block, (end - block + block - 1) / block});
        if (end == length) break;
        block = next;
    }
    return plan;
}

}  // namespace

struct PartitionConvolutionNoLock::Stage {
    explicit Stage(const StagePlan& p)
        : plan(p), stride(BinStride(p.block)), fft(2 * p.block), filterRe(p.partitions * stride),
          filterIm(p.partitions * stride), fdlRe(p.partitions * stride), fdlIm(p.partitions * stride),
          accRe(stride), accIm(stride), input(2 * p.block), output(p.block), time(2 * p.block)
    {
    }

    void Reset()
    {
        fdlRe.Clear();
        fdlIm.Clear();
        input.Clear();
        output.Clear();
        newest = 0;
        position = 0;
    }

    // Partition p holds taps start + p B .. start + (p + 1) B, zero-padded to 2B, transformed
    // and scaled by 1 / 2B (the inverse transform is unscaled).
    void SetTaps(const float* taps, std::size_t length, bool reversed)
    {
        const std::size_t b = plan.block;
        const float scale = 1.0f / static_cast<float>(2 * b);
        for (std::size_t p = 0; p < plan.partitions; ++p) {
            time.Clear();
            for (std::size_t i = 0; i < b; ++i) {
                const std::size_t k = plan.start + p * b + i;
                if (k >= length) break;
                time[i] = (reversed ? taps[length - 1 - k] : taps[k]) * scale;
            }
            fft.ForwardSplit(time.data(), filterRe.data() + p * stride, filterIm.data() + p * stride);
        }
    }

    // The block in input[B, 2B) is complete: its output is due over the next B samples.
    void Compute()
    {
        const std::size_t b = plan.block, count = plan.partitions;
        newest = newest + 1 == count ? 0 : newest + 1;
        fft.ForwardSplit(input.data(), fdlRe.data() + newest * stride, fdlIm.data() + newest * stride);
        std::memcpy(input.data(), input.data() + b, b * sizeof(float));

        (HasAvx2() ? MulAccumulateAvx2 : MulAccumulateGeneric)(stride, count, newest, stride, fdlRe.data(),
                                                               fdlIm.data(), filterRe.data(), filterIm.data(),
                                                               accRe.data(), accIm.data());
        fft.InverseSplitUnscaled(accRe.data(), accIm.data(), time.data());
        std::memcpy(output.data(), time.data() + b, b * sizeof(float));
    }

    StagePlan plan;
    std::size_t stride;
    accelerate::RealFFT fft;
    accelerate::AlignedBuffer filterRe, filterIm;  // partitions x stride
    accelerate::AlignedBuffer fdlRe, fdlIm;        // ring of past input spectra, partitions x stride
    accelerate::AlignedBuffer accRe, accIm;
    accelerate::AlignedBuffer input;   // the previous block, then the block being filled
    accelerate::AlignedBuffer output;  // the computed block, played over the next B samples
    accelerate::AlignedBuffer time;
    std::size_t newest = 0;            // ring slot of the newest spectrum
    std::size_t position = 0;          // samples into the block being filled
};

PartitionConvolutionNoLock::PartitionConvolutionNoLock(std::size_t maxLength, int inputs, int outputs,
                                                       int log2MaxPartition, int log2MaxBlock)
    : maxPartition_(std::size_t(1) << std::clamp(log2MaxPartition, 7, 16)),
      maxRun_(std::size_t(1) << std::clamp(log2MaxBlock, 6, 16))
{
    if (inputs != 1 || outputs != 1) throw std::invalid_argument("PartitionConvolutionNoLock: one plane each side");
    runOut_.Resize(maxRun_ + kHeadLanes);
    Build(maxLength);
}

PartitionConvolutionNoLock::~PartitionConvolutionNoLock() = default;

void PartitionConvolutionNoLock::Build(std::size_t length)
{
    capacity_ = length;
    headLength_ = std::min(length, kHeadLength);
    head_.Resize(std::max<std::size_t>(headLength_, 1));
    history_.Resize(kHeadLength + maxRun_ + kHeadLanes);
    stages_.clear();
    for (const StagePlan& p : PlanStages(length, maxPartition_)) stages_.push_back(std::make_unique<Stage>(p));
    smallestBlock_ = stages_.empty() ? maxRun_ : stages_.front()->plan.block;
    position_ = 0;
}

void PartitionConvolutionNoLock::SetTaps(std::size_t length, const float* taps, bool reversed, bool keepState)
{
    if (!taps) length = 0;
    std::vector<StagePlan> current;
    for (const auto& s : stages_) current.push_back(s->plan);
    if (std::min(length, kHeadLength) != headLength_ || PlanStages(length, maxPartition_) != current) {
        Build(length);
        keepState = false;
    }
    length_ = length;
    for (std::size_t i = 0; i < headLength_; ++i) {
        const float tap = reversed ? taps[length - 1 - i] : taps[i];
        head_[headLength_ - 1 - i] = tap;
    }
    for (auto& s : stages_) s->SetTaps(taps, length, reversed);
    if (!keepState) Reset();
}

void PartitionConvolutionNoLock::Reset()
{
    history_.Clear();
    for (auto& s : stages_) s->Reset();
    position_ = 0;
}

void PartitionConvolutionNoLock::Process(std::size_t frames, const float* in, float* out)
{
    if (length_ == 0) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, maxRun_);
        ProcessRun(n, in + done, out + done);
        done += n;
    }
}

void PartitionConvolutionNoLock::ProcessRun(std::size_t frames, const float* in, float* out)
{
    const std::size_t past = headLength_ - 1;
    float* current = history_.data() + past;
    std::memcpy(current, in, frames * sizeof(float));
    (HasAvx2() ? HeadAvx2 : HeadGeneric)(frames, headLength_, head_.data(), history_.data(), runOut_.data());

    for (std::size_t done = 0; done < frames && !stages_.empty();) {
        const std::size_t n = std::min(frames - done, smallestBlock_ - position_);
        for (auto& s : stages_) {
            const std::size_t b = s->plan.block;
            const float* due = s->output.data() + s->position;
            float* acc = runOut_.data() + done;
            for (std::size_t t = 0; t < n; ++t) acc[t] += due[t];
            std::memcpy(s->input.data() + b + s->position, current + done, n * sizeof(float));
            s->position += n;
            if (s->position == b) {
                s->Compute();
                s->position = 0;
            }
        }
        position_ = (position_ + n) % smallestBlock_;
        done += n;
    }

    std::memcpy(out, runOut_.data(), frames * sizeof(float));
    if (past) std::memmove(history_.data(), current + frames - past, past * sizeof(float));
}

}  // namespace dsp::convolution
