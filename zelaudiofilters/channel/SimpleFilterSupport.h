#pragma once
// Pieces the simple channel filters share: constants of their formulas, guarded parameter
// stores and the parameter infos they build alike.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::simplefilter {

// pi as a float (3.14159274).
inline constexpr float kPiF = static_cast<float>(3.14159265358979323846);
// The anti-denormal offset the recursive loops add.
inline constexpr float kDenormalOffset = 1e-25f;
// The top of the frequency range as a fraction of Nyquist (the square-law infos' upper bound).
inline constexpr float kTopOfRange = 0.99041665f;

// Stores a value set by the host. Values that are not finite are refused (the previous value
// stays): they would turn the filter state into NaN for good.
inline bool StoreParameter(std::atomic<float>& slot, float value)
{
    if (!std::isfinite(value)) return false;
    slot.store(value, std::memory_order_relaxed);
    return true;
}

inline float Load(const std::atomic<float>& slot)
{
    return slot.load(std::memory_order_relaxed);
}

// The normalised frequency as the coefficient formulas take it: its magnitude held at 1, the
// top of the range, since a larger value would put the angle past Nyquist and make the
// recursion unstable. Values inside -1..1 pass unchanged (the formulas square them).
inline float FrequencyTerm(float n)
{
    return std::fmin(std::fabs(n), 1.0f);
}

// Index 0 of the pass, band and EQ filters: the square-law frequency info for rate fs.
ParameterInfoPtr MakeFrequencyInfo(const char* nameKey, double sampleRate);

}  // namespace zelaudiofilters::simplefilter

namespace zelaudiofilters::simplefilter {

// Clears a channel's stored state when any of its values is not finite.
inline void RestartIfNotFinite(float* state, std::size_t count)
{
    bool finite = true;
    for (std::size_t i = 0; i < count; ++i) finite = finite && std::isfinite(state[i]);
    if (!finite) std::fill(state, state + count, 0.0f);
}

// Runs a per-sample recursion over channels in pairs: the two channels' recursions are
// independent, so interleaving them lets the processor overlap their latencies. Both inputs of
// a frame are read before either output is written, so planes may be shared in place (or even
// crossed). Before each pair (or the last single channel) coefficients() gives the
// coefficients to use; State::Load and State::Store move a channel's state from and to its
// plane of the state buffer; step(k, state, x, i) returns the output of frame i. A channel
// whose state is no longer finite after the block (a NaN or an infinity in its input)
// restarts from rest with the next block.
template <class State, class Coefficients, class Step>
void RunChannelPairs(float** in, float** out, std::size_t channels, std::size_t frames, dsp::AudioBuffer& states,
                     const Coefficients& coefficients, const Step& step)
{
    for (std::size_t c = 0; c < channels;) {
        const auto k = coefficients();
        if (c + 1 < channels) {
            State a, b;
            a.Load(states.GetChannel(c));
            b.Load(states.GetChannel(c + 1));
            const float* x0 = in[c];
            const float* x1 = in[c + 1];
            float* y0 = out[c];
            float* y1 = out[c + 1];
            for (std::size_t i = 0; i < frames; ++i) {
                const float u = x0[i], v = x1[i];
                const float p = step(k, a, u, i), q = step(k, b, v, i);
                y0[i] = p;
                y1[i] = q;
            }
            a.Store(states.GetChannel(c));
            b.Store(states.GetChannel(c + 1));
            RestartIfNotFinite(states.GetChannel(c), states.GetNumFrames());
            RestartIfNotFinite(states.GetChannel(c + 1), states.GetNumFrames());
            c += 2;
        } else {
            State a;
            a.Load(states.GetChannel(c));
            const float* x0 = in[c];
            float* y0 = out[c];
            for (std::size_t i = 0; i < frames; ++i) y0[i] = step(k, a, x0[i], i);
            a.Store(states.GetChannel(c));
            RestartIfNotFinite(states.GetChannel(c), states.GetNumFrames());
            c += 1;
        }
    }
}

// The state of one second-order section: x[n-1], x[n-2], y[n-1], y[n-2].
struct SectionState {
    float x1, x2, y1, y2;
    void Load(const float* s) { x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3]; }
    void Store(float* s) const { s[0] = x1, s[1] = x2, s[2] = y1, s[3] = y2; }
    void Push(float x, float y) { x2 = x1, x1 = x, y2 = y1, y1 = y; }
};

}  // namespace zelaudiofilters::simplefilter
