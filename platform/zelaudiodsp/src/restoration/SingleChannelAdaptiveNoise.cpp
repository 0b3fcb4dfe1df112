/*
 * Reduces noise in one channel by weighting overlapping FFT frames bin by bin. Setters only write
 * atomics; Process takes one snapshot of them per call, and Configure turns it into frame layout
 * and per-frame constants before any sample moves. Process then trades input for finished output
 * at the same position in the hop, and each full hop runs ProcessFrame, which windows, transforms,
 * weights and overlap-adds. ReduceFrame, called in between, carries the noise estimate, the last
 * gains and the last cleaned power from frame to frame, so frames must run in order.
 */
#include "zelaudiodsp/restoration/SingleChannelAdaptiveNoise.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <cstring>

#include "zelaccelerate/denormal.h"
#include "zelaccelerate/fft.h"
#include "zelaccelerate/vector.h"

namespace dsp {
namespace {

struct Bounds {
    float low, high;
};

// Fills b even when it returns false, so GetBounds can ignore the result and report 0 to 1 for an
// unknown id, while SetParameter relies on the false to reject it.
bool Bounded(int id, Bounds& b)
{
    switch (id) {
    case SingleChannelAdaptiveNoise::kReduceNoiseBy: b = {0, 40}; return true;
    case SingleChannelAdaptiveNoise::kNoiseFloorOffset: b = {-15, 10}; return true;
    case SingleChannelAdaptiveNoise::kSignalThreshold: b = {-12, 12}; return true;
    case SingleChannelAdaptiveNoise::kNoisiness: b = {0, 100}; return true;
    case SingleChannelAdaptiveNoise::kBroadbandPreservation: b = {0, 500}; return true;
    case SingleChannelAdaptiveNoise::kFFTSize: b = {256, 16384}; return true;
    case SingleChannelAdaptiveNoise::kSpectralDecayRate: b = {30, 760}; return true;
    case SingleChannelAdaptiveNoise::kHighQuality:
    case SingleChannelAdaptiveNoise::kIsProcessing: b = {0, 1}; return true;
    default: b = {0, 1}; return false;
    }
}

// The power of two nearest to size (on a log scale) within the supported sizes.
int PowerOfTwoSize(float size)
{
    // Clamping first keeps the shift within the sizes that have a plan. For 3000, log2 is about
    // 11.55, which rounds to 12 and gives 4096.
    const float clamped = std::clamp(size, float(SingleChannelAdaptiveNoise::kMinFFTSize),
                                     float(SingleChannelAdaptiveNoise::kMaxFFTSize));
    return 1 << static_cast<int>(std::lround(std::log2(clamped)));
}

// Counts the doublings from the smallest size, the same order in which the constructor fills
// ffts_; the two must stay in step.
std::size_t SizeIndex(std::size_t size)
{
    std::size_t index = 0;
    for (std::size_t s = SingleChannelAdaptiveNoise::kMinFFTSize; s < size; s *= 2) ++index;
    return index;
}

// Exponential integral E1(x) for x > 0 (Abramowitz and Stegun 5.1.53 and 5.1.56).
float ExpIntegral(float x)
{
    // E1 grows without limit towards 0, so a finite value stands in. A bin without power gets here
    // with v = 0, and the cap at 0 on the log gain absorbs the large result.
    if (x <= 0.0f) return 30.0f;
    if (x <= 1.0f) {
        return -std::log(x) - 0.57721566f +
               x * (0.99999193f + x * (-0.24991055f + x * (0.05519968f + x * (-0.00976004f + x * 0.00107857f))));
    }
    // At 60 the integral is already near 1e-28, so cutting to 0 leaves no visible step.
    if (x > 60.0f) return 0.0f;
    const float num = x * x + 2.334733f * x + 0.250621f;
    const float den = x * x + 3.330657f * x + 1.681534f;
    return std::exp(-x) / x * (num / den);
}

constexpr float kToneCap = 7.943282f;  // 9 dB
constexpr float kMinimumBias = 2.0f;

constexpr int kMinExponent = -16, kMaxExponent = 6, kSteps = 64;
// 22 octaves of 64 steps make 1408 entries; the one extra, at 64, gives the last step a right-hand
// neighbour to interpolate towards.
const std::array<float, (kMaxExponent - kMinExponent) * kSteps + 1> kHalfExpIntegralTable = [] {
    std::array<float, (kMaxExponent - kMinExponent) * kSteps + 1> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = std::ldexp(1.0 + double(i % kSteps) / kSteps, kMinExponent + int(i / kSteps));
        t[i] = 0.5f * ExpIntegral(static_cast<float>(x));
    }
    return t;
}();

// Natural logarithm of a positive normal float within 1e-7, without branches.
inline float FastLog(float x)
{
    // Splits x into 2^exponent times m and sums the series of 2 atanh(t), where t stays below 1/3.
    // For x = 6: exponent 2, m = 1.5, t = 0.2, so 1.3863 + 0.4055 = 1.7918. A zero, negative or
    // subnormal x would give a wrong exponent; the lower limit on xi in ReduceFrame rules these
    // out.
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const float exponent = float(int(bits >> 23) - 127);
    bits = (bits & 0x7FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &bits, sizeof m);  // [1, 2)
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const float series =
        2.0f * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9 + t2 * (1.0f / 11))))));
    return exponent * 0.693147181f + series;
}

