#include "zelaudiodsp/HardLimit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace dsp {
namespace {

// Default ranges and values: ceiling, input boost, look-ahead, release, then the switches.
constexpr std::array<float, HardLimit::kParameterCount> kLo{-100.0f, -20.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::array<float, HardLimit::kParameterCount> kHi{0.0f, 10.0f, 15.0f, 400.0f, 1.0f, 1.0f, 1.0f};
constexpr std::array<float, HardLimit::kParameterCount> kDefault{-0.1f, 0.0f, 2.0f, 150.0f, 1.0f, 1.0f, 0.0f};

double DecibelToGain(double dB) { return std::pow(10.0, dB / 20.0); }

// True-peak mode reads every reconstructed peak 0.05 dB higher: true-peak meters differ in
// their reconstruction filters, and on full-band material their readings differ by about that.
constexpr double kTruePeakMargin = 1.0057733;

}  // namespace

HardLimit::HardLimit(bool truePeakCapable) : truePeakCapable_(truePeakCapable)
{
    for (int i = 0; i < kParameterCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        values_[k].store(kDefault[k], std::memory_order_relaxed);
        lo_[k].store(kLo[k], std::memory_order_relaxed);
        hi_[k].store(kHi[k], std::memory_order_relaxed);
    }
    // Reconstruction kernels: Hann-windowed sincs at the kPhases offsets between two samples,
    // each phase normalised to unity gain at DC.
    const auto design = [](auto& kernels, int reach) {
        constexpr double kPi = std::numbers::pi;
        for (std::size_t j = 1; j <= kPhases; ++j) {
            double sum = 0.0;
            auto& phase = kernels[j - 1];
            std::array<double, 2 * kTruePeakReach> tap{};
            for (int o = 0; o < 2 * reach; ++o) {
                const double u = static_cast<double>(j) / kOversampling - (o - (reach - 1));
                tap[static_cast<std::size_t>(o)] = std::sin(kPi * u) / (kPi * u) * 0.5 * (1.0 + std::cos(kPi * u / reach));
                sum += tap[static_cast<std::size_t>(o)];
            }
            for (int o = 0; o < 2 * reach; ++o)
                phase[static_cast<std::size_t>(o)] = static_cast<float>(tap[static_cast<std::size_t>(o)] / sum);
        }
    };
    design(phases_, kTruePeakReach);
    design(shortPhases_, kShortReach);
    const auto absoluteSum = [](const auto& kernels) {
        double largest = 0.0;
        for (const auto& phase : kernels) {
            double sum = 0.0;
            for (float h : phase) sum += std::fabs(static_cast<double>(h));
            largest = std::max(largest, sum);
        }
        return largest;
    };
    reconstructionGain_ = std::max({1.0, absoluteSum(phases_), absoluteSum(shortPhases_)}) * (1.0 + 1e-4);
    Allocate();
    ApplyConfiguration();
}

void HardLimit::SetChannels(int channels)
{
    channels_.store(static_cast<std::size_t>(std::clamp(channels, 0, static_cast<int>(kMaxChannels))),
                    std::memory_order_relaxed);
    Allocate();
}

void HardLimit::SetSampleRate(int rate)
{
    if (rate <= 0 || rate > 10'000'000) return;
    rate_.store(rate, std::memory_order_relaxed);
    Allocate();
}

void HardLimit::SetBounds(int index, float lo, float hi)
{
    if (index < 0 || index >= kParameterCount || !std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return;
    const auto k = static_cast<std::size_t>(index);
    if (index == 2) lo = std::max(lo, 0.0f);
    lo_[k].store(lo, std::memory_order_relaxed);
    hi_[k].store(std::max(lo, hi), std::memory_order_relaxed);
    values_[k].store(std::clamp(values_[k].load(std::memory_order_relaxed), lo, std::max(lo, hi)),
                     std::memory_order_relaxed);
    if (index == 2) Allocate();
    version_.fetch_add(1, std::memory_order_release);
}

void HardLimit::GetBounds(int index, float& lo, float& hi) const
{
    if (index < 0 || index >= kParameterCount) {
        lo = hi = 0.0f;
        return;
    }
    lo = lo_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
    hi = hi_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

void HardLimit::SetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount || !std::isfinite(value)) return;
    const auto k = static_cast<std::size_t>(index);
    const float lo = lo_[k].load(std::memory_order_relaxed), hi = hi_[k].load(std::memory_order_relaxed);
    values_[k].store(std::clamp(value, lo, hi), std::memory_order_relaxed);
    version_.fetch_add(1, std::memory_order_release);
}

float HardLimit::GetParameter(int index) const
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return values_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

int HardLimit::LookaheadSamples(float ms, int rate, std::size_t boxCapacity)
{
    const double samples = std::round(static_cast<double>(ms) * rate / 1000.0);
    const auto room = static_cast<double>(boxCapacity - 1);
    return static_cast<int>(std::clamp(samples, 0.0, room));
}

std::size_t HardLimit::BoxCapacity(float maxLookaheadMs, int rate)
{
    const double maxLookahead = std::ceil(static_cast<double>(maxLookaheadMs) * rate / 1000.0);
    return static_cast<std::size_t>(std::clamp(maxLookahead, 0.0, 1e7)) + 1;
}

int HardLimit::GetLatency() const
{
    const int rate = GetSampleRate();
    return LookaheadSamples(GetParameter(2), rate, BoxCapacity(hi_[2].load(std::memory_order_relaxed), rate)) +
           (TruePeakActive(GetParameter(6)) ? kTruePeakDelay : 0);
}

HardLimit::Settings HardLimit::ReadSettings(int rate, std::size_t boxCapacity) const
{
    Settings s;
    s.ceiling = DecibelToGain(GetParameter(0));
    s.boost = DecibelToGain(GetParameter(1));
    const double release = static_cast<double>(GetParameter(3)) / 1000.0 * rate;
    s.releaseCoefficient = release >= 1.0 ? std::pow(0.01, 1.0 / release) : 0.0;
    s.releaseStep = release >= 1.0 ? 1.0 / release : 1.0;
    s.lookahead = LookaheadSamples(GetParameter(2), rate, boxCapacity);
    s.link = GetParameter(4) >= 0.5f;
    s.decay = GetParameter(5) >= 0.5f;
    s.truePeak = TruePeakActive(GetParameter(6));
    s.hold = s.truePeak ? kTruePeakHold : 0;
    s.window = static_cast<std::size_t>(s.lookahead) + 1;
    s.inverseWindow = 1.0 / static_cast<double>(s.window);
    s.span = static_cast<std::int64_t>(s.window) + 2 * s.hold;
    return s;
}

void HardLimit::Allocate()
{
    auto st = std::make_unique<State>();
    st->rate = GetSampleRate();
    st->channels = channels_.load(std::memory_order_relaxed);
    st->boxCapacity = BoxCapacity(hi_[2].load(std::memory_order_relaxed), st->rate);
    st->delayCapacity = st->boxCapacity + static_cast<std::size_t>(kTruePeakDelay);
    st->paths.resize(st->channels);
    for (GainPath& path : st->paths) {
        path.dequeValue.assign(st->boxCapacity + 2 * kTruePeakHold, 1.0);
        path.dequePos.assign(st->boxCapacity + 2 * kTruePeakHold, 0);
        path.box.assign(st->boxCapacity, 1.0);
    }
    st->delay.assign(st->channels * st->delayCapacity, 0.0f);
    st->tpHistory.assign(truePeakCapable_ ? st->channels * kHistory : 0, 0.0f);
    st->tpPrevious.assign(st->channels, 0.0);
    st->tpLastPoint.assign(st->channels, 0.0f);
    st->tpPhases.assign(truePeakCapable_ ? 2 * kPhases * kBlock : 0, 0.0f);
    st->needs.assign(truePeakCapable_ ? st->channels * kBlock : 0, 0.0);
    st->boosted.assign(st->channels * kBlock, 0.0f);
    st->gains.assign(st->channels * kBlock, 1.0);
    st->peaks.assign(kBlock, 0.0f);
    states_.Offer(std::move(st));
}

int HardLimit::ApplyConfiguration()
{
    if (states_.Update()) {
        st_ = states_.Current();
        appliedVersion_ = version_.load(std::memory_order_acquire);
        settings_ = ReadSettings(st_->rate, st_->boxCapacity);
        ResetState();
    }
    return st_ ? static_cast<int>(st_->channels) : 0;
}

void HardLimit::ResetState()
{
    State& st = *st_;
    const auto window = static_cast<std::size_t>(settings_.lookahead) + 1;
    for (GainPath& path : st.paths) {
        path.dequeHead = path.dequeTail = path.dequeSize = 0;
        std::fill(path.box.begin(), path.box.end(), 1.0);
        path.boxPos = 0;
        path.boxSum = static_cast<double>(window);
        path.envelope = 1.0;
        path.unityRequired = settings_.span;
        path.unityEnvelope = static_cast<std::int64_t>(window);
    }
    std::fill(st.delay.begin(), st.delay.end(), 0.0f);
    st.delayWrite = 0;
    std::fill(st.tpHistory.begin(), st.tpHistory.end(), 0.0f);
    std::fill(st.tpPrevious.begin(), st.tpPrevious.end(), 0.0);
    std::fill(st.tpLastPoint.begin(), st.tpLastPoint.end(), 0.0f);
    st.position = 0;
    limiting_.store(false, std::memory_order_relaxed);
    reduction_.store(0.0f, std::memory_order_relaxed);
}

void HardLimit::Resume()
{
    ApplyConfiguration();
    appliedVersion_ = version_.load(std::memory_order_acquire);
    settings_ = ReadSettings(st_->rate, st_->boxCapacity);
    ResetState();
}

namespace {

typedef float Float8 __attribute__((vector_size(32)));

// out[j][i] = sum over o of kernel[j][o] x[i + o], for every phase j, each sum in tap order:
// 32 outputs at a time in four vector registers that stay put over all taps, the rest one by one.
template <std::size_t Taps, std::size_t Phases>
inline __attribute__((always_inline)) void ReconstructBody(const std::array<std::array<float, Taps>, Phases>& kernel,
                                                           const float* x, std::size_t frames, float* out,
                                                           std::size_t stride)
{
    for (std::size_t j = 0; j < Phases; ++j) {
        float* y = out + j * stride;
        const float* h = kernel[j].data();
        std::size_t i = 0;
        for (; i + 32 <= frames; i += 32) {
            Float8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
            const float* xi = x + i;
            for (std::size_t o = 0; o < Taps; ++o) {
                const float k = h[o];
                const Float8 kv = {k, k, k, k, k, k, k, k};
                Float8 v0, v1, v2, v3;
                std::memcpy(&v0, xi + o, sizeof v0);
                std::memcpy(&v1, xi + o + 8, sizeof v1);
                std::memcpy(&v2, xi + o + 16, sizeof v2);
                std::memcpy(&v3, xi + o + 24, sizeof v3);
                a0 += kv * v0;
                a1 += kv * v1;
                a2 += kv * v2;
                a3 += kv * v3;
            }
            std::memcpy(y + i, &a0, sizeof a0);
            std::memcpy(y + i + 8, &a1, sizeof a1);
            std::memcpy(y + i + 16, &a2, sizeof a2);
            std::memcpy(y + i + 24, &a3, sizeof a3);
        }
        for (; i < frames; ++i) {
            float sum = 0.0f;
            for (std::size_t o = 0; o < Taps; ++o) sum += h[o] * x[i + o];
            y[i] = sum;
        }
    }
}

template <std::size_t Taps, std::size_t Phases>
void ReconstructDefault(const std::array<std::array<float, Taps>, Phases>& kernel, const float* x, std::size_t frames,
                        float* out, std::size_t stride)
{
    ReconstructBody(kernel, x, frames, out, stride);
}

template <std::size_t Taps, std::size_t Phases>
__attribute__((target("avx2"))) void ReconstructAvx2(const std::array<std::array<float, Taps>, Phases>& kernel,
                                                    const float* x, std::size_t frames, float* out, std::size_t stride)
{
    ReconstructBody(kernel, x, frames, out, stride);
}

// The same products and sums in the same order either way, so the results are identical.
template <std::size_t Taps, std::size_t Phases>
void Reconstruct(const std::array<std::array<float, Taps>, Phases>& kernel, const float* x, std::size_t frames, float* out,
                 std::size_t stride)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        ReconstructAvx2(kernel, x, frames, out, stride);
    else
        ReconstructDefault(kernel, x, frames, out, stride);
}

// One reconstructed point: the sum over o of h[o] x[o], in tap order, as Reconstruct sums it.
template <std::size_t Taps>
float ReconstructPoint(const std::array<float, Taps>& h, const float* x)
{
    float sum = 0.0f;
    for (std::size_t o = 0; o < Taps; ++o) sum += h[o] * x[o];
    return sum;
}

// The peak of a parabola through three neighbouring magnitudes whose middle one is the largest.
inline float ParabolaPeak(float a, float b, float c)
{
    const float curvature = a - 2.0f * b + c;
    if (!(curvature < 0.0f)) return b;
    const float d = a - c;
    return b - d * d / (8.0f * curvature);
}

// y[i] = x[i] g[i], rounded to float and held within the ceiling (the gain law keeps every
// sample within it; the clamp only absorbs rounding).
inline void ApplyGain(const float* x, const double* g, std::size_t frames, float ceiling, float* y)
{
    for (std::size_t i = 0; i < frames; ++i)
        y[i] = std::clamp(static_cast<float>(static_cast<double>(x[i]) * g[i]), -ceiling, ceiling);
}

}  // namespace

