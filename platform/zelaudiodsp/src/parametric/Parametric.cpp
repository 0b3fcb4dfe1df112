#include "zelaudiodsp/parametric/Parametric.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "zelaudiodsp/filters/Biquad.h"

namespace dsp::parametric {
namespace {

// Section slots, in processing order.
constexpr int kHighPassSlot = 0;  // five slots
constexpr int kLowShelfSlot = 5;
constexpr int kBandSlot = 6;      // five slots
constexpr int kHighShelfSlot = 11;
constexpr int kLowPassSlot = 12;  // five slots

struct Range {
    float lo, hi;
    bool nyquist;  // hi is the Nyquist frequency
};

Range RangeOf(int index)
{
    switch (index) {
    case 0:
    case 2:
    case 38:
    case 41: return {20.0f, 0.0f, true};
    case 1:
    case 3: return {-24.0f, 24.0f, false};
    case 24: return {-48.0f, 24.0f, false};
    case 31: return {0.0f, 192000.0f, false};
    default: break;
    }
    if (index >= 4 && index < 24) {
        switch ((index - 4) % 4) {
        case 0: return {20.0f, 0.0f, true};
        case 1: return {0.0001f, 10000.0f, false};
        case 2: return {-24.0f, 24.0f, false};
        default: return {0.0f, 1.0f, false};
        }
    }
    if (index >= 32 && index <= 36) return {0.0001f, 10000.0f, false};
    return {0.0f, 1.0f, false};
}

constexpr float kDefaults[Parametric::kParameterCount] = {
    40, 0, 18000, 0,                 // shelves
    50, 2, 0, 1, 200, 2, 0, 1,       // bands 1 and 2
    800, 2, 0, 1, 3200, 2, 0, 1,     // bands 3 and 4
    12800, 2, 0, 1,                  // band 5
    0, 1, 0, 0, 0, 1, 1, 48000,      // gain, Constant Q, orders, ultra-quiet, shelf enables, rate
    25, 100, 400, 1600, 6400,        // bandwidths
    0, 40, 4, 0, 18000, 4,           // high pass, low pass
    1, 1,                            // bypass, low graph range
};

Parametric::Section FromBiquad(const filters::BiquadCoefficients& c)
{
    return {c.b0, c.b1, c.b2, c.a1, c.a2, true};
}

// First-order shelf by the bilinear transform of (s + sqrt(G) w) / (s + w / sqrt(G)) (low)
// or G (s + w / sqrt(G)) / (s + sqrt(G) w) (high): the gain G at one end, 1 at the other and
// sqrt(G) at the corner frequency.
Parametric::Section FirstOrderShelf(bool high, double f, double fs, double gainDB)
{
    const double K = std::tan(M_PI * std::clamp(f, 1.0, 0.49 * fs) / fs);
    const double r = std::pow(10.0, gainDB / 40.0);  // sqrt(G)
    double n0, n1, d0, d1;
    if (!high) {
        n0 = 1.0 + K * r;
        n1 = K * r - 1.0;
        d0 = 1.0 + K / r;
        d1 = K / r - 1.0;
    } else {
        const double G = r * r;
        n0 = G * (1.0 + K / r);
        n1 = G * (K / r - 1.0);
        d0 = 1.0 + K * r;
        d1 = K * r - 1.0;
    }
    return {n0 / d0, n1 / d0, 0.0, d1 / d0, 0.0, true};
}

// Butterworth sections of the given order into five slots.
void Butterworth(bool high, int order, double f, double fs, Parametric::Section* slots)
{
    int slot = 0;
    for (int k = 1; k <= order / 2; ++k) {
        const double q = 1.0 / (2.0 * std::cos(M_PI * (2.0 * k - 1.0) / (2.0 * order)));
        slots[slot++] =
            FromBiquad(filters::DesignBiquad(high ? filters::BiquadType::kHighPass : filters::BiquadType::kLowPass, f, fs, q));
    }
    if (order % 2 == 1) slots[slot++] = FromBiquad(filters::DesignFirstOrder(high, f, fs));
}

template <int G>
void RunGroup(Parametric::Section* const* s, double* s1, double* s2, float* data, int frames)
{
    double b0[G], b1[G], b2[G], a1[G], a2[G], x1[G], x2[G];
    for (int g = 0; g < G; ++g) {
        b0[g] = s[g]->b0;
        b1[g] = s[g]->b1;
        b2[g] = s[g]->b2;
        a1[g] = s[g]->a1;
        a2[g] = s[g]->a2;
        x1[g] = s1[g];
        x2[g] = s2[g];
    }
    for (int i = 0; i < frames; ++i) {
        double x = data[i];
        for (int g = 0; g < G; ++g) {
            const double y = b0[g] * x + x1[g];
            x1[g] = b1[g] * x - a1[g] * y + x2[g];
            x2[g] = b2[g] * x - a2[g] * y;
            x = y;
        }
        // A tail decaying towards silence is cut below 1e-30 rather than left to go subnormal.
        data[i] = std::fabs(x) < 1e-30 ? 0.0f : static_cast<float>(x);
    }
    for (int g = 0; g < G; ++g) {
        filters::SettleState(x1[g], x2[g]);
        s1[g] = x1[g];
        s2[g] = x2[g];
    }
}

}  // namespace

Parametric::Parametric()
{
    for (int i = 0; i < kParameterCount; ++i) mValues[static_cast<std::size_t>(i)].store(kDefaults[i], std::memory_order_relaxed);
}

Parametric::~Parametric() = default;

void Parametric::SetChannels(int) {}

void Parametric::SetSampleRate(int rate)
{
    if (rate < 1) return;
    mSampleRate.store(rate, std::memory_order_relaxed);
    mClear.store(true, std::memory_order_relaxed);
    mDirty.store(true, std::memory_order_release);
}

void Parametric::SetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount || !std::isfinite(value)) return;
    // Slopes beyond 10 poles add nothing.
    if (index == 39 || index == 42) value = std::clamp(value, 0.0f, 10.0f);
    mValues[static_cast<std::size_t>(index)].store(value, std::memory_order_relaxed);
    mDirty.store(true, std::memory_order_release);
}

