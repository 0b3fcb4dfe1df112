#pragma once
// Click reduction by linear prediction. Every channel is analysed in blocks of 256 frames
// inside a 768-frame window (256 frames of repaired past, the block, 256 frames ahead): an
// order-20 predictor is fitted to the window, and its forward and backward prediction errors
// are compared with eight robust deviations (1.4826 x the median error) plus a small floor
// relative to the window's level. A run of corrupted samples starts at a large forward error
// and ends at the matching large backward error; runs of up to 64 frames are rebuilt by
// blending forward and backward predictions from the samples around them (the predictor is
// refitted without the corrupted samples first). The latency is two blocks (512 frames) at
// every rate; audio without clicks comes out as the input delayed by exactly that.
#include <cstddef>

#include "zelcore/allocator.h"
#include "zelcore/refcounted.h"
#include "zelmediatypes/channellayout.h"

namespace dsp::clickreduction {

class ClickReduction : public zel::RefCounted {
public:
    static constexpr std::size_t kBlock = 256;
    static constexpr std::size_t kOrder = 20;
    static constexpr std::size_t kMaxClick = 64;

    ClickReduction(unsigned maxFrames, float sampleRate, const zelmediatypes::AudioChannelLayout& layout);

    void SetSampleRate(float rate) { sampleRate_ = rate; }
    void SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout);
    std::size_t GetChannelCount() const { return channels_; }
    void Reset();
    // Repairs the layout's channels in place; any frame count. Allocates nothing.
    void ProcessInPlace(unsigned frames, float* const* planes);
    unsigned GetSystemDelay() const { return static_cast<unsigned>(2 * kBlock); }
    // Click runs repaired since construction or the last Reset.
    std::size_t GetRepairedClickCount() const { return repaired_; }

private:
    static constexpr std::size_t kWindow = 3 * kBlock;
    struct Channel {
        zel::Vector<float> window;  // kWindow samples: past, block, ahead
        zel::Vector<float> input;   // the block being collected
        zel::Vector<float> output;  // the last finished block
        // The block's analysis between its stages: the window as doubles, its
        // autocorrelation and predictor, and the sums of squares of the window's three blocks.
        zel::Vector<double> wide;
        double r[kOrder + 1] = {};
        double predictor[kOrder + 1] = {};
        bool fitted = false;
        double squares[3] = {};
    };
    void RunBlocks();
    void RunBlock(Channel& ch);
    static bool Autocorrelate(const double* x, const bool* skip, double* r);
    template <std::size_t N>
    static void Levinson(double (*r)[kOrder + 1], double (*predictor)[kOrder + 1], bool* ok);
    bool FitPredictor(const double* x, const bool* skip);

    float sampleRate_;
    std::size_t channels_ = 0;
    std::size_t position_ = 0;
    std::size_t repaired_ = 0;
    zel::Vector<Channel> state_;
    // Scratch for one block's analysis.
    double predictor_[kOrder + 1] = {};
    zel::Vector<double> forward_, backward_, sorted_;
    zel::Vector<bool> marks_;
};

}  // namespace dsp::clickreduction