// e^x within 2e-7 for x in [-87, 88] (held there), without branches.
inline float FastExp(float x)
{
    // The limits keep n between -126 and 127, so the exponent field built below stays between 1
    // and 254, a normal float.
    x = std::min(std::max(x, -87.0f), 88.0f);
    // At this magnitude a float has no fraction bits, so the addition itself rounds. Maths options
    // that let the compiler reorder floats would cancel the two constants and break it.
    const float n = (x * 1.44269504f + 12582912.0f) - 12582912.0f;  // round to nearest
    // ln 2 is subtracted in two parts: the first has few enough bits that its product with n is
    // exact, and the second restores the rest.
    const float r = x - n * 0.693145752f - n * 1.42860677e-6f;
    const float p = 1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 + r * (1.0f / 720))))));
    const std::uint32_t bits = std::uint32_t(int(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// 0.5 x E1(v), from a table over v in [2^-16, 2^6) with 64 steps per octave, interpolated
// linearly; computed directly below the table and 0 above it.
float HalfExpIntegral(float v)
{
    const auto& table = kHalfExpIntegralTable;
    // Written as a negation so that a NaN also leaves here and does not reach the table index.
    if (!(v >= 1.52587890625e-5f)) return 0.5f * ExpIntegral(v);
    if (v >= 64.0f) return 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int exponent = int((bits >> 23) & 0xFF) - 127;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    // The top six mantissa bits pick the step within the octave, the other 17 the fraction between
    // steps. For v = 1.5: exponent 0 and step 32 give index 16 * 64 + 32 = 1056, fraction 0.
    const std::size_t i = std::size_t(exponent - kMinExponent) * kSteps + (mantissa >> 17);
    const float fraction = float(mantissa & 0x1FFFF) * (1.0f / 131072.0f);
    return table[i] + fraction * (table[i + 1] - table[i]);
}

// ReduceFrame fills this by position and every field is a float, so a changed order would still
// compile and mix up the constants.
struct TrackingConstants {
    float alphaP, gammaMin, rise, betaMin, delta, alphaPresence, alphaNoise;
};

// One frame of the noise tracker over every bin (MCRA with continuous minimum tracking).
void TrackNoise(std::size_t bins, const TrackingConstants c, const float* __restrict power,
                const float* __restrict local, float* __restrict smooth, float* __restrict minimum,
                float* __restrict presence, float* __restrict noise)
{
    // The __restrict arrays must not overlap, which is why local is a separate copy of the power
    // even when no smoothing is set.
    for (std::size_t k = 0; k < bins; ++k) {
        const float S = c.alphaP * smooth[k] + (1.0f - c.alphaP) * local[k];
        // Continuous minimum tracking: follows the smoothed power down at once, up slowly.
        const float risen = c.gammaMin * minimum[k] + c.rise * (S - c.betaMin * smooth[k]);
        // At a steady level S the risen value comes to gammaMin * minimum + (1 - gammaMin) * S, so
        // the minimum creeps up to a new constant level with the time constant of gammaMin.
        const float m = minimum[k] < S ? risen : S;
        minimum[k] = m;
        // Stored only now because the rising minimum above needs the previous frame's smoothed
        // power.
        smooth[k] = S;
        const float signal = S > c.delta * m ? 1.0f : 0.0f;
        const float pr = c.alphaPresence * presence[k] + (1.0f - c.alphaPresence) * signal;
        presence[k] = pr;
        // Presence slows the learning: at 0 the factor is alphaNoise, at 1 it is 1 and the
        // estimate stands still. With alphaNoise 0.9 and presence 0.5 it is 0.95.
        const float a = c.alphaNoise + (1.0f - c.alphaNoise) * pr;
        // The tracked minimum sits below the mean noise power; the estimate may exceed it by
        // that bias but no more, so that signal leaking past the detection is not learnt.
        const float updated = a * noise[k] + (1.0f - a) * power[k];
        const float cap = kMinimumBias * m;
        // The cap also applies while presence holds the estimate, so a falling minimum still pulls
        // the noise down.
        noise[k] = updated < cap ? updated : cap;
    }
}

// Smoothing factor per step of `step` seconds for a time constant of tau seconds.
float Smoothing(double step, double tau)
{
    return static_cast<float>(std::exp(-step / tau));
}

}  // namespace

SingleChannelAdaptiveNoise::SingleChannelAdaptiveNoise()
{
    // Plans for every size and buffers for the largest are made here, so a size change during
    // Process only picks another plan and allocates nothing.
    for (std::size_t i = 0, s = kMinFFTSize; s <= kMaxFFTSize; ++i, s *= 2)
        ffts_[i] = std::make_unique<accelerate::RealFFT>(s);
    const std::size_t bins = kMaxFFTSize / 2 + 1;
    window_.assign(kMaxFFTSize, 0.0f);
    input_.assign(kMaxFFTSize, 0.0f);
    ola_.assign(kMaxFFTSize, 0.0f);
    output_.assign(kMaxFFTSize, 0.0f);
    frame_.assign(kMaxFFTSize, 0.0f);
    spectrum_.assign(bins, {});
    for (auto* v : {&power_, &local_, &smooth_, &minimum_, &presence_, &noise_, &lastClean_, &gain_, &xi_, &v_, &half_})
        v->assign(bins, 0.0f);
    // One longer than the bins, since running sums need an entry before the first bin.
    boxed_.assign(bins + 1, 0.0f);
}

SingleChannelAdaptiveNoise::~SingleChannelAdaptiveNoise() = default;

void SingleChannelAdaptiveNoise::SetSampleRate(int rate)
{
    // Takes effect at the next Process call, which sees the settings differ and recomputes the
    // constants without clearing the audio.
    if (rate >= 1) rate_.store(rate, std::memory_order_relaxed);
}

int SingleChannelAdaptiveNoise::GetLatency() const
{
    // A sample waits until its hop is the oldest in the frame, n - hop samples, plus the one hop
    // that output_ holds back: n in total. This is the requested size, which Process adopts on its
    // next call.
    return size_.load(std::memory_order_relaxed);
}

void SingleChannelAdaptiveNoise::SetParameter(int id, float value)
{
    Bounds b;
    // NaN has to be refused here because clamp would let it through; infinities simply land on a
    // bound.
    if (!Bounded(id, b) || std::isnan(value)) return;
    const float v = std::clamp(value, b.low, b.high);
    switch (id) {
    case kReduceNoiseBy: reduce_.store(v, std::memory_order_relaxed); break;
    case kNoiseFloorOffset: offset_.store(v, std::memory_order_relaxed); break;
    case kSignalThreshold: threshold_.store(v, std::memory_order_relaxed); break;
    case kNoisiness: noisiness_.store(v, std::memory_order_relaxed); break;
    case kBroadbandPreservation: broadband_.store(v, std::memory_order_relaxed); break;
    // Stored already rounded, so GetParameter and GetLatency report the size really used.
    case kFFTSize: size_.store(PowerOfTwoSize(v), std::memory_order_relaxed); break;
    case kSpectralDecayRate: decay_.store(v, std::memory_order_relaxed); break;
    case kHighQuality: highQuality_.store(v > 0.5f, std::memory_order_relaxed); break;
    // kIsProcessing ends here: it has bounds but is only written by the processing itself.
    default: break;
    }
}

float SingleChannelAdaptiveNoise::GetParameter(int id) const
{
    switch (id) {
    case kReduceNoiseBy: return reduce_.load(std::memory_order_relaxed);
    case kNoiseFloorOffset: return offset_.load(std::memory_order_relaxed);
    case kSignalThreshold: return threshold_.load(std::memory_order_relaxed);
    case kNoisiness: return noisiness_.load(std::memory_order_relaxed);
    case kBroadbandPreservation: return broadband_.load(std::memory_order_relaxed);
    case kFFTSize: return static_cast<float>(size_.load(std::memory_order_relaxed));
    case kSpectralDecayRate: return decay_.load(std::memory_order_relaxed);
    case kHighQuality: return highQuality_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    case kIsProcessing: return isProcessing_.load(std::memory_order_relaxed);
    default: return 0.0f;
    }
}

void SingleChannelAdaptiveNoise::GetBounds(int id, float& low, float& high) const
{
    Bounds b;
    Bounded(id, b);
    low = b.low;
    high = b.high;
}

void SingleChannelAdaptiveNoise::Resume()
{
    // Only raises a flag; the buffers are cleared by Process, so they are not changed underneath a
    // running call.
    restart_.store(true, std::memory_order_relaxed);
}

SingleChannelAdaptiveNoise::Settings SingleChannelAdaptiveNoise::ReadSettings() const
{
    Settings s;
    s.size = static_cast<std::size_t>(size_.load(std::memory_order_relaxed));
    s.rate = rate_.load(std::memory_order_relaxed);
    s.highQuality = highQuality_.load(std::memory_order_relaxed);
    s.reduce = reduce_.load(std::memory_order_relaxed);
    s.offset = offset_.load(std::memory_order_relaxed);
    s.threshold = threshold_.load(std::memory_order_relaxed);
    s.noisiness = noisiness_.load(std::memory_order_relaxed);
    s.broadband = broadband_.load(std::memory_order_relaxed);
    s.decay = decay_.load(std::memory_order_relaxed);
    return s;
}

void SingleChannelAdaptiveNoise::Configure(const Settings& s)
{
    // Only a new size or quality changes the layout and restarts the stream. Other settings just
    // refresh the constants below, and the audio runs on.
    const bool layout = !configured_ || s.size != active_.size || s.highQuality != active_.highQuality;
    active_ = s;
    if (layout) {
        n_ = s.size;
        // Frames overlap by 7/8 in high quality, else by 3/4. For 2048 points and a hop of 512 the
        // overlapped windows sum to 2, so olaScale_ becomes 0.5.
        hop_ = n_ / (s.highQuality ? 8 : 4);
        bins_ = n_ / 2 + 1;
        fft_ = ffts_[SizeIndex(n_)].get();
        for (std::size_t i = 0; i < n_; ++i)
            window_[i] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n_))));
        // Analysis times synthesis window is a Hann window; its shifts by the hop sum to n / (2 hop).
        olaScale_ = 2.0f * float(hop_) / float(n_);
        // Buffered audio is arranged for the old size and hop, and fill_ could exceed the new hop.
        Restart();
        configured_ = true;
    }
    const double rate = std::max(1, s.rate);
    const double step = double(hop_) / rate;
    // The floor is an amplitude gain, hence the 20; the offset and threshold below scale powers,
    // hence the 10.
    floorGain_ = static_cast<float>(std::pow(10.0, -s.reduce / 20.0));
    offsetGain_ = static_cast<float>(std::pow(10.0, s.offset / 10.0));
    // At a threshold of 0 a bin counts as signal once its smoothed power is 5 dB, about 3.16
    // times, above its tracked minimum.
    delta_ = static_cast<float>(std::pow(10.0, (s.threshold + 5.0) / 10.0));
    // The limit of 0.95 keeps the ratio p / (1 - p) in ReduceFrame at 19 or less; at 1 it would
    // divide by zero.
    priorAbsence_ = std::clamp(s.noisiness / 100.0f, 0.0f, 0.95f);
    // The gain may fall 60 dB in the decay time. With 100 ms and a step of 10 ms that is 10^-0.3,
    // about 0.5 per frame.
    decayStep_ = static_cast<float>(std::pow(10.0, -3.0 * step / (s.decay / 1000.0)));
    alphaP_ = Smoothing(step, 0.028);
    gammaMin_ = Smoothing(step, 5.0);
    betaMin_ = Smoothing(step, 0.245);
    alphaPresence_ = Smoothing(step, 0.0062);
    alphaNoise_ = Smoothing(step, 0.5);
    // Steps shorter than 8 ms take a matching root of 0.98, so the smoothing per unit of time
    // stays the same; longer steps keep 0.98.
    alphaDD_ = static_cast<float>(std::pow(0.98, std::min(1.0, step / 0.008)));
    const double binHz = rate / double(n_);
    // Half the width in whole bins: at 48 kHz and 2048 points a bin is 23.4 Hz, so 100 Hz gives 2,
    // an average over five bins. Widths under two bins give 0, no smoothing.
    smoothBins_ = std::min<std::size_t>(64, static_cast<std::size_t>(0.5 * s.broadband / binHz));
    toneBins_ = std::clamp<std::size_t>(static_cast<std::size_t>(150.0 / binHz), 3, 24);
}