float Parametric::GetParameter(int index) const
{
    return index >= 0 && index < kParameterCount ? Value(index) : 0.0f;
}

void Parametric::GetBounds(int index, float& low, float& high) const
{
    const Range r = RangeOf(index);
    low = r.lo;
    high = r.nyquist ? static_cast<float>(GetSampleRate()) / 2.0f : r.hi;
}

void Parametric::Resume()
{
    mClear.store(true, std::memory_order_relaxed);
    mDirty.store(true, std::memory_order_release);
}

void Parametric::Suspend() {}

void Parametric::Design(Sections& sections, double& gain) const
{
    const double fs = GetSampleRate();
    for (auto& s : sections) s = Section{};
    auto on = [this](int index) { return Value(index) > 0.5f; };
    // A shelf of 0 dB is left out, so that a flat setting passes the input exactly.
    if (on(29) && Value(1) != 0.0f) {
        sections[kLowShelfSlot] = on(26) ? FromBiquad(filters::DesignShelf(false, Value(0), fs, Value(1), 1.0))
                                          : FirstOrderShelf(false, Value(0), fs, Value(1));
    }
    if (on(30) && Value(3) != 0.0f) {
        sections[kHighShelfSlot] = on(27) ? FromBiquad(filters::DesignShelf(true, Value(2), fs, Value(3), 1.0))
                                           : FirstOrderShelf(true, Value(2), fs, Value(3));
    }
    const bool constantQ = Value(25) >= 0.5f;
    for (int b = 0; b < 5; ++b) {
        if (!on(7 + 4 * b) || Value(6 + 4 * b) == 0.0f) continue;
        const double f = std::clamp(static_cast<double>(Value(4 + 4 * b)), 1.0, 0.49 * fs);
        const double q = constantQ ? Value(5 + 4 * b) : f / std::max(1e-4, static_cast<double>(Value(32 + b)));
        sections[static_cast<std::size_t>(kBandSlot + b)] =
            FromBiquad(filters::DesignBiquad(filters::BiquadType::kPeaking, f, fs, std::clamp(q, 1e-4, 1e4), Value(6 + 4 * b)));
    }
    auto order = [this](int index) { return std::clamp(static_cast<int>(std::lround(std::clamp(Value(index), 0.0f, 10.0f))), 1, 10); };
    if (on(37)) Butterworth(true, order(39), Value(38), fs, &sections[kHighPassSlot]);
    if (on(40)) Butterworth(false, order(42), Value(41), fs, &sections[kLowPassSlot]);
    // A section that failed to design (a setting without a number) stays out.
    for (auto& s : sections)
        if (s.active && !(std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) && std::isfinite(s.a1) && std::isfinite(s.a2)))
            s = Section{};
    gain = std::pow(10.0, static_cast<double>(Value(24)) / 20.0);
}

