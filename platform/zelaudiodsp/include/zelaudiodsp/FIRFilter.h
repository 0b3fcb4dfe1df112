#pragma once
// A linear-phase FIR band filter for one channel, filtering in place. GenerateFIRCoeffs
// designs a Hamming-windowed sinc band-pass of order + 1 taps (a low-pass when the low edge
// is 0, a high-pass when the high edge reaches half the rate), normalised to unity gain at
// the centre of its pass band; its delay is order / 2 samples. The filter history carries
// over from one Process call to the next.
#include <cstddef>

#include "zelcore/allocator.h"

namespace dsp {

class FIRFilter {
public:
    // Room for kDefaultMaxOrder, so designs up to that order never allocate.
    static constexpr int kDefaultMaxOrder = 512;

    FIRFilter();

    // Not for the processing path when maxOrder exceeds the room already made.
    void Reserve(int maxOrder);

    // Edges as fractions of the sample rate (0 to 0.5). An odd order is lowered to the next
    // even one. Clears the history and enables the filter. Answers false (and disables the
    // filter, which then passes its input) for edges that are not finite or an order below 0.
    // Allocates only for an order beyond the reserved room.
    bool GenerateFIRCoeffs(double lowEdge, double highEdge, int order);
    // The filter passes its input unchanged until the next design.
    void Disable();
    bool IsEnabled() const { return enabled_; }
    // Clears the history.
    void Reset();

    int GetOrder() const { return order_; }
    int GetDelay() const { return order_ / 2; }
    const float* GetCoefficients() const { return taps_.data(); }

    // Filters count samples in place; a disabled filter leaves them unchanged.
    void Process(float* data, int count);

private:
    static constexpr int kChunk = 256;

    bool enabled_ = false;
    int order_ = 0;
    zel::Vector<float> taps_;     // order + 1 symmetric taps
    zel::Vector<float> history_;  // the last order inputs followed by one chunk of new ones
};

}  // namespace dsp
