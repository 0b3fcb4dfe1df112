#pragma once
// Oversampling for true-peak measurement: a polyphase windowed-sinc interpolator that writes
// `factor` samples per input sample. Phase 0 reproduces the input samples exactly (the kernel's
// zeros fall on them), the other phases the band-limited signal between them, delayed by
// kTapsPerPhase / 2 - 1 input samples. The filter passes up to a quarter of the input rate
// within 0.05 dB and 0.4 x the rate within 0.5 dB, so a steady sine reads its peak between the
// samples within a few hundredths of a dB at factor 4.
#include <cstddef>

#include "zelaccelerate/aligned.h"

namespace dsp {

// The oversample factor for true peak at a rate: 4 below 96 kHz, 2 below 192 kHz, else 1.
unsigned GetTruePeakOversampleFactor(int rate);

class TruePeakResampler {
public:
    static constexpr std::size_t kTapsPerPhase = 16;

    TruePeakResampler() = default;
    // Sizes for blocks of up to maxFrames (allocating; not for the processing path) at the
    // factor of the rate, and clears the history.
    void Init(std::size_t maxFrames, int rate);
    // Writes frames x factor samples to out. Blocks above the size given to Init are handled in
    // pieces. Allocates nothing.
    void Process(const float* in, float* out, std::size_t frames);
    void Reset();
    unsigned GetFactor() const { return factor_; }

private:
    unsigned factor_ = 1;
    std::size_t maxFrames_ = 0;
    accelerate::AlignedVector<float> kernels_;  // factor x kTapsPerPhase, phase by phase
    accelerate::AlignedVector<float> buffer_;   // kTapsPerPhase - 1 history samples, then a block
};

}  // namespace dsp