void Parametric::Process(const float* in, float* out, int frames)
{
    if (frames <= 0) return;
    if (mDirty.exchange(false, std::memory_order_acquire)) {
        Sections next;
        Design(next, mGain);
        // A slot whose section appears or changes kind keeps its state only while it runs on.
        for (int k = 0; k < kMaxSections; ++k)
            if (!next[static_cast<std::size_t>(k)].active) mS1[static_cast<std::size_t>(k)] = mS2[static_cast<std::size_t>(k)] = 0.0;
        mSections = next;
    }
    if (mClear.exchange(false, std::memory_order_relaxed)) {
        mS1.fill(0.0);
        mS2.fill(0.0);
    }
    if (in != out) std::copy(in, in + frames, out);
    Section* active[kMaxSections];
    double s1[kMaxSections], s2[kMaxSections];
    int slot[kMaxSections];
    int count = 0;
    for (int k = 0; k < kMaxSections; ++k)
        if (mSections[static_cast<std::size_t>(k)].active) {
            active[count] = &mSections[static_cast<std::size_t>(k)];
            s1[count] = mS1[static_cast<std::size_t>(k)];
            s2[count] = mS2[static_cast<std::size_t>(k)];
            slot[count++] = k;
        }
    // Up to four sections share a pass: their recursions overlap, so a pass costs about as
    // much as the arithmetic rather than four chains of latency.
    for (int first = 0; first < count; first += 4) {
        const int n = std::min(4, count - first);
        Section* const* s = active + first;
        switch (n) {
        case 4: RunGroup<4>(s, s1 + first, s2 + first, out, frames); break;
        case 3: RunGroup<3>(s, s1 + first, s2 + first, out, frames); break;
        case 2: RunGroup<2>(s, s1 + first, s2 + first, out, frames); break;
        default: RunGroup<1>(s, s1 + first, s2 + first, out, frames); break;
        }
    }
    for (int i = 0; i < count; ++i) {
        mS1[static_cast<std::size_t>(slot[i])] = s1[i];
        mS2[static_cast<std::size_t>(slot[i])] = s2[i];
    }
    if (mGain != 1.0) {
        const auto g = static_cast<float>(mGain);
        for (int i = 0; i < frames; ++i) out[i] *= g;
    }
}

float Parametric::ComputeFilterResponse(float frequency) const
{
    Sections sections;
    double gain = 1.0;
    Design(sections, gain);
    const double fs = GetSampleRate();
    const double w = 2.0 * M_PI * frequency / fs;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    double magnitude = gain;
    for (const auto& s : sections)
        if (s.active) magnitude *= std::abs((s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2));
    return static_cast<float>(magnitude);
}

}  // namespace dsp::parametric
