#include "zelaudiodsp/convolution/PartitionConvolutionNoLock.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "zelaccelerate/vector.h"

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
// acc[0 .. n) = sum over the partitions p of x[slot(p)] * h[p], split complex, n a multiple of
// 16; slots run from newest back. Fused multiply-adds in the order sr = fma(a, c, sr),
// sr = fma(-b, d, sr), si = fma(a, d, si), si = fma(b, c, si): the generic form uses std::fma
// in that order, so both give the same results. The AVX2 form keeps 16 bins' sums in registers
// across the partitions and prefetches each partition's four streams a few chunks ahead: the
// partitions' spectra lie far apart, more streams than the hardware prefetchers follow.
constexpr std::size_t kPrefetchAhead = 64;  // floats
void MulAccumulateGeneric(std::size_t n, std::size_t count, std::size_t newest, std::size_t stride, const float* xr,
                          const float* xi, const float* hr, const float* hi, float* ar, float* ai)
{
    for (std::size_t k = 0; k < n; ++k) {
        float sr = 0.0f, si = 0.0f;
        std::size_t slot = newest;
        for (std::size_t p = 0; p < count; ++p) {
            const std::size_t x = slot * stride + k, h = p * stride + k;
            sr = std::fma(xr[x], hr[h], sr);
            sr = std::fma(-xi[x], hi[h], sr);
            si = std::fma(xr[x], hi[h], si);
            si = std::fma(xi[x], hr[h], si);
            slot = slot == 0 ? count - 1 : slot - 1;
        }
        ar[k] = sr;
        ai[k] = si;
    }
}
// One partition's products added to 16 bins' sums: x (a, b) times h (c, d).
__attribute__((target("avx2,fma"), always_inline)) inline void MulAccumulateStep(const float* a, const float* b,
                                                                                 const float* c, const float* d,
                                                                                 __m256& sr0, __m256& sr1,
                                                                                 __m256& si0, __m256& si1)
{
    _mm_prefetch(reinterpret_cast<const char*>(a + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(c + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(d + kPrefetchAhead), _MM_HINT_T0);
    const __m256 a0 = _mm256_load_ps(a), a1 = _mm256_load_ps(a + 8);
    const __m256 b0 = _mm256_load_ps(b), b1 = _mm256_load_ps(b + 8);
    const __m256 c0 = _mm256_load_ps(c), c1 = _mm256_load_ps(c + 8);
    const __m256 d0 = _mm256_load_ps(d), d1 = _mm256_load_ps(d + 8);
    sr0 = _mm256_fnmadd_ps(b0, d0, _mm256_fmadd_ps(a0, c0, sr0));
    sr1 = _mm256_fnmadd_ps(b1, d1, _mm256_fmadd_ps(a1, c1, sr1));
    si0 = _mm256_fmadd_ps(b0, c0, _mm256_fmadd_ps(a0, d0, si0));
    si1 = _mm256_fmadd_ps(b1, c1, _mm256_fmadd_ps(a1, d1, si1));
}
// The ring of slots walked as two straight runs (newest down to 0, then the oldest down to
// newest + 1), the offsets stepped by the stride.
__attribute__((target("avx2,fma"))) void MulAccumulateFma(std::size_t n, std::size_t count, std::size_t newest,
                                                          std::size_t stride, const float* xr, const float* xi,
                                                          const float* hr, const float* hi, float* ar, float* ai)
{
    for (std::size_t k0 = 0; k0 < n; k0 += 16) {
        __m256 sr0 = _mm256_setzero_ps(), sr1 = sr0, si0 = sr0, si1 = sr0;
        std::size_t x = newest * stride + k0, h = k0;
        for (std::size_t p = 0; p <= newest; ++p, x -= stride, h += stride)
            MulAccumulateStep(xr + x, xi + x, hr + h, hi + h, sr0, sr1, si0, si1);
        x = (count - 1) * stride + k0;
        for (std::size_t p = newest + 1; p < count; ++p, x -= stride, h += stride)
            MulAccumulateStep(xr + x, xi + x, hr + h, hi + h, sr0, sr1, si0, si1);
        _mm256_store_ps(ar + k0, sr0);
        _mm256_store_ps(ar + k0 + 8, sr1);
        _mm256_store_ps(ai + k0, si0);
        _mm256_store_ps(ai + k0 + 8, si1);
    }
}

// acc += x h, split complex, n a multiple of 16.
inline __attribute__((always_inline)) void MulAddKernel(std::size_t n, const float* __restrict xr, const float* __restrict xi,
                                                        const float* __restrict hr, const float* __restrict hi,
                                                        float* __restrict ar, float* __restrict ai)
{
    for (std::size_t k = 0; k < n; ++k) {
        ar[k] += xr[k] * hr[k] - xi[k] * hi[k];
        ai[k] += xr[k] * hi[k] + xi[k] * hr[k];
    }
}
void MulAddGeneric(std::size_t n, const float* xr, const float* xi, const float* hr, const float* hi, float* ar, float* ai)
{
    MulAddKernel(n, xr, xi, hr, hi, ar, ai);
}
__attribute__((target("avx2"))) void MulAddAvx2(std::size_t n, const float* xr, const float* xi, const float* hr,
                                                const float* hi, float* ar, float* ai)
{
    MulAddKernel(n, xr, xi, hr, hi, ar, ai);
}

void AddSplit(std::size_t n, const float* __restrict re, const float* __restrict im, float* __restrict ar,
              float* __restrict ai)
{
    for (std::size_t k = 0; k < n; ++k) {
        ar[k] += re[k];
        ai[k] += im[k];
    }
}

bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

bool HasFma()
{
    static const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return fma;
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

struct PartitionConvolutionMatrixNoLock::Stage {
    Stage(const StagePlan& p, std::size_t inputCount, std::size_t outputCount)
        : plan(p), stride(BinStride(p.block)), inputs(inputCount), outputs(outputCount), fft(2 * p.block),
          filterRe(inputCount * outputCount * p.partitions * stride), filterIm(inputCount * outputCount * p.partitions * stride),
          firstRe(inputCount * outputCount * stride), firstIm(inputCount * outputCount * stride),
          fdlRe(inputCount * p.partitions * stride), fdlIm(inputCount * p.partitions * stride),
          accRe(outputCount * stride), accIm(outputCount * stride), sumRe(stride), sumIm(stride),
          input(inputCount * 2 * p.block), output(outputCount * p.block), time(2 * p.block)
    {
    }

    void Reset()
    {
        fdlRe.Clear();
        fdlIm.Clear();
        accRe.Clear();
        accIm.Clear();
        input.Clear();
        output.Clear();
        newest = 0;
        position = 0;
        pending = false;
        stale = false;
    }

    // Partition p of a pair holds taps start + p B .. start + (p + 1) B, zero-padded to 2B,
    // transformed and scaled by 1 / 2B (the inverse transform is unscaled); the first
    // partition, taps 0 .. B, serves blocks the stage computes whole. No taps: silence.
    void SetTaps(std::size_t pair, const float* taps, std::size_t length, bool reversed)
    {
        const std::size_t b = plan.block;
        const float scale = 1.0f / static_cast<float>(2 * b);
        for (std::size_t p = 0; p <= plan.partitions; ++p) {
            time.Clear();
            const std::size_t from = p == 0 ? 0 : plan.start + (p - 1) * b;
            for (std::size_t i = 0; taps && i < b; ++i) {
                const std::size_t k = from + i;
                if (k >= length) break;
                time[i] = (reversed ? taps[length - 1 - k] : taps[k]) * scale;
            }
            if (p == 0) {
                fft.ForwardSplit(time.data(), firstRe.data() + pair * stride, firstIm.data() + pair * stride);
            } else {
                const std::size_t slot = (pair * plan.partitions + p - 1) * stride;
                fft.ForwardSplit(time.data(), filterRe.data() + slot, filterIm.data() + slot);
            }
        }
    }

    // Every input's block in input[B, 2B) is complete: its spectrum becomes the newest of the
    // delay line, and the block moves to input[0, B).
    // The window of the previous and the current block of each input into the delay line's
    // next slot; the current block becomes the previous one. current[i] holds input i's current
    // block, or with none it is the second half of input (filled already).
    void Forward(const float* const* current = nullptr)
    {
        const std::size_t b = plan.block, count = plan.partitions;
        newest = newest + 1 == count ? 0 : newest + 1;
        for (std::size_t i = 0; i < inputs; ++i) {
            float* in = input.data() + i * 2 * b;
            const float* block = current ? current[i] : in + b;
            const std::size_t slot = (i * count + newest) * stride;
            fft.ForwardSplit(in, block, fdlRe.data() + slot, fdlIm.data() + slot);
            std::memcpy(in, block, b * sizeof(float));
        }
    }

    // The spectra of the next block's outputs from the delay line (each output sums its
    // inputs' products in the frequency domain); transformed back when the block starts.
    void Products()
    {
        const std::size_t count = plan.partitions;
        const auto mul = HasFma() ? MulAccumulateFma : MulAccumulateGeneric;
        for (std::size_t o = 0; o < outputs; ++o) {
            float* ar = accRe.data() + o * stride;
            float* ai = accIm.data() + o * stride;
            for (std::size_t i = 0; i < inputs; ++i) {
                const std::size_t fdl = i * count * stride, filter = (o * inputs + i) * count * stride;
                float* re = i == 0 ? ar : sumRe.data();
                float* im = i == 0 ? ai : sumIm.data();
                mul(stride, count, newest, stride, fdlRe.data() + fdl, fdlIm.data() + fdl, filterRe.data() + filter,
                    filterIm.data() + filter, re, im);
                if (i > 0) AddSplit(stride, re, im, ar, ai);
            }
        }
        pending = true;
    }

    // The block computed by Products, due now, into output.
    void Materialize()
    {
        if (!pending) return;
        const std::size_t b = plan.block;
        for (std::size_t o = 0; o < outputs; ++o) {
            fft.InverseSplitUnscaledLastHalf(accRe.data() + o * stride, accIm.data() + o * stride, output.data() + o * b);
        }
        pending = false;
    }

    // The stage's normal step at the end of its block.
    void Compute()
    {
        Forward();
        Products();
    }

    // A whole block whose input is all at hand (in current, or copied into input[B, 2B)
    // already): its output with every tap from 0, the first partition applied to the block
    // itself, written to out[o][0 .. B) (which may be the current blocks: they are read first).
    // Leaves the stage as Compute at the block's end would.
    void ComputeWhole(float* const* out, const float* const* current = nullptr)
    {
        Forward(current);
        const auto mulAdd = HasAvx2() ? MulAddAvx2 : MulAddGeneric;
        for (std::size_t o = 0; o < outputs; ++o) {
            float* ar = accRe.data() + o * stride;
            float* ai = accIm.data() + o * stride;
            if (!pending) {
                std::fill(ar, ar + stride, 0.0f);
                std::fill(ai, ai + stride, 0.0f);
            }
            for (std::size_t i = 0; i < inputs; ++i) {
                const std::size_t slot = (i * plan.partitions + newest) * stride, pair = (o * inputs + i) * stride;
                mulAdd(stride, fdlRe.data() + slot, fdlIm.data() + slot, firstRe.data() + pair, firstIm.data() + pair, ar, ai);
            }
            fft.InverseSplitUnscaledLastHalf(ar, ai, out[o]);
        }
        Products();
    }

    // A stage skipped while larger stages computed whole blocks takes up its state again from
    // the input: recent holds, per input (inputStride apart), the last (partitions + 1) B
    // samples, ending at one of the stage's block boundaries.
    void Resync(const float* recent, std::size_t inputStride)
    {
        const std::size_t b = plan.block, count = plan.partitions;
        newest = count - 1;
        for (std::size_t i = 0; i < inputs; ++i) {
            const float* x = recent + i * inputStride;
            for (std::size_t q = 0; q < count; ++q) {
                // Slot newest - q holds the window of blocks count - 1 - q and count - q.
                const std::size_t slot = (i * count + (count - 1 - q)) * stride;
                fft.ForwardSplit(x + (count - 1 - q) * b, fdlRe.data() + slot, fdlIm.data() + slot);
            }
            std::memcpy(input.data() + i * 2 * b, x + count * b, b * sizeof(float));
        }
        Products();
        position = 0;
        stale = false;
    }

    StagePlan plan;
    std::size_t stride;
    std::size_t inputs, outputs;
    accelerate::PackedRealFFT fft;
    accelerate::AlignedBuffer filterRe, filterIm;  // pairs (output-major) x partitions x stride
    accelerate::AlignedBuffer firstRe, firstIm;    // per pair: taps 0 .. B
    accelerate::AlignedBuffer fdlRe, fdlIm;        // per input, a ring of past spectra, partitions x stride
    accelerate::AlignedBuffer accRe, accIm;        // per output: the spectrum of the next block
    accelerate::AlignedBuffer sumRe, sumIm;        // one input's products, with several inputs
    accelerate::AlignedBuffer input;   // per input: the previous block, then the block being filled
    accelerate::AlignedBuffer output;  // per output: the computed block, played over the next B samples
    accelerate::AlignedBuffer time;
    std::size_t newest = 0;            // ring slot of the newest spectra
    std::size_t position = 0;          // samples into the block being filled
    bool pending = false;              // acc holds the next block, not yet transformed back
    bool stale = false;                // skipped by whole blocks of a larger stage: Resync first
};

PartitionConvolutionMatrixNoLock::PartitionConvolutionMatrixNoLock(std::size_t maxLength, int inputs, int outputs,
                                                                   int log2MaxPartition, int log2MaxBlock)
    : inputs_(inputs >= 1 && inputs <= kMaxPlanes ? static_cast<std::size_t>(inputs) : 0),
      outputs_(outputs >= 1 && outputs <= kMaxPlanes ? static_cast<std::size_t>(outputs) : 0),
      maxPartition_(std::size_t(1) << std::clamp(log2MaxPartition, 7, 16)),
      maxRun_(std::size_t(1) << std::clamp(log2MaxBlock, 6, 16))
{
    if (inputs_ == 0 || outputs_ == 0)
        throw std::invalid_argument("PartitionConvolutionMatrixNoLock: 1 to 64 planes each side");
    historyStride_ = kHeadLength + maxRun_ + kHeadLanes;
    runStride_ = maxRun_ + kHeadLanes;
    history_.Resize(inputs_ * historyStride_);
    runOut_.Resize(outputs_ * runStride_);
    if (inputs_ > 1) headSum_.Resize(runStride_);
    Build(maxLength);
}

PartitionConvolutionMatrixNoLock::~PartitionConvolutionMatrixNoLock() = default;

void PartitionConvolutionMatrixNoLock::Build(std::size_t length)
{
    capacity_ = length;
    headLength_ = std::min(length, kHeadLength);
    head_.Resize(std::max<std::size_t>(headLength_, 1) * inputs_ * outputs_);
    stages_.clear();
    for (const StagePlan& p : PlanStages(length, maxPartition_)) stages_.push_back(std::make_unique<Stage>(p, inputs_, outputs_));
    smallestBlock_ = stages_.empty() ? maxRun_ : stages_.front()->plan.block;
    position_ = 0;
}

void PartitionConvolutionMatrixNoLock::SetTaps(std::size_t length, const float* const* taps, bool reversed, bool keepState)
{
    if (!taps) length = 0;
    std::vector<StagePlan> current;
    for (const auto& s : stages_) current.push_back(s->plan);
    if (std::min(length, kHeadLength) != headLength_ || PlanStages(length, maxPartition_) != current) {
        Build(length);
        keepState = false;
    }
    length_ = length;
    for (std::size_t pair = 0; pair < inputs_ * outputs_; ++pair) {
        const float* t = taps ? taps[pair] : nullptr;
        float* head = head_.data() + pair * headLength_;
        for (std::size_t i = 0; i < headLength_; ++i)
            head[headLength_ - 1 - i] = t ? (reversed ? t[length - 1 - i] : t[i]) : 0.0f;
        for (auto& s : stages_) s->SetTaps(pair, t, length, reversed);
    }
    if (!keepState) Reset();
}

void PartitionConvolutionMatrixNoLock::Reset()
{
    history_.Clear();
    for (auto& s : stages_) s->Reset();
    position_ = 0;
}

void PartitionConvolutionMatrixNoLock::Process(std::size_t frames, const float* const* in, float* const* out)
{
    if (length_ == 0) {
        for (std::size_t o = 0; o < outputs_; ++o) std::fill(out[o], out[o] + frames, 0.0f);
        return;
    }
    const float* ins[kMaxPlanes];
    float* outs[kMaxPlanes];
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, maxRun_);
        for (std::size_t i = 0; i < inputs_; ++i) ins[i] = in[i] + done;
        for (std::size_t o = 0; o < outputs_; ++o) outs[o] = out[o] + done;
        ProcessRun(n, ins, outs);
        done += n;
    }
}

bool PartitionConvolutionMatrixNoLock::ProcessWholeRun(std::size_t frames, const float* const* in, float* const* out)
{
    // A run that is exactly one block of the largest stage, starting on its boundary (what a
    // host feeding blocks of that size gives): the stage computes it whole, straight from the
    // input into the output, and the history keeps only what the head needs next.
    if (stages_.empty()) return false;
    Stage& w = *stages_.back();
    const std::size_t b = w.plan.block;
    if (frames != b || w.position != 0 || w.stale) return false;
    const std::size_t past = headLength_ - 1;
    if (past > frames) return false;
    // The blocks are transformed where they are; non-finite input is taken as silence here too,
    // as in ProcessRun, through a copy.
    const float* current[kMaxPlanes];
    for (std::size_t i = 0; i < inputs_; ++i) {
        current[i] = in[i];
        if (!accelerate::AllFinite(b, in[i])) {
            float* block = w.input.data() + i * 2 * b + b;
            std::memcpy(block, in[i], b * sizeof(float));
            accelerate::ZeroNonFinite(b, block);
            current[i] = block;
        }
        if (past) std::memcpy(history_.data() + i * historyStride_, current[i] + frames - past, past * sizeof(float));
    }
    w.ComputeWhole(out, current);
    for (std::size_t k = 0; k + 1 < stages_.size(); ++k) stages_[k]->stale = true;
    position_ = (position_ + b) % smallestBlock_;
    return true;
}

void PartitionConvolutionMatrixNoLock::ProcessRun(std::size_t frames, const float* const* in, float* const* out)
{
    if (ProcessWholeRun(frames, in, out)) return;
    const std::size_t past = headLength_ - 1;
    // Every input is taken in before any output is written: outputs may be inputs. A NaN or an
    // infinity would spoil every output sample for the impulse's length: it is taken as silence.
    for (std::size_t i = 0; i < inputs_; ++i) {
        float* run = history_.data() + i * historyStride_ + past;
        std::memcpy(run, in[i], frames * sizeof(float));
        if (!accelerate::AllFinite(frames, run)) accelerate::ZeroNonFinite(frames, run);
    }
    const auto head = HasAvx2() ? HeadAvx2 : HeadGeneric;
    const std::size_t count = stages_.size();
    float* outs[kMaxPlanes];

    for (std::size_t done = 0; done < frames;) {
        // The largest stage whose next block starts here and lies whole in the run computes
        // that block with every tap from 0 (its output is due within the run); the head and
        // the smaller stages sit it out.
        std::size_t whole = count;
        for (std::size_t k = count; k-- > 0;)
            if (stages_[k]->position == 0 && frames - done >= stages_[k]->plan.block) {
                whole = k;
                break;
            }
        const std::size_t first = whole == count ? 0 : whole;
        // Stages that sat out earlier blocks and run now take up their state again, largest
        // first: each reads the recent input from the next larger stage's buffer.
        for (std::size_t k = count; k-- > first;) {
            Stage& s = *stages_[k];
            if (!s.stale) continue;
            const Stage& above = *stages_[k + 1];
            const std::size_t span = (s.plan.partitions + 1) * s.plan.block;
            s.Resync(above.input.data() + above.plan.block + above.position - span, 2 * above.plan.block);
        }

        for (std::size_t o = 0; o < outputs_; ++o) outs[o] = runOut_.data() + o * runStride_ + done;
        std::size_t n;
        if (whole < count) {
            Stage& w = *stages_[whole];
            n = w.plan.block;
            for (std::size_t i = 0; i < inputs_; ++i)
                std::memcpy(w.input.data() + i * 2 * n + n, history_.data() + i * historyStride_ + past + done,
                            n * sizeof(float));
            w.ComputeWhole(outs);
            for (std::size_t k = 0; k < whole; ++k) stages_[k]->stale = true;
        } else {
            n = count == 0 ? frames - done : std::min(frames - done, smallestBlock_ - position_);
            for (std::size_t o = 0; o < outputs_; ++o) {
                for (std::size_t i = 0; i < inputs_; ++i) {
                    const float* taps = head_.data() + (o * inputs_ + i) * headLength_;
                    float* target = i == 0 ? outs[o] : headSum_.data();
                    head(n, headLength_, taps, history_.data() + i * historyStride_ + done, target);
                    if (i > 0)
                        for (std::size_t t = 0; t < n; ++t) outs[o][t] += target[t];
                }
            }
        }

        for (std::size_t k = whole < count ? whole + 1 : 0; k < count; ++k) {
            Stage& s = *stages_[k];
            const std::size_t b = s.plan.block;
            if (s.position == 0) s.Materialize();
            for (std::size_t o = 0; o < outputs_; ++o) {
                const float* due = s.output.data() + o * b + s.position;
                float* acc = outs[o];
                for (std::size_t t = 0; t < n; ++t) acc[t] += due[t];
            }
            for (std::size_t i = 0; i < inputs_; ++i)
                std::memcpy(s.input.data() + i * 2 * b + b + s.position, history_.data() + i * historyStride_ + past + done,
                            n * sizeof(float));
            s.position += n;
            if (s.position == b) {
                s.Compute();
                s.position = 0;
            }
        }
        if (count) position_ = (position_ + n) % smallestBlock_;
        done += n;
    }

    for (std::size_t o = 0; o < outputs_; ++o) std::memcpy(out[o], runOut_.data() + o * runStride_, frames * sizeof(float));
    if (past)
        for (std::size_t i = 0; i < inputs_; ++i) {
            float* h = history_.data() + i * historyStride_;
            std::memmove(h, h + frames, past * sizeof(float));
        }
}

namespace {
int OnePlane(int inputs, int outputs)
{
    if (inputs != 1 || outputs != 1) throw std::invalid_argument("PartitionConvolutionNoLock: one plane each side");
    return 1;
}
}  // namespace

PartitionConvolutionNoLock::PartitionConvolutionNoLock(std::size_t maxLength, int inputs, int outputs, int log2MaxPartition,
                                                       int log2MaxBlock)
    : matrix_(maxLength, OnePlane(inputs, outputs), 1, log2MaxPartition, log2MaxBlock)
{
}

PartitionConvolutionNoLock::~PartitionConvolutionNoLock() = default;

void PartitionConvolutionNoLock::SetTaps(std::size_t length, const float* taps, bool reversed, bool keepState)
{
    const float* const planes[1] = {taps};
    matrix_.SetTaps(taps ? length : 0, taps ? planes : nullptr, reversed, keepState);
}

void PartitionConvolutionNoLock::Process(std::size_t frames, const float* in, float* out)
{
    const float* const ins[1] = {in};
    float* const outs[1] = {out};
    matrix_.Process(frames, ins, outs);
}

}  // namespace dsp::convolution