bool HardLimit::DetectTruePeaks(std::size_t channel, const float* block, std::size_t frames, double* need)
{
    State& st = *st_;
    float* history = st.tpHistory.data() + channel * kHistory;
    std::copy(block, block + frames, history + kTaps - 1);
    double previous = st.tpPrevious[channel];
    float last = st.tpLastPoint[channel];

    // No point of the block's grids exceeds the last point carried in or the windows' sample
    // peak times the kernels' gain, and the parabola adds at most an eighth of the largest
    // point (its neighbours lie between zero and it). Below the ceiling, every need gives unity
    // gain whatever its exact value: only the last frame's interval and point are carried on.
    // The scan stops at the first sample too large, so a loud block costs little of it.
    constexpr double kRise = kTruePeakMargin * 1.125 * (1.0 + 1e-4);
    const double largestSample = settings_.ceiling / (kRise * reconstructionGain_);
    bool quiet = kRise * static_cast<double>(last) <= settings_.ceiling && previous <= settings_.ceiling;
    for (std::size_t i = 0; quiet && i < frames + kTaps - 1; ++i)
        quiet = static_cast<double>(std::fabs(history[i])) <= largestSample;
    float* phases = st.tpPhases.data();
    float* shortPhases = phases + kPhases * kBlock;
    constexpr std::size_t kShortStart = kTruePeakReach - kShortReach;
    std::size_t first = 0;
    if (quiet) {
        // Only the last frame's grid, which begins with the last point of the frame before.
        first = frames - 1;
        if (frames >= 2) {
            const float* x = history + frames - 2;
            last = std::max(std::fabs(ReconstructPoint(phases_[kPhases - 1], x)),
                            std::fabs(ReconstructPoint(shortPhases_[kPhases - 1], x + kShortStart)));
        }
        for (std::size_t j = 0; j < kPhases; ++j) {
            phases[j * kBlock + first] = ReconstructPoint(phases_[j], history + first);
            shortPhases[j * kBlock + first] = ReconstructPoint(shortPhases_[j], history + first + kShortStart);
        }
    } else {
        Reconstruct(phases_, history, frames, phases, kBlock);
        Reconstruct(shortPhases_, history + kShortStart, frames, shortPhases, kBlock);
    }

    // Frame i's window is history[i .. i + kTaps - 1]; its interval runs from the sample
    // kTruePeakReach - 1 into the window to the next one, with the phases between.
    for (std::size_t i = first; i < frames; ++i) {
        // The interval's grid: the last point of the one before, the sample, the phases, the
        // next sample.
        float g[kPhases + 3];
        g[0] = last;
        g[1] = std::fabs(history[i + kTruePeakReach - 1]);
        for (std::size_t j = 0; j < kPhases; ++j)
            g[j + 2] = std::max(std::fabs(phases[j * kBlock + i]), std::fabs(shortPhases[j * kBlock + i]));
        g[kPhases + 2] = std::fabs(history[i + kTruePeakReach]);
        std::size_t m = 1;
        for (std::size_t k = 2; k <= kPhases + 1; ++k)
            if (g[k] > g[m]) m = k;
        float top = g[m];
        if (g[m] >= g[m - 1] && g[m] >= g[m + 1]) top = ParabolaPeak(g[m - 1], g[m], g[m + 1]);
        const double interval = kTruePeakMargin * static_cast<double>(std::max(top, g[kPhases + 2]));
        // A frame's need covers both intervals it bounds.
        need[i] = std::max(interval, previous);
        previous = interval;
        last = g[kPhases + 1];
    }
    st.tpPrevious[channel] = previous;
    st.tpLastPoint[channel] = last;
    std::copy(history + frames, history + frames + kTaps - 1, history);
    return !quiet;
}

