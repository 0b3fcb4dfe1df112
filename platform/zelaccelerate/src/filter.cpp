/*
 * Runs cascades of second-order IIR sections over blocks of samples, in place on doubles or from
 * one float buffer to another. Setting taps divides each section's six inputs by the fourth and
 * keeps five; processing then reads those five and carries the delay values from one block to the
 * next. Both cascade functions gather pointers to the sections of all given states into batches,
 * and each batch makes one pass over the block. The double path keeps two delay values per
 * section, the float path four, held as doubles.
 */
#include "zelaccelerate/filter.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace accelerate::filter {
namespace {

// Upper bound on sections per pass, and also the number of loop variants instantiated for each
// sample type. A cascade of 10 sections makes two passes over the block, one of 8 and one of 2.
constexpr std::size_t kMaxFusedSections = 8;

// Input order is b0, b1, b2, a0, a1, a2; the output drops a0 after dividing by it. For example {2,
// 0, 0, 2, 1, 0} becomes {1, 0, 0, 0.5, 0}. A zero a0 or any non-finite tap turns the section into
// a pass-through.
void SetSection(double* out, const double* taps)
{
    const double a0 = taps[3];
    bool finite = a0 != 0.0;
    for (int i = 0; i < 6; ++i) finite = finite && std::isfinite(taps[i]);
    if (!finite) {
        out[0] = 1.0;
        out[1] = out[2] = out[3] = out[4] = 0.0;
        return;
    }
    out[0] = taps[0] / a0;
    out[1] = taps[1] / a0;
    out[2] = taps[2] / a0;
    out[3] = taps[4] / a0;
    out[4] = taps[5] / a0;
}

// State that decayed below any audible level is set to zero, so that silence stays cheap.
double Flush(double v)
{
    return std::fabs(v) < 1e-30 ? 0.0 : v;
}

// Stores a section's state at the end of a block. A state that a NaN or an infinity in the
// input made non-finite would stay so for good: the section restarts from rest instead. The
// test runs once per block, not per sample.
template <std::size_t Count>
void StoreState(double* delay, const double (&values)[Count])
{
    bool finite = true;
    for (double v : values) finite = finite && std::isfinite(v);
    // One non-finite value clears the whole section, since its other values come from the same
    // recursion.
    for (std::size_t i = 0; i < Count; ++i) delay[i] = finite ? Flush(values[i]) : 0.0;
}

}  // namespace

// Answers null for zero sections; otherwise the caller releases the state with IIRFree. The
// section count and both arrays must be in place before the two setters run, as they write through
// them.
IIRState<double>* IIRInit_BiQuad(const double* taps, std::size_t sections, const double* delayLine)
{
    if (sections == 0) return nullptr;
    auto* state = new IIRState<double>;
    state->sections = sections;
    state->taps = new double[5 * sections];
    state->delay = new double[2 * sections];
    IIRSetTaps(state, taps);
    IIRSetDlyLine(state, delayLine);
    return state;
}

// Reads six taps per section; null makes every section a pass-through. The delay values stay as
// they are, so the recursion continues across a change of taps.
void IIRSetTaps(IIRState<double>* state, const double* taps)
{
    if (!state) return;
    static constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};
    for (std::size_t s = 0; s < state->sections; ++s) SetSection(state->taps + 5 * s, taps ? taps + 6 * s : kIdentity);
}

void IIRSetDlyLine(IIRState<double>* state, const double* delayLine)
{
    if (!state) return;
    if (delayLine)
        std::memcpy(state->delay, delayLine, 2 * state->sections * sizeof(double));
    else
        std::memset(state->delay, 0, 2 * state->sections * sizeof(double));
}

void IIR_InPlace(std::size_t frames, double* data, IIRState<double>* state)
{
    if (state) IIRCascade_InPlace(frames, data, &state, 1);
}