void SingleChannelAdaptiveNoise::Restart()
{
    accelerate::Zero(kMaxFFTSize, input_.data());
    accelerate::Zero(kMaxFFTSize, ola_.data());
    accelerate::Zero(kMaxFFTSize, output_.data());
    // The estimates are not cleared here; resetting frames_ makes ReduceFrame seed them anew after
    // its warm-up.
    fill_ = 0;
    frames_ = 0;
    isProcessing_.store(0.0f, std::memory_order_relaxed);
}

void SingleChannelAdaptiveNoise::Process(const float* in, float* out, int frames)
{
    if (frames <= 0) return;
    accelerate::ScopedNoDenormals noDenormals;
    const Settings s = ReadSettings();
    // The flag is consumed either way; before the first Configure there is nothing to clear, and
    // Configure restarts by itself.
    if (restart_.exchange(false, std::memory_order_relaxed) && configured_) Restart();
    // Must come before the loop, which needs a hop above zero to make progress.
    if (!configured_ || !(s == active_)) Configure(s);

    const auto total = static_cast<std::size_t>(frames);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(hop_ - fill_, total - done);
        // The input is taken before the output is written: in and out may be one buffer.
        accelerate::Copy(n, in + done, input_.data() + (n_ - hop_) + fill_);
        // Reads the hop finished by the previous frame at the position just filled, so any call
        // length works, even one that ends in mid-hop.
        accelerate::Copy(n, output_.data() + fill_, out + done);
        fill_ += n;
        done += n;
        if (fill_ == hop_) {
            ProcessFrame();
            fill_ = 0;
        }
    }
}

