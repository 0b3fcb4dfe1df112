#pragma once
// Look-ahead brick-wall limiter. The input is raised by the input boost; a detector measures
// each sample's peak (in true-peak mode also the peaks between samples, from a 4x oversampled
// reconstruction); the gain every peak needs to stay at the ceiling is held as a minimum over
// the look-ahead window, released towards unity over the release time, and smoothed by a
// moving average as long as that window. The audio is delayed by the look-ahead (and, in
// true-peak mode, by the reconstruction's reach), so the gain is fully down when a peak
// arrives: the output's sample peak never exceeds the ceiling.
//
// Parameters (plain values): 0 ceiling (dB), 1 input boost (dB), 2 look-ahead (ms),
// 3 release (ms), 4 link channels, 5 decay to ceiling, 6 limit true peak (switches: on at
// 0.5 and above). Linked channels share the gain of the loudest channel. With decay to
// ceiling on, the gain recovers exponentially (99 % of the way in the release time); off, it
// rises linearly, from full reduction to unity in the release time.
#include <array>
#include <atomic>
#include <cstdint>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"

namespace dsp {

class HardLimit {
public:
    using SilenceFlags = zel::utility::Flags<std::uint64_t>;

    static constexpr int kParameterCount = 7;
    static constexpr std::size_t kMaxChannels = 64;
    // Samples of the true-peak reconstruction's reach into the future, and how far on each
    // side of a peak the gain is held down in true-peak mode (the reconstruction of a peak
    // between samples draws on its neighbours, so they must not be louder than it).
    static constexpr int kTruePeakReach = 16;
    static constexpr int kTruePeakHold = 8;
    static constexpr int kTruePeakDelay = kTruePeakReach + kTruePeakHold;

    // With truePeakCapable false the limiter never builds its true-peak detector: parameter 6
    // is held but has no effect, so the latency is the look-ahead alone.
    explicit HardLimit(bool truePeakCapable = true);

    // Configuration, not for the processing path: they size the delay lines.
    void SetChannels(int channels);
    void SetSampleRate(int rate);
    // Narrows or widens a parameter's range (lo <= hi, both finite) and holds its value in it.
    void SetBounds(int index, float lo, float hi);
    void GetBounds(int index, float& lo, float& hi) const;

    // Any thread. Values that are not finite are ignored; the others are held to the bounds.
    // Changes reach the processing at the start of the next block; a change of look-ahead or
    // true-peak mode (a change of latency) restarts the delay line.
    void SetParameter(int index, float value);
    float GetParameter(int index) const;

    // Delay added by Process in samples, for the current parameters and rate.
    int GetLatency() const;
    // Starts the next block from silence with unity gain.
    void Resume();
    void Suspend() {}

    // Processing thread. Limits the configured channels from in to out (may be the same
    // planes); a channel flagged silent reads as zeros. Any frame count.
    void Process(float** in, float** out, int frames, SilenceFlags silence);

    // Whether the last block reduced the gain, and its deepest reduction in dB (0 or more).
    bool IsLimiting() const { return limiting_.load(std::memory_order_relaxed); }
    float GetGainReduction() const { return reduction_.load(std::memory_order_relaxed); }

    int GetChannels() const { return static_cast<int>(channels_); }
    int GetSampleRate() const { return rate_; }

private:
    struct GainPath {
        zel::Vector<double> dequeValue;
        zel::Vector<std::int64_t> dequePos;
        std::size_t dequeHead = 0, dequeTail = 0, dequeSize = 0;
        zel::Vector<double> box;
        std::size_t boxPos = 0;
        double boxSum = 0.0;
        double envelope = 1.0;
    };
    struct Settings {
        double ceiling = 1.0, boost = 1.0, releaseCoefficient = 0.0, releaseStep = 1.0;
        int lookahead = 0, hold = 0;
        std::size_t window = 1;     // the moving average's length, lookahead + 1
        double inverseWindow = 1.0;
        std::int64_t span = 1;      // the running minimum's length, window + 2 hold
        bool link = true, decay = true, truePeak = false;
    };

    int LookaheadSamples(float ms) const;
    bool TruePeakActive(float value) const { return truePeakCapable_ && value >= 0.5f; }
    Settings ReadSettings() const;
    void Allocate();
    void ResetState();
    double Detect(std::size_t channel, float sample);
    double NextGain(GainPath& path, std::int64_t position, double required);

    bool truePeakCapable_;
    int rate_ = 44100;
    std::size_t channels_ = 2;
    std::array<std::atomic<float>, kParameterCount> values_;
    std::array<float, kParameterCount> lo_{}, hi_{};
    std::atomic<unsigned> version_{1};
    unsigned appliedVersion_ = 0;
    Settings settings_;

    std::size_t boxCapacity_ = 1, delayCapacity_ = 1;
    std::int64_t position_ = 0;
    zel::Vector<GainPath> paths_;
    zel::Vector<float> delay_;  // channels_ rings of delayCapacity_ boosted samples
    std::size_t delayWrite_ = 0;
    // True-peak reconstruction: per channel a doubled ring of the last taps inputs and the
    // previous sample's peak over its following interval.
    static constexpr int kTaps = 2 * kTruePeakReach;
    static_assert(kTaps % 4 == 0);
    std::array<std::array<float, 4>, kTaps> phases_{};  // per tap: the three phases and a zero
    zel::Vector<float> tpHistory_;
    zel::Vector<double> tpPrevious_;
    std::size_t tpPos_ = 0;

    static constexpr int kBlock = 64;
    zel::Vector<float> boosted_;  // channels_ x kBlock
    zel::Vector<double> gains_;   // channels_ x kBlock (the first row when linked)
    zel::Vector<float> peaks_;    // kBlock

    std::atomic<bool> limiting_{false};
    std::atomic<float> reduction_{0.0f};
};

}  // namespace dsp