namespace {

// N sections per sample in one loop, their state in registers.
template <std::size_t N>
void RunFused(std::size_t frames, double* data, const double* const* taps, double* const* delay)
{
    double c[N][5], s1[N], s2[N];
    for (std::size_t k = 0; k < N; ++k) {
        std::memcpy(c[k], taps[k], sizeof c[k]);
        s1[k] = delay[k][0];
        s2[k] = delay[k][1];
    }
    for (std::size_t i = 0; i < frames; ++i) {
        double x = data[i];
        for (std::size_t k = 0; k < N; ++k) {
            // Transposed direct form II. The order matters: y needs the old s1, and s1 needs the
            // old s2. With c = {0.5, 0, 0, -0.5, 0} and input 1, 0 from rest, y is 0.5, s1 becomes
            // 0.25, and the next y is 0.25.
            const double y = c[k][0] * x + s1[k];
            s1[k] = c[k][1] * x - c[k][3] * y + s2[k];
            s2[k] = c[k][2] * x - c[k][4] * y;
            x = y;
        }
        data[i] = x;
    }
    for (std::size_t k = 0; k < N; ++k) StoreState(delay[k], {s1[k], s2[k]});
}

// Maps the runtime count to a compile-time one: n = 3 matches only I = 2 and calls RunFused<3>.
// With n = 0 nothing matches and nothing runs.
template <std::size_t... I>
void RunFusedCount(std::size_t n, std::size_t frames, double* data, const double* const* taps, double* const* delay,
                   std::index_sequence<I...>)
{
    ((n == I + 1 ? RunFused<I + 1>(frames, data, taps, delay) : void()), ...);
}

}  // namespace

void IIRCascade_InPlace(std::size_t frames, double* data, IIRState<double>* const* states, std::size_t count)
{
    // Every section of every state, gathered so that one loop runs them all per sample: the
    // recursions of successive sections then overlap instead of following one another.
    std::array<const double*, kMaxFusedSections> taps;
    std::array<double*, kMaxFusedSections> delay;
    std::size_t n = 0;
    const auto run = [&] {
        RunFusedCount(n, frames, data, taps.data(), delay.data(), std::make_index_sequence<kMaxFusedSections>());
        n = 0;
    };
    for (std::size_t k = 0; k < count; ++k) {
        IIRState<double>* state = states[k];
        if (!state) continue;
        for (std::size_t s = 0; s < state->sections; ++s) {
            // A full batch must run before the next section is stored, or the index would pass the
            // end of the arrays. The following batch then reads the data this one rewrote.
            if (n == kMaxFusedSections) run();
            taps[n] = state->taps + 5 * s;
            delay[n] = state->delay + 2 * s;
            ++n;
        }
    }
    // Runs the last, usually partial batch; harmless when no section was gathered.
    run();
}

void IIRFree(IIRState<double>* state)
{
    if (!state) return;
    delete[] state->taps;
    delete[] state->delay;
    delete state;
}