void SingleChannelAdaptiveNoise::ProcessFrame()
{
    // The loops are kept free of branches and calls (the logarithms and exponentials are the
    // inline forms above) so that the compiler vectorises them.
    const std::size_t bins = bins_;
    accelerate::Mul(n_, input_.data(), window_.data(), frame_.data());
    // The samples are already in frame_, so the history can move on by one hop now and leave its
    // end free for the next input.
    std::memmove(input_.data(), input_.data() + hop_, (n_ - hop_) * sizeof(float));
    fft_->Forward(frame_.data(), spectrum_.data());
    float* power = power_.data();
    for (std::size_t k = 0; k < bins; ++k) power[k] = std::norm(spectrum_[k]);
    double before = 0.0;
    // Powers cannot cancel each other, so one bad bin is enough to make the sum non-finite.
    for (std::size_t k = 0; k < bins; ++k) before += power[k];
    // A frame holding a NaN or an infinity would poison every running estimate for good: the
    // estimates and gains keep their values, and the frame passes as it is (non-finite only
    // where its input was).
    if (std::isfinite(before)) {
        ReduceFrame(before);
    } else {
        isProcessing_.store(0.0f, std::memory_order_relaxed);
    }
    fft_->Inverse(spectrum_.data(), frame_.data());
    for (std::size_t i = 0; i < n_; ++i) ola_[i] += frame_[i] * window_[i] * olaScale_;
    // The oldest hop has now received its last overlapping frame and is final. It must be copied
    // before the shift, and the end cleared after it, because later frames add to what is there.
    accelerate::Copy(hop_, ola_.data(), output_.data());
    std::memmove(ola_.data(), ola_.data() + hop_, (n_ - hop_) * sizeof(float));
    accelerate::Zero(hop_, ola_.data() + (n_ - hop_));
}