double HardLimit::NextGain(GainPath& path, std::int64_t position, double required)
{
    const std::size_t cap = path.dequeValue.size();
    // Running minimum over the last span required gains (a monotone queue of the entries that
    // can still become the minimum). With a hold, the minimum outlasts the moving average's
    // window, so the gain stays down on both sides of a peak.
    while (path.dequeSize > 0) {
        const std::size_t back = path.dequeTail == 0 ? cap - 1 : path.dequeTail - 1;
        if (path.dequeValue[back] < required) break;
        path.dequeTail = back;
        --path.dequeSize;
    }
    path.unityRequired = required == 1.0 ? path.unityRequired + 1 : 0;
    path.dequeValue[path.dequeTail] = required;
    path.dequePos[path.dequeTail] = position;
    if (++path.dequeTail == cap) path.dequeTail = 0;
    ++path.dequeSize;
    if (path.dequePos[path.dequeHead] <= position - settings_.span) {
        if (++path.dequeHead == cap) path.dequeHead = 0;
        --path.dequeSize;
    }
    const double held = path.dequeValue[path.dequeHead];

    // Release towards the held gain, never above it.
    double env = path.envelope;
    if (held <= env) env = held;
    else if (settings_.decay) env = held - (held - env) * settings_.releaseCoefficient;
    else env = std::min(held, env + settings_.releaseStep);
    if (held - env < 1e-12) env = held;
    path.envelope = env;
    path.unityEnvelope = env == 1.0 ? path.unityEnvelope + 1 : 0;

    // Moving average over the window: fully down by the time the peak leaves the delay.
    path.boxSum += env - path.box[path.boxPos];
    path.box[path.boxPos] = env;
    if (++path.boxPos == settings_.window) path.boxPos = 0;
    return path.boxSum * settings_.inverseWindow;
}

