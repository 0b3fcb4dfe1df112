#pragma once
// A mono and stereo flanger with its own delay lines. Every input sample goes into a long line
// per channel; a centre 5082 samples in the past lets taps be read on both sides of it through
// a 32-tap windowed-sinc interpolator with 240 phases. The swept delay (sine or linear
// back-and-forth) gives one tap added to the dry signal or two taps subtracted around it, and
// feedback goes back into the line at the centre. Latency: 5082 samples.
//
// Parameters are plain values kept as atomics and written by SetParameter from whichever
// thread calls it; change flags tell the next Process what to recompute. Presets are the
// host's lists of normalized values.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kFlangerID;

class Flanger : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 10;
    static constexpr int kLatency = 5082;
    static constexpr double kMaxDelay = 4990.0;

    Flanger();
    ~Flanger() override;

    // Main thread. A new rate re-initializes the lines at the next Process or Resume.
    void SetSampleRate(float rate) override;
    // Processing thread. No allocation: the lines are allocated once, at construction.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    // Clears the lines and restarts the sweep, then resumes.
    void Resume() override;

    int GetParameterCount() override;
    // Any thread. Normalized values outside 0..1 are clamped; NaN is refused.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override;
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    int GetInitialDelay() override;
    // One input and one output layout of the same count, at most 2; anything else is ignored.
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    float GetPlainValue(int index) const;
    std::size_t GetChannelCount() const { return channelCount_.load(std::memory_order_relaxed); }
    // The delays, in samples, of the last frame processed on the left and right line.
    double GetLastDelay(int side) const { return lastDelay_[side ? 1 : 0]; }
    int GetWriteIndex() const { return w_; }

private:
    void Initialize();
    void UpdateModulation(bool rateOnly);
    void Rewind();
    template <unsigned Mode, bool Stereo>
    void ProcessPiece(const float* inL, const float* inR, float* outL, float* outR, std::size_t frames);
    template <unsigned Mode, bool Stereo>
    void ProcessPieceAvx2(const float* inL, const float* inR, float* outL, float* outR, std::size_t frames);
    template <unsigned Mode, bool Stereo>
    [[gnu::always_inline]] void ProcessPieceBody(const float* inL, const float* inR, float* outL, float* outR,
                                                 std::size_t frames);
    // The frame loop with the two sides in vector lanes; Wide reads two taps to a 256-bit
    // register (AVX2 only). Inlined into ProcessPiece and ProcessPieceAvx2, which flatten it.
    template <unsigned Mode, bool Stereo, bool Wide>
    void ProcessPieceLanes(const float* inL, const float* inR, float* outL, float* outR, std::size_t frames);
    // One interpolated read: the table rows for the fraction and the line around the position.
    struct TapRead {
        const float* taps;
        const float* lineA;
        const float* lineB;
        float fraction;
    };
    [[gnu::always_inline]] TapRead PrepareRead(double fraction, const float* position) const;
    template <int N>
    [[gnu::always_inline]] static void ReadInterpolated(const TapRead (&reads)[N], float (&results)[N]);
    // The sine sweep: sin and cos of each side's phase, advanced by rotating them by the
    // phase increment and recomputed from the phases at regular frames.
    void ResyncSweep();
    void Rotate(std::array<double, 2>& sine) const;

    std::array<std::atomic<float>, kParameterCount> plain_;
    std::atomic<bool> needsInitialize_{false};
    std::atomic<bool> parametersChanged_{false};
    std::atomic<bool> rateChanged_{false};
    std::atomic<std::size_t> channelCount_{0};

    // Each line is preceded by a guard region: interpolation windows reach a few samples
    // before index 0, and a rewind fills the guard with the history that preceded it. The
    // storage is left uninitialized until Initialize, which clears only what is read before
    // it is written.
    std::unique_ptr<float[]> leftStorage_, rightStorage_;
    float* left_ = nullptr;
    float* right_ = nullptr;
    zel::Vector<float> table_;
    // The table rearranged for the interpolator: for phase a and each even k the four taps
    // T[a][k], T[a][k + 1], T[b][k], T[b][k + 1] with b = (a + 1) mod 240, in the order of
    // GroupOffset (Flanger.cpp).
    zel::Vector<float> pairTable_;
    // Stand-ins for planes the host did not pass: silence in, discarded out.
    zel::Vector<float> silence_, discard_;

    int w_ = 0;
    int rewindThreshold_ = 0;
    double leftPhase_ = 0.0, rightPhase_ = 0.0, phaseIncrement_ = 0.0;
    double leftPosition_ = 0.0, rightPosition_ = 0.0, leftStep_ = 0.0, rightStep_ = 0.0;
    double startDelay_ = 0.0, endDelay_ = 0.0, delaySpan_ = 0.0;
    double dryGain_ = 0.0, wetGain_ = 0.0, secondWetGain_ = 0.0;
    double lowerBound_ = 0.0, upperBound_ = 0.0;
    float feedback_ = 0.0f;
    unsigned mode_ = 0;
    std::array<double, 2> lastDelay_{};
    std::array<double, 2> leftSine_{}, rightSine_{}, rotation_{};
    std::uint64_t sweepFrame_ = 0;
    bool resyncSweep_ = true;
};

}  // namespace zelaudiofilters
