#include "zelaudiodsp/reverb/StudioVerb.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/denormal.h"

namespace dsp {

namespace {

struct Bounds {
    float low, high, initial;
};

constexpr Bounds kBounds[StudioVerb::kParameterCount] = {
    {4.0f, 800.0f, 176.0f},      // low cut, Hz
    {20.0f, 20000.0f, 13800.0f}, // high cut, Hz
    {1.0f, 100.0f, 70.0f},       // room size
    {0.0f, 100.0f, 25.0f},       // width
    {0.0f, 100.0f, 50.0f},       // diffusion, %
    {0.0f, 100.0f, 50.0f},       // damping, %
    {200.0f, 10000.0f, 2500.0f}, // decay, ms
    {0.0f, 100.0f, 52.0f},       // early reflections, %
    {0.0f, 100.0f, 50.0f},       // early reflections spacing, %
    {0.0f, 100.0f, 75.0f},       // dry, %
    {0.0f, 100.0f, 25.0f},       // wet, %
    {0.0f, 1.0f, 0.0f},          // is processing (read only)
};

// Network delays at the largest room (ms); the sample counts are moved to primes so that no
// two lines share a period.
constexpr double kLineMs[StudioVerb::kLines] = {31.3, 34.7, 37.9, 41.2, 44.6, 47.3, 51.1, 53.9,
                                                57.4, 60.8, 63.7, 67.9, 71.3, 74.2, 78.8, 83.1};
constexpr std::size_t kModulatedLine[StudioVerb::kModulated] = {1, 6, 11, 15, 0, 3, 5, 8, 2, 4, 7, 9, 10, 12, 13, 14};
constexpr double kModulationHz[StudioVerb::kModulated] = {0.43, 0.61, 0.79, 0.97, 0.53, 0.71, 0.89, 1.07, 0.47, 0.67, 0.83, 1.01, 0.57, 0.73, 0.93, 1.13};
constexpr double kModulationMs = 0.25;
constexpr double kDiffuserMs[StudioVerb::kDiffusers] = {4.77, 3.59, 12.73, 9.31};
// Early reflections at nominal spacing and the largest room, two patterns (even and odd
// channels) so that the reflections of a stereo pair differ.
constexpr double kTapMs[2][StudioVerb::kTaps] = {{7.1, 11.9, 17.3, 22.9, 29.3, 36.1, 43.7, 51.2},
                                                 {8.9, 13.7, 19.9, 25.1, 31.7, 39.3, 46.1, 54.9}};
constexpr float kTapGain[2][StudioVerb::kTaps] = {{0.42f, -0.36f, 0.31f, -0.26f, 0.22f, -0.19f, 0.16f, -0.13f},
                                                  {-0.40f, 0.35f, -0.30f, 0.26f, -0.22f, 0.18f, -0.15f, 0.13f}};
constexpr double kMaxTapScale = 1.75;
constexpr float kTailGain = 0.6f;
constexpr int kMaxRate = 768000;

// Signs of the injection into the lines, so that a mono input does not start every line
// in phase.
constexpr float kInjectSign[StudioVerb::kLines] = {1, -1, 1, 1, -1, 1, -1, -1, 1, 1, -1, 1, -1, -1, 1, -1};

// Output vectors: bent sign patterns (-1)^(x0 x1 + x2 x3 + a.x), mutually orthogonal for
// different a. A bent vector has the same share in every row of the Hadamard mix, so the
// output does not return through any one line (a single line's return would show as a
// strong echo at that line's period).
constexpr std::array<std::array<float, StudioVerb::kLines>, StudioVerb::kLines> MakeOutputSigns()
{
    std::array<std::array<float, StudioVerb::kLines>, StudioVerb::kLines> signs{};
    for (unsigned c = 0; c < StudioVerb::kLines; ++c) {
        const unsigned a = (c * 5 + 2) % StudioVerb::kLines;
        for (unsigned x = 0; x < StudioVerb::kLines; ++x) {
            const unsigned bent = ((x & 1) & (x >> 1 & 1)) ^ ((x >> 2 & 1) & (x >> 3 & 1));
            const unsigned linear = static_cast<unsigned>(__builtin_popcount(a & x)) & 1;
            signs[c][x] = (bent ^ linear) ? -1.0f : 1.0f;
        }
    }
    return signs;
}
constexpr auto kOutputSign = MakeOutputSigns();

std::size_t NextPrime(std::size_t n)
{
    if (n < 3) return 3;
    for (n |= 1;; n += 2) {
        bool prime = true;
        for (std::size_t d = 3; d * d <= n; d += 2)
            if (n % d == 0) {
                prime = false;
                break;
            }
        if (prime) return n;
    }
}

std::size_t Samples(double ms, int rate) { return static_cast<std::size_t>(std::lround(ms * 0.001 * rate)); }

double RoomScale(float room) { return 0.25 + 0.75 * (static_cast<double>(room) - 1.0) / 99.0; }

// In-place 16-point Walsh-Hadamard transform scaled to be orthonormal.
inline void Hadamard16(float* v)
{
    for (std::size_t h = 1; h < 16; h *= 2)
        for (std::size_t i = 0; i < 16; i += 2 * h)
            for (std::size_t j = i; j < i + h; ++j) {
                const float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
    for (std::size_t i = 0; i < 16; ++i) v[i] *= 0.25f;
}

}  // namespace

void StudioVerb::Delay::Init(std::size_t minLength)
{
    std::size_t size = 16;
    while (size < minLength) size *= 2;
    data.assign(size, 0.0f);
    mask = size - 1;
    pos = 0;
}

void StudioVerb::Delay::Clear()
{
    std::fill(data.begin(), data.end(), 0.0f);
    pos = 0;
}

StudioVerb::StudioVerb()
{
    for (int i = 0; i < kParameterCount; ++i) values_[static_cast<std::size_t>(i)].store(kBounds[i].initial);
    Allocate();
}

void StudioVerb::GetBounds(int id, float& low, float& high)
{
    if (id < 0 || id >= kParameterCount) {
        low = 0.0f;
        high = 1.0f;
        return;
    }
    low = kBounds[id].low;
    high = kBounds[id].high;
}

void StudioVerb::SetParameter(int id, float value)
{
    if (id < 0 || id >= kIsProcessing || !std::isfinite(value)) return;
    values_[static_cast<std::size_t>(id)].store(std::clamp(value, kBounds[id].low, kBounds[id].high),
                                                std::memory_order_relaxed);
}

float StudioVerb::GetParameter(int id) const
{
    if (id == kIsProcessing) return processing_.load(std::memory_order_relaxed);
    if (id < 0 || id >= kParameterCount) return 0.0f;
    return values_[static_cast<std::size_t>(id)].load(std::memory_order_relaxed);
}

void StudioVerb::SetSampleRate(int rate)
{
    if (rate < 1 || rate > kMaxRate || rate == rate_) return;
    rate_ = rate;
    Allocate();
}

void StudioVerb::SetChannels(int channels)
{
    const auto n = static_cast<std::size_t>(std::clamp(channels, 0, static_cast<int>(kMaxChannels)));
    if (n == channels_ && channel_.size() == n) return;
    channels_ = n;
    Allocate();
}

void StudioVerb::Allocate()
{
    // Room for the largest room, the widest reflection spacing and the modulation.
    const std::size_t depth = Samples(kModulationMs, rate_) + 4;
    for (std::size_t i = 0; i < kLines; ++i) lines_[i].Init(NextPrime(Samples(kLineMs[i], rate_)) + depth + 4);
    channel_.resize(channels_);
    const std::size_t early = Samples(kTapMs[1][kTaps - 1] * kMaxTapScale, rate_) + 4;
    for (std::size_t c = 0; c < channels_; ++c) {
        for (std::size_t k = 0; k < kDiffusers; ++k)
            channel_[c].diffusers[k].line.Init(Samples(kDiffuserMs[k] * 1.1, rate_) + 4);
        channel_[c].early.Init(early);
    }
    dirty_ = true;
    Clear();
}

void StudioVerb::Clear()
{
    for (auto& line : lines_) line.Clear();
    for (auto& ch : channel_) {
        ch.lowCut.Reset();
        ch.highCut.Reset();
        for (auto& d : ch.diffusers) d.line.Clear();
        ch.early.Clear();
    }
    state_.fill(0.0f);
    for (std::size_t k = 0; k < kModulated; ++k) {
        oscC_[k] = 1.0;
        oscS_[k] = 0.0;
    }
    segmentPos_ = 0;
    processing_.store(0.0f, std::memory_order_relaxed);
}

void StudioVerb::Update()
{
    std::array<float, kParameterCount> v{};
    bool changed = dirty_;
    for (std::size_t i = 0; i < kIsProcessing; ++i) {
        v[i] = values_[i].load(std::memory_order_relaxed);
        changed = changed || v[i] != applied_[i];
    }
    if (!changed) return;
    const bool filtersChanged = dirty_ || v[kLowCut] != applied_[kLowCut] || v[kHighCut] != applied_[kHighCut];
    applied_ = v;
    dirty_ = false;

    const double fs = rate_;
    if (filtersChanged) {
        const auto low = filters::DesignBiquad(filters::BiquadType::kHighPass, v[kLowCut], fs, M_SQRT1_2);
        const auto high = filters::DesignBiquad(filters::BiquadType::kLowPass, v[kHighCut], fs, M_SQRT1_2);
        for (auto& ch : channel_) {
            ch.lowCut.SetCoefficients(low);
            ch.highCut.SetCoefficients(high);
        }
    }

    const double room = RoomScale(v[kRoom]);
    const double decay = v[kDecay] * 0.001;
    const double decayHigh = decay * (1.0 - 0.9 * v[kDamping] * 0.01);
    for (std::size_t i = 0; i < kLines; ++i) {
        length_[i] = std::max<std::size_t>(8, NextPrime(Samples(kLineMs[i] * room, rate_)));
        // Loss per pass that reaches -60 dB after the decay time (a modulated line's mean length
        // is its nominal length).
        const double passes = static_cast<double>(length_[i]) / fs;
        const double gLow = std::pow(10.0, -3.0 * passes / decay);
        const double gHigh = std::pow(10.0, -3.0 * passes / decayHigh);
        const double a = (gLow - gHigh) / (gLow + gHigh);
        a1_[i] = static_cast<float>(a);
        b0_[i] = static_cast<float>(gLow * (1.0 - a));
    }
    const std::size_t shortest = *std::min_element(length_.begin(), length_.end());
    modDepth_ = std::min(kModulationMs * 0.001 * fs, static_cast<double>(shortest) / 4.0);
    // A block of the network must end before the shortest (modulated) line returns its start.
    const auto reach = static_cast<std::size_t>(std::ceil(modDepth_)) + 3;
    tankBlock_ = std::clamp<std::size_t>(shortest > reach ? shortest - reach : 1, 1, kSegment);
    for (std::size_t k = 0; k < kModulated; ++k) {
        const double w = 2.0 * M_PI * kModulationHz[k] * static_cast<double>(kSegment) / fs;
        oscRot_[k] = std::cos(w);
        oscRotS_[k] = std::sin(w);
    }

    const double spacing = (0.25 + 1.5 * v[kEarlyReflectionsDelay] * 0.01) * (0.5 + 0.5 * room);
    for (std::size_t p = 0; p < 2; ++p)
        for (std::size_t k = 0; k < kTaps; ++k) {
            tapDelay_[p][k] = std::max<std::size_t>(1, Samples(kTapMs[p][k] * spacing, rate_));
            tapGain_[p][k] = kTapGain[p][k];
        }
    preDelay_ = tapDelay_[0][1];
    const double diffuserScale = 0.5 + 0.5 * room;
    for (std::size_t c = 0; c < channel_.size(); ++c)
        for (std::size_t k = 0; k < kDiffusers; ++k)
            channel_[c].diffusers[k].length =
                std::max<std::size_t>(1, Samples(kDiffuserMs[k] * diffuserScale * ((c & 1) ? 1.07 : 1.0), rate_));

    diffusion_ = 0.7f * v[kDiffusion] * 0.01f;
    dry_ = v[kDry] * 0.01f;
    wet_ = v[kWet] * 0.01f;
    early_ = v[kEarlyReflections] * 0.01f;
    width_ = v[kWidth] * 0.01f;
    // A line fed by several channels takes their sum at a lower level.
    inGain_ = channels_ > kLines ? 1.0f / std::sqrt(static_cast<float>((channels_ + kLines - 1) / kLines)) : 1.0f;
}

void StudioVerb::Process(float** in, float** out, int frames)
{
    if (frames <= 0 || channels_ == 0 || !out) return;
    accelerate::ScopedNoDenormals noDenormals;
    Update();
    const std::size_t n = channels_;
    const auto count = static_cast<std::size_t>(frames);
    alignas(32) float feed[kMaxChannels][kSegment], early[kMaxChannels][kSegment];
    alignas(32) float s[kSegment][kLines];
    float peak = 0.0f;

    for (std::size_t done = 0; done < count;) {
        if (segmentPos_ == 0) {
            // Next knot of every oscillator, one segment ahead.
            for (std::size_t k = 0; k < kModulated; ++k) {
                const double c0 = oscC_[k], s0 = oscS_[k];
                oscC_[k] = c0 * oscRot_[k] - s0 * oscRotS_[k];
                oscS_[k] = s0 * oscRot_[k] + c0 * oscRotS_[k];
                const auto next = static_cast<float>(modDepth_ * oscS_[k]);
                modStep_[k] = (next - static_cast<float>(modDepth_ * s0)) / static_cast<float>(kSegment);
                modAt_[k] = static_cast<float>(modDepth_ * s0);
            }
        }
        // Lines are read a whole block ahead of being written, so no block reaches past the
        // shortest line or across a segment.
        const std::size_t b = std::min({count - done, tankBlock_, kSegment - segmentPos_});

        for (std::size_t c = 0; c < n; ++c) {
            Channel& ch = channel_[c];
            const float* x = in && in[c] ? in[c] + done : nullptr;
            const std::size_t p = c & 1;
            for (std::size_t t = 0; t < b; ++t) {
                float y = ch.highCut.ProcessSample(ch.lowCut.ProcessSample(x ? x[t] : 0.0f));
                for (auto& d : ch.diffusers) {
                    const float delayed = d.line.Tap(d.length - 1);
                    const float w = y - diffusion_ * delayed;
                    y = delayed + diffusion_ * w;
                    d.line.Push(w);
                }
                ch.early.Push(y);
                float e = 0.0f;
                for (std::size_t k = 0; k < kTaps; ++k) e += tapGain_[p][k] * ch.early.Tap(tapDelay_[p][k]);
                early[c][t] = e;
                feed[c][t] = ch.early.Tap(preDelay_);
            }
        }

        // Line outputs for the block: sample t of line i was written length + modulation - t
        // samples ago (every line is modulated).
        static_assert(kModulated == kLines);
        for (std::size_t k = 0; k < kModulated; ++k) {
            const std::size_t i = kModulatedLine[k];
            const auto base = static_cast<float>(length_[i] - 1);
            for (std::size_t t = 0; t < b; ++t) {
                const float m = modAt_[k] + modStep_[k] * static_cast<float>(segmentPos_ + t);
                s[t][i] = lines_[i].TapCubic(base + m - static_cast<float>(t));
            }
        }

        for (std::size_t t = 0; t < b; ++t) {
            float* v = s[t];
            for (std::size_t i = 0; i < kLines; ++i) {
                state_[i] = b0_[i] * v[i] + a1_[i] * state_[i];
                v[i] = state_[i];
            }
            float tail[kMaxChannels];
            float mean = 0.0f;
            for (std::size_t c = 0; c < n; ++c) {
                const float* sign = kOutputSign[c % kLines].data();
                float y = 0.0f;
                for (std::size_t i = 0; i < kLines; ++i) y += sign[i] * v[i];
                tail[c] = kTailGain * 0.25f * y;
                mean += tail[c];
            }
            mean /= static_cast<float>(n);
            for (std::size_t c = 0; c < n; ++c) {
                const float wet = wet_ * (early_ * early[c][t] + width_ * tail[c] + (1.0f - width_) * mean);
                peak = std::max(peak, std::fabs(wet));
                if (out[c]) {
                    const float dry = in && in[c] ? in[c][done + t] : 0.0f;
                    out[c][done + t] = dry_ * dry + wet;
                }
            }
            Hadamard16(v);
            for (std::size_t i = 0; i < kLines; ++i) {
                float inject = 0.0f;
                if (n <= kLines)
                    inject = feed[i % n][t];
                else
                    for (std::size_t c = i; c < n; c += kLines) inject += feed[c][t];
                v[i] += inGain_ * kInjectSign[i] * inject;
            }
        }
        for (std::size_t i = 0; i < kLines; ++i)
            for (std::size_t t = 0; t < b; ++t) lines_[i].Push(s[t][i]);

        done += b;
        segmentPos_ = (segmentPos_ + b) % kSegment;
    }

    // Keep the oscillators on the unit circle.
    for (std::size_t k = 0; k < kModulated; ++k) {
        const double r = 1.0 / std::sqrt(oscC_[k] * oscC_[k] + oscS_[k] * oscS_[k]);
        oscC_[k] *= r;
        oscS_[k] *= r;
    }
    processing_.store(peak > 1e-5f ? 1.0f : 0.0f, std::memory_order_relaxed);
}

}  // namespace dsp
