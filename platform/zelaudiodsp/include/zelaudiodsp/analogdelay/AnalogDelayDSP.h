#pragma once
// A feedback delay with the colour of tape, tape-and-tube and analog (bucket-brigade) echoes.
//
// Each channel has a delay line of up to 8 s read with Hermite interpolation. The echo path
// runs through a high pass (keeps the loop free of DC and rumble), a low pass and a saturator
// whose amount and character follow Trash and the mode; tape modes add wow and flutter, the
// analog mode a slow clock drift. The loop is bounded by a soft limiter (linear up to 1), so
// that feedback up to 200 % settles into a saturated echo instead of growing without end.
// A delay change crossfades from the old read position to the new one (no click, no pitch
// glide). Spread narrows the echoes towards mono below 100 % and crosses them between
// neighbouring channels (ping-pong) above. At Trash 0 the echo path is clean: an echo is the
// input scaled by the feedback, apart from the 20 Hz high pass.
//
// Threads: the parameter setters and getters may be called from any thread (single atomic
// values); SetSampleRate, SetChannelCount and SetBlockSize allocate and must not run while
// Process runs. Process allocates nothing. No latency.
#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/filters/Biquad.h"
#include "zelaudiodsp/modulation/ModulationTools.h"
#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"

namespace dsp::analogdelay {

class AnalogDelayDSP : public zel::RefCounted {
public:
    enum Mode : unsigned { kTape = 0, kTapeTube = 1, kAnalog = 2 };
    static constexpr float kMinDelayMs = 10.0f;
    static constexpr float kMaxDelayMs = 8000.0f;
    static constexpr int kMaxChannels = 32;

    // monoInput: every line is fed the mean of the inputs. invertWet: the echoes are heard in
    // opposite polarity to the dry signal.
    AnalogDelayDSP(float sampleRate, int channels, int blockSize, bool monoInput, bool invertWet);

    void SetSampleRate(float rate);
    void SetBlockSize(int frames);
    void SetChannelCount(int channels);
    int GetChannelCount() const { return channels_; }
    float GetSampleRate() const { return rate_; }

    // Percent 0..100.
    void SetDryOutPercent(float percent);
    float GetDryOutPercent() const { return dry_.load(std::memory_order_relaxed); }
    void SetWetOutPercent(float percent);
    float GetWetOutPercent() const { return wet_.load(std::memory_order_relaxed); }
    // Milliseconds 10..8000.
    void SetDelay(float ms);
    float GetDelay() const { return delay_.load(std::memory_order_relaxed); }
    // Percent 0..200.
    void SetFeedback(float percent);
    float GetFeedback() const { return feedback_.load(std::memory_order_relaxed); }
    // Percent 0..100: saturation, darkening and wow of the echo path.
    void SetTrash(float percent);
    float GetTrash() const { return trash_.load(std::memory_order_relaxed); }
    // Percent 0..200: 0 mono echoes, 100 each channel its own, 200 fully crossed.
    void SetSpread(float percent);
    float GetSpread() const { return spread_.load(std::memory_order_relaxed); }
    // Mode 0, 1 or 2 (larger values select 2). keepEchoes false also clears the lines.
    void SetDistortionMode(unsigned mode, bool keepEchoes);
    unsigned GetDistortionMode() const { return mode_.load(std::memory_order_relaxed); }

    // One plane per channel of GetChannelCount() on each side; in == out allowed.
    void Process(const float* const* in, float* const* out, int frames, zel::utility::Flags<std::uint64_t> silence);
    // Clears the lines and filter states; parameters stay.
    void Reset();

private:
    static constexpr std::size_t kSubBlock = 256;
    // The wow offsets are computed every kControl samples of a fixed grid and interpolated in
    // between, so that the output does not depend on how the host cuts its blocks.
    static constexpr std::size_t kControl = 16;

    struct Channel {
        modulation::DelayLine line;
        filters::Biquad highPass, lowPass1, lowPass2;
    };
    struct Colour {
        float trash = -1.0f;
        unsigned mode = ~0u;
        float drive = 1.0f;
        double wowDepth = 0.0, flutterDepth = 0.0;  // samples
        double wowRate = 0.0, flutterRate = 0.0;    // Hz
        bool lowPass = false, secondLowPass = false;
    };

    void Allocate();
    void UpdateColour();
    // Saturates n coloured echo samples in place.
    [[gnu::always_inline]] void Shape(float* v, std::size_t n) const;
    double Modulation(std::size_t channel, double phaseWow, double phaseFlutter) const;
    // Fills mod_ with the read offsets of the next `length` samples of every channel.
    [[gnu::always_inline]] void FillModulation(std::size_t length);
    // Process after its argument checks: the baseline and the AVX2 build of the same code.
    [[gnu::always_inline]] void ProcessBody(const float* const* in, float* const* out, int frames);
    void ProcessAvx2(const float* const* in, float* const* out, int frames);

    float rate_;
    int channels_;
    int blockSize_;
    bool monoInput_, invertWet_;

    std::atomic<float> dry_{70.0f}, wet_{30.0f}, delay_{200.0f}, feedback_{20.0f}, trash_{25.0f}, spread_{100.0f};
    std::atomic<unsigned> mode_{kTape};
    std::atomic<bool> clearPending_{false};

    zel::Vector<Channel> state_;
    zel::Vector<float> loop_;  // kSubBlock per channel: the coloured echoes of the sub-block
    zel::Vector<float> mid_;   // kSubBlock
    zel::Vector<float> feed_;  // kSubBlock: what one channel writes back into its line
    zel::Vector<double> mod_;  // kSubBlock per channel: read offsets in samples
    zel::Vector<double> delays_;    // kSubBlock: one channel's read positions
    zel::Vector<float> next_;       // kSubBlock: one channel's reads at the new delay while fading
    zel::Vector<float> fadeGain_;   // kSubBlock: crossfade gains of the sub-block
    zel::Vector<double> segmentFrom_, segmentTo_;  // per channel: offsets at the grid points
    std::size_t segmentPosition_ = 0;
    bool modulated_ = false;
    Colour colour_;
    double currentDelay_ = 0.0, nextDelay_ = 0.0;  // samples
    std::size_t fadeLength_ = 1, fadePosition_ = 0;
    bool fading_ = false;
    double wowPhase_ = 0.0, flutterPhase_ = 0.0;
    float dryGain_ = 0.7f, wetGain_ = 0.3f;
};

using AnalogDelayDSPPtr = boost::intrusive_ptr<AnalogDelayDSP>;

}  // namespace dsp::analogdelay