namespace {

// Widens first, so the division by a0 is done in double precision.
void SetSectionFromFloat(double* out, const float* taps)
{
    double wide[6];
    for (int i = 0; i < 6; ++i) wide[i] = taps[i];
    SetSection(out, wide);
}

// N direct-form-I sections per sample in one loop, their state in registers.
template <std::size_t N>
void RunFusedDF1(std::size_t frames, const float* in, float* out, const double* const* taps, double* const* delay)
{
    double c[N][5], x1[N], x2[N], y1[N], y2[N];
    for (std::size_t k = 0; k < N; ++k) {
        std::memcpy(c[k], taps[k], sizeof c[k]);
        // Delay layout per section: the last two inputs, then the last two outputs, newest first
        // in each pair.
        x1[k] = delay[k][0], x2[k] = delay[k][1], y1[k] = delay[k][2], y2[k] = delay[k][3];
    }
    for (std::size_t i = 0; i < frames; ++i) {
        double x = in[i];
        for (std::size_t k = 0; k < N; ++k) {
            // The feed-forward part and the older feedback term do not wait for y[n-1].
            const double partial = c[k][0] * x + c[k][1] * x1[k] + c[k][2] * x2[k] - c[k][4] * y2[k];
            const double y = partial - c[k][3] * y1[k];
            // The older value is overwritten first; the other order would lose the previous
            // sample.
            x2[k] = x1[k], x1[k] = x;
            y2[k] = y1[k], y1[k] = y;
            x = y;
        }
        // Rounding to float happens once per pass, so sections within a batch hand each other
        // doubles, while a ninth section reads the rounded output of the first eight.
        out[i] = static_cast<float>(x);
    }
    for (std::size_t k = 0; k < N; ++k) StoreState(delay[k], {x1[k], x2[k], y1[k], y2[k]});
}

template <std::size_t... I>
void RunFusedDF1Count(std::size_t n, std::size_t frames, const float* in, float* out, const double* const* taps,
                      double* const* delay, std::index_sequence<I...>)
{
    ((n == I + 1 ? RunFusedDF1<I + 1>(frames, in, out, taps, delay) : void()), ...);
}

}  // namespace

IIRState<float>* IIRInit_BiQuad(const float* taps, std::size_t sections, const float* delayLine)
{
    if (sections == 0) return nullptr;
    auto* state = new IIRState<float>;
    state->sections = sections;
    state->taps = new double[5 * sections];
    state->delay = new double[4 * sections];
    IIRSetTaps(state, taps);
    IIRSetDlyLine(state, delayLine);
    return state;
}

void IIRSetTaps(IIRState<float>* state, const float* taps)
{
    if (!state) return;
    static constexpr float kIdentity[6] = {1, 0, 0, 1, 0, 0};
    for (std::size_t s = 0; s < state->sections; ++s)
        SetSectionFromFloat(state->taps + 5 * s, taps ? taps + 6 * s : kIdentity);
}

void IIRSetDlyLine(IIRState<float>* state, const float* delayLine)
{
    if (!state) return;
    // Copied one by one because each float widens to a double; null means starting from rest.
    for (std::size_t i = 0; i < 4 * state->sections; ++i) state->delay[i] = delayLine ? delayLine[i] : 0.0;
}

void IIR(std::size_t frames, const float* in, float* out, IIRState<float>* state)
{
    // Without a state the input passes through unchanged.
    if (state) IIRCascade(frames, in, out, &state, 1);
    else if (in != out) std::memmove(out, in, frames * sizeof(float));
}

void IIRCascade(std::size_t frames, const float* in, float* out, IIRState<float>* const* states, std::size_t count)
{
    std::array<const double*, kMaxFusedSections> taps;
    std::array<double*, kMaxFusedSections> delay;
    std::size_t n = 0;
    // The first batch reads the input; later ones must read what the previous batch wrote to out.
    const float* source = in;
    const auto run = [&] {
        // Leaving early keeps source at the input when no section ran, which the copy at the end
        // relies on.
        if (n == 0) return;
        RunFusedDF1Count(n, frames, source, out, taps.data(), delay.data(), std::make_index_sequence<kMaxFusedSections>());
        source = out;
        n = 0;
    };
    for (std::size_t k = 0; k < count; ++k) {
        IIRState<float>* state = states[k];
        if (!state) continue;
        for (std::size_t s = 0; s < state->sections; ++s) {
            if (n == kMaxFusedSections) run();
            taps[n] = state->taps + 5 * s;
            delay[n] = state->delay + 4 * s;
            ++n;
        }
    }
    run();
    // Source still differing from out means that no batch ran, so the input is copied through.
    if (source != out && in != out) std::memmove(out, in, frames * sizeof(float));
}

void IIRFree(IIRState<float>* state)
{
    if (!state) return;
    delete[] state->taps;
    delete[] state->delay;
    delete state;
}

}  // namespace accelerate::filter