void HardLimit::RestingGains(GainPath& path, std::int64_t position, std::size_t frames, double* gains)
{
    // The average of unity envelopes, as NextGain reads it; each frame puts a unity value in
    // place of one. The running minimum keeps only its newest entry.
    std::fill(gains, gains + frames, path.boxSum * settings_.inverseWindow);
    path.dequeValue[0] = 1.0;
    path.dequePos[0] = position + static_cast<std::int64_t>(frames) - 1;
    path.dequeHead = 0;
    path.dequeTail = path.dequeValue.size() > 1 ? 1 : 0;
    path.dequeSize = 1;
    path.boxPos = (path.boxPos + frames) % settings_.window;
    path.unityRequired += static_cast<std::int64_t>(frames);
    path.unityEnvelope += static_cast<std::int64_t>(frames);
}

void HardLimit::Process(float** in, float** out, int frames, SilenceFlags silence)
{
    ApplyConfiguration();
    ProcessConfigured(in, out, frames, silence);
}

void HardLimit::ProcessConfigured(float** in, float** out, int frames, SilenceFlags silence)
{
    State& st = *st_;
    if (frames <= 0 || st.channels == 0 || in == nullptr || out == nullptr) return;
    for (std::size_t c = 0; c < st.channels; ++c)
        if (in[c] == nullptr || out[c] == nullptr) return;

    const unsigned version = version_.load(std::memory_order_acquire);
    if (version != appliedVersion_) {
        appliedVersion_ = version;
        const Settings previous = settings_;
        settings_ = ReadSettings(st.rate, st.boxCapacity);
        if (settings_.lookahead != previous.lookahead || settings_.truePeak != previous.truePeak) ResetState();
    }
    const Settings& s = settings_;
    const auto delay = static_cast<std::size_t>(s.lookahead + (s.truePeak ? kTruePeakDelay : 0));
    static_assert(kTruePeakDelay == kTruePeakReach + kTruePeakHold);
    const std::size_t cap = st.delayCapacity;
    const auto ceiling = static_cast<float>(s.ceiling);
    const auto boost = static_cast<float>(s.boost);
    const auto required = [&s](double peak) { return peak > s.ceiling ? s.ceiling / peak : 1.0; };
    double lowest = 1.0;

    // Blocks of kBlock frames: the boosted input, then the gain of every frame, then the
    // delayed output, each as a loop of its own.
    for (int start = 0; start < frames; start += kBlock) {
        const auto m = static_cast<std::size_t>(std::min(kBlock, frames - start));
        for (std::size_t c = 0; c < st.channels; ++c) {
            float* b = st.boosted.data() + c * kBlock;
            if (silence.IsSet(c)) {
                std::fill(b, b + m, 0.0f);
                continue;
            }
            const float* x = in[c] + start;
            for (std::size_t i = 0; i < m; ++i) {
                const float v = x[i] * boost;
                b[i] = v - v == 0.0f ? v : 0.0f;  // a sample that is not a number is dropped
            }
        }

        if (s.truePeak) {
            // Channels whose block is proven below the ceiling: unity required gain throughout.
            SilenceFlags quiet;
            for (std::size_t c = 0; c < st.channels; ++c) {
                double* need = st.needs.data() + c * kBlock;
                if (!DetectTruePeaks(c, st.boosted.data() + c * kBlock, m, need)) {
                    quiet.Set(c);
                    std::fill(need, need + m, 0.0);
                }
            }
            if (s.link) {
                bool allQuiet = true;
                for (std::size_t c = 0; c < st.channels; ++c) allQuiet = allQuiet && quiet.IsSet(c);
                if (allQuiet && AtRest(st.paths[0])) {
                    RestingGains(st.paths[0], st.position, m, st.gains.data());
                } else {
                    for (std::size_t i = 0; i < m; ++i) {
                        double loudest = 0.0;
                        for (std::size_t c = 0; c < st.channels; ++c) loudest = std::max(loudest, st.needs[c * kBlock + i]);
                        st.gains[i] = NextGain(st.paths[0], st.position + static_cast<std::int64_t>(i), required(loudest));
                    }
                }
            } else {
                for (std::size_t c = 0; c < st.channels; ++c) {
                    double* g = st.gains.data() + c * kBlock;
                    if (quiet.IsSet(c) && AtRest(st.paths[c])) {
                        RestingGains(st.paths[c], st.position, m, g);
                        continue;
                    }
                    for (std::size_t i = 0; i < m; ++i)
                        g[i] = NextGain(st.paths[c], st.position + static_cast<std::int64_t>(i), required(st.needs[c * kBlock + i]));
                }
            }
        } else if (s.link) {
            std::fill(st.peaks.begin(), st.peaks.begin() + static_cast<std::ptrdiff_t>(m), 0.0f);
            float loudest = 0.0f;
            for (std::size_t c = 0; c < st.channels; ++c) {
                const float* b = st.boosted.data() + c * kBlock;
                for (std::size_t i = 0; i < m; ++i) st.peaks[i] = std::max(st.peaks[i], std::fabs(b[i]));
            }
            for (std::size_t i = 0; i < m; ++i) loudest = std::max(loudest, st.peaks[i]);
            if (static_cast<double>(loudest) <= s.ceiling && AtRest(st.paths[0])) {
                RestingGains(st.paths[0], st.position, m, st.gains.data());
            } else {
                for (std::size_t i = 0; i < m; ++i)
                    st.gains[i] = NextGain(st.paths[0], st.position + static_cast<std::int64_t>(i), required(st.peaks[i]));
            }
        } else {
            for (std::size_t c = 0; c < st.channels; ++c) {
                const float* b = st.boosted.data() + c * kBlock;
                double* g = st.gains.data() + c * kBlock;
                float loudest = 0.0f;
                for (std::size_t i = 0; i < m; ++i) loudest = std::max(loudest, std::fabs(b[i]));
                if (static_cast<double>(loudest) <= s.ceiling && AtRest(st.paths[c])) {
                    RestingGains(st.paths[c], st.position, m, g);
                    continue;
                }
                for (std::size_t i = 0; i < m; ++i)
                    g[i] = NextGain(st.paths[c], st.position + static_cast<std::int64_t>(i), required(std::fabs(b[i])));
            }
        }

        // The first min(delay, m) frames take their delayed samples from the ring, written by
        // earlier blocks (at most one wrap: the delay is shorter than the ring); the rest from
        // this block, delay frames back. Then the block goes into the ring, of which only its
        // last cap samples remain.
        const std::size_t read = st.delayWrite >= delay ? st.delayWrite - delay : st.delayWrite + cap - delay;
        const std::size_t fromRing = std::min(delay, m);
        const std::size_t beforeWrap = std::min(fromRing, cap - read);
        for (std::size_t c = 0; c < st.channels; ++c) {
            float* ring = st.delay.data() + c * cap;
            const float* b = st.boosted.data() + c * kBlock;
            const double* g = st.gains.data() + (s.link ? 0 : c * kBlock);
            float* y = out[c] + start;
            ApplyGain(ring + read, g, beforeWrap, ceiling, y);
            ApplyGain(ring, g + beforeWrap, fromRing - beforeWrap, ceiling, y + beforeWrap);
            ApplyGain(b, g + fromRing, m - fromRing, ceiling, y + fromRing);
            std::size_t k = m > cap ? m - cap : 0;
            for (std::size_t w = (st.delayWrite + k) % cap; k < m; w = 0) {
                const std::size_t n = std::min(m - k, cap - w);
                std::copy(b + k, b + k + n, ring + w);
                k += n;
            }
            if (!s.link || c == 0)
                for (std::size_t i = 0; i < m; ++i) lowest = std::min(lowest, g[i]);
        }
        st.delayWrite = (st.delayWrite + m) % cap;  // the ring may be shorter than a block
        st.position += static_cast<std::int64_t>(m);
    }
    limiting_.store(lowest < 0.999999, std::memory_order_relaxed);
    reduction_.store(lowest < 1.0 ? static_cast<float>(-20.0 * std::log10(std::max(lowest, 1e-10))) : 0.0f,
                     std::memory_order_relaxed);
}

}  // namespace dsp