void SingleChannelAdaptiveNoise::ReduceFrame(double before)
{
    const std::size_t bins = bins_;
    const float* power = power_.data();

    // The detection looks at the power smoothed over the broadband-preservation width.
    float* local = local_.data();
    const std::size_t b = smoothBins_;
    if (b == 0) {
        accelerate::Copy(bins, power, local);
    } else {
        float* sums = boxed_.data();
        sums[0] = 0.0f;
        // With running sums each average costs one subtraction, whatever the width.
        for (std::size_t k = 0; k < bins; ++k) sums[k + 1] = sums[k] + power[k];
        for (std::size_t k = 0; k < bins; ++k) {
            const std::size_t lo = k >= b ? k - b : 0, hi = std::min(bins, k + b + 1);
            // Divides by the bins really covered, fewer at both ends. Rounding in the running sums
            // can leave a small negative difference, hence the limit at 0.
            local[k] = std::max(0.0f, (sums[hi] - sums[lo]) / float(hi - lo));
        }
    }

    float* smooth = smooth_.data();
    float* minimum = minimum_.data();
    float* presence = presence_.data();
    float* noise = noise_.data();
    float* lastClean = lastClean_.data();
    float* gain = gain_.data();
    // The first frames reach back into the zeros before the input began; the estimates start
    // with the first frame that holds input only.
    const std::size_t warmUp = n_ / hop_ - 1;
    // With four hops per frame the first three frames still hold zeros, so warmUp is 3 and the
    // fourth frame seeds the estimates.
    if (frames_ < warmUp) {
        ++frames_;
    } else if (frames_++ == warmUp) {
        accelerate::Copy(bins, local, smooth);
        accelerate::Copy(bins, local, minimum);
        accelerate::Copy(bins, power, noise);
        accelerate::Zero(bins, presence);
        accelerate::Zero(bins, lastClean);
        // Seeding the gain with 1 lets the reduction set in at the decay rate instead of at once.
        accelerate::Set(bins, 1.0f, gain);
    } else {
        TrackNoise(bins, {alphaP_, gammaMin_, (1.0f - gammaMin_) / (1.0f - betaMin_), betaMin_, delta_, alphaPresence_,
                          alphaNoise_},
                   power, local, smooth, minimum, presence, noise);
    }
    // Noise is taken to be smooth across frequency: no bin's estimate may rise more than 9 dB
    // above the lowest estimate around it, so that steady tones are never learnt as noise.
    {
        float* lowest = boxed_.data();
        accelerate::Copy(bins, noise, lowest);
        // Widens the search one bin at a time to both sides, reading the untouched noise so that
        // each bin ends with the minimum within toneBins_. Surrounded by bins at 1, a peak of 100
        // is cut to 7.94.
        for (std::size_t d = 1; d <= toneBins_ && d < bins; ++d) {
            for (std::size_t k = 0; k + d < bins; ++k) lowest[k] = std::min(lowest[k], noise[k + d]);
            for (std::size_t k = d; k < bins; ++k) lowest[k] = std::min(lowest[k], noise[k - d]);
        }
        for (std::size_t k = 0; k < bins; ++k) noise[k] = std::min(noise[k], kToneCap * lowest[k]);
    }

    // With no reduction set the floor is 1 and its log 0, so every gain comes out as 1.
    const float floorGain = floorGain_, logFloor = std::log(floorGain_);
    const float xiMin = floorGain * floorGain;
    const float absenceRatio = priorAbsence_ / (1.0f - priorAbsence_);
    const float offsetGain = offsetGain_, aDD = alphaDD_, decay = decayStep_;
    float* xi = xi_.data();
    float* v = v_.data();
    float* half = half_.data();
    for (std::size_t k = 0; k < bins; ++k) {
        // The tiny lower limit avoids a division by zero in bins where no noise has been measured.
        const float nk = std::max(noise[k] * offsetGain, 1e-30f);
        const float post = std::min(power[k] / nk, 1e5f);
        // Blends the last frame's cleaned power with the current excess over the noise. The heavy
        // weight on the past steadies the gain, and the lower limit keeps the logarithm below
        // defined.
        const float x = std::max(aDD * lastClean[k] / nk + (1.0f - aDD) * std::max(post - 1.0f, 0.0f), xiMin);
        xi[k] = x;
        v[k] = x * post / (1.0f + x);
    }
    // Kept in its own loop because the table lookup branches, which the loops around it avoid.
    for (std::size_t k = 0; k < bins; ++k) half[k] = HalfExpIntegral(v[k]);
    for (std::size_t k = 0; k < bins; ++k) {
        const float x = xi[k];
        // log of the LSA gain; where it lies below the floor, so does the weighted gain.
        const float logLsa = std::min(0.0f, FastLog(x / (1.0f + x)) + half[k]);
        // Probability that the bin holds signal. With noisiness 0 the ratio is 0 and this is 1;
        // with a ratio of 1, x = 1 and v near 0 it is 1/3.
        const float pr = 1.0f / (1.0f + absenceRatio * (1.0f + x) * FastExp(-std::min(v[k], 80.0f)));
        // Mixes in the log domain: a gain of 0 dB and a floor of -20 dB at pr = 0.5 give -10 dB.
        const float weighted = FastExp(logFloor + pr * (logLsa - logFloor));
        float g = logLsa > logFloor ? weighted : floorGain;
        // A gain may rise at once but falls by no more than the decay step per frame, and stays
        // between the floor and 1.
        g = std::min(std::max(g, std::max(floorGain, gain[k] * decay)), 1.0f);
        gain[k] = g;
        // power still holds the unweighted input, so this is the output power; the next frame's
        // blend and the sum below both use it.
        lastClean[k] = g * g * power[k];
    }
    for (std::size_t k = 0; k < bins; ++k) spectrum_[k] *= gain[k];
    double after = 0.0;
    for (std::size_t k = 0; k < bins; ++k) after += lastClean[k];
    // Reports activity when the frame lost more than 1 dB of power; the first test keeps
    // near-silent frames from counting.
    isProcessing_.store(before > 1e-20 && after * 1.2589254 < before ? 1.0f : 0.0f, std::memory_order_relaxed);
}

}  // namespace dsp
