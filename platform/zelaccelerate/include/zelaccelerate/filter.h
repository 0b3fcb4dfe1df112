#pragma once
// Recursive filters in double precision: a state holds one or more second-order sections with
// their taps and delay lines. Taps are six values per section in the order
// (b0, b1, b2, a0, a1, a2); the identity section is (1, 0, 0, 1, 0, 0). Sections run in
// transposed direct form II. Creating and freeing a state allocates; setting taps, clearing
// delay lines and filtering do not. A section whose state is no longer finite at the end of a
// block (after a NaN or an infinity in the input) restarts from rest with the next block.
#include <cstddef>
#include <memory>

namespace accelerate::filter {

template <class T>
struct IIRState;

template <>
struct IIRState<double> {
    std::size_t sections = 0;
    double* taps = nullptr;   // 5 per section, normalised by a0: b0, b1, b2, a1, a2
    double* delay = nullptr;  // 2 per section
};

// A new state of `sections` sections with the given taps (6 per section) and delay line (2 per
// section; null for an empty one). Null when sections is 0.
IIRState<double>* IIRInit_BiQuad(const double* taps, std::size_t sections, const double* delayLine);
// Replaces every section's taps. A section whose a0 is 0 or whose taps are not all finite
// becomes the identity.
void IIRSetTaps(IIRState<double>* state, const double* taps);
// Loads the delay line (2 values per section), or clears it when delayLine is null.
void IIRSetDlyLine(IIRState<double>* state, const double* delayLine);
// Filters frames samples in place through every section of the state.
void IIR_InPlace(std::size_t frames, double* data, IIRState<double>* state);
// Filters in place through states[0], states[1], ... in one pass over the data; the result
// equals running IIR_InPlace state after state.
void IIRCascade_InPlace(std::size_t frames, double* data, IIRState<double>* const* states, std::size_t count);
void IIRFree(IIRState<double>* state);

// Single-precision input and output over sections kept in double precision, in direct form I
// (four delay values per section: x[n-1], x[n-2], y[n-1], y[n-2]). Taps are six floats per
// section in the order (b0, b1, b2, a0, a1, a2), as for the double form.
template <>
struct IIRState<float> {
    std::size_t sections = 0;
    double* taps = nullptr;   // 5 per section, normalised by a0: b0, b1, b2, a1, a2
    double* delay = nullptr;  // 4 per section
};

IIRState<float>* IIRInit_BiQuad(const float* taps, std::size_t sections, const float* delayLine);
void IIRSetTaps(IIRState<float>* state, const float* taps);
// Loads the delay line (4 values per section), or clears it when delayLine is null.
void IIRSetDlyLine(IIRState<float>* state, const float* delayLine);
// Filters frames samples from in to out (which may be the same array) through every section.
void IIR(std::size_t frames, const float* in, float* out, IIRState<float>* state);
// Filters through states[0], states[1], ... in one pass; the result equals running IIR state
// after state, in place on out.
void IIRCascade(std::size_t frames, const float* in, float* out, IIRState<float>* const* states, std::size_t count);
void IIRFree(IIRState<float>* state);

// Shared owning handle of one state; freeing it calls IIRFree.
template <class T>
class IIRFilter {
public:
    IIRFilter() = default;
    IIRFilter(const T* taps, std::size_t sections)
        : state_(IIRInit_BiQuad(taps, sections, nullptr), [](IIRState<T>* s) { IIRFree(s); })
    {
    }
    IIRState<T>* Get() const { return state_.get(); }
    explicit operator bool() const { return state_ != nullptr; }

private:
    std::shared_ptr<IIRState<T>> state_;
};

}  // namespace accelerate::filter
