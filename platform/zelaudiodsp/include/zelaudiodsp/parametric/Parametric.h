#pragma once
// One channel of a parametric equaliser: a low and a high shelf (first or second order), five
// peaking bands (each set by Q or, with Constant Q off, by its bandwidth in Hz), a Butterworth
// high pass and low pass of 1 to 10 poles (6 dB per octave each) and an output gain. All
// sections run in double precision, fused in one pass over the block.
//
// Parameters by index (plain values; GetBounds gives each range):
//   0 low shelf frequency (Hz), 1 low shelf gain (dB), 2 high shelf frequency, 3 its gain,
//   4 + 4 b, 5 + 4 b, 6 + 4 b, 7 + 4 b: band b's frequency, Q, gain (dB) and enable,
//   24 output gain (dB), 25 Constant Q (on at 0.5 and above: bands take their Q, else their
//   bandwidth), 26 / 27 low / high shelf order (on: second order), 28 ultra-quiet mode,
//   29 / 30 low / high shelf enable, 31 original sample rate, 32 .. 36 band bandwidths (Hz),
//   37 high-pass enable, 38 its cutoff, 39 its slope, 40 low-pass enable, 41 its cutoff,
//   42 its slope, 43 bypass, 44 low graph range.
// Switches are on above 0.5. A slope s (held in [0, 10]) gives round(s) poles (at least 1), so
// 4 is 24 dB per octave. Ultra-quiet mode, bypass, the low graph range and the original rate are
// settings of the editor that the processor keeps for it: every section already runs in
// double precision, and bypassing belongs to the host.
//
// Threads: SetParameter may run on any thread while Process runs on another; values are
// atomics, and the sections are designed anew at the start of the next Process.
// ComputeFilterResponse designs on the calling thread from the same values.
#include <array>
#include <atomic>

namespace dsp::parametric {

class Parametric {
public:
    static constexpr int kParameterCount = 45;
    static constexpr int kMaxSections = 17;

    Parametric();
    ~Parametric();
    Parametric(const Parametric&) = delete;
    Parametric& operator=(const Parametric&) = delete;

    // Only one channel is processed per object; other counts are ignored.
    void SetChannels(int channels);
    void SetSampleRate(int rate);
    int GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
    int GetLatency() const { return 0; }
    // A value that is not finite, or an index outside 0 .. 44, is ignored.
    void SetParameter(int index, float value);
    float GetParameter(int index) const;
    void GetBounds(int index, float& low, float& high) const;
    void Resume();
    void Suspend();
    // One channel, any frame count; in == out allowed. Allocates nothing.
    void Process(const float* in, float* out, int frames);
    // Linear magnitude of the current settings at frequency (Hz).
    float ComputeFilterResponse(float frequency) const;

    struct Section {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        bool active = false;
    };
    using Sections = std::array<Section, kMaxSections>;

private:
    void Design(Sections& sections, double& gain) const;
    float Value(int index) const { return mValues[static_cast<std::size_t>(index)].load(std::memory_order_relaxed); }

    std::array<std::atomic<float>, kParameterCount> mValues;
    std::atomic<int> mSampleRate{48000};
    std::atomic<bool> mDirty{true};
    std::atomic<bool> mClear{true};
    Sections mSections;
    double mGain = 1.0;
    std::array<double, kMaxSections> mS1{}, mS2{};
};

}  // namespace dsp::parametric
