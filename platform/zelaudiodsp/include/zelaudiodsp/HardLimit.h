#pragma once
// Look-ahead brick-wall limiter. The input is raised by the input boost; a detector measures
// each sample's peak (in true-peak mode also the peaks between samples: a 4x oversampled
// reconstruction, refined by a parabola through the largest point and its neighbours so that
// peaks between the 4x points are not read low, with a small margin); the gain every peak
// needs to stay at the ceiling is held as a minimum over the look-ahead window, released towards unity over the release time, and smoothed by a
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
#include "zelcore/handover.h"

namespace dsp {

class HardLimit {
public:
    using SilenceFlags = zel::utility::Flags<std::uint64_t>;

    static constexpr int kParameterCount = 7;
    static constexpr std::size_t kMaxChannels = 64;
    // Samples of the true-peak reconstruction's reach into the future, and how far on each
    // side of a peak the gain is held down in true-peak mode: as far as the reconstruction
    // reaches, since a peak between samples is made of all of those neighbours, and a
    // neighbour given more gain than the peak would raise it again.
    static constexpr int kTruePeakReach = 16;
    static constexpr int kTruePeakHold = 16;
    static constexpr int kTruePeakDelay = kTruePeakReach + kTruePeakHold;

    // With truePeakCapable false the limiter never builds its true-peak detector: parameter 6
    // is held but has no effect, so the latency is the look-ahead alone.
    explicit HardLimit(bool truePeakCapable = true);

    // Configuration, not for the processing path: they build delay lines for the new channel
    // count or rate, which processing takes over at the start of its next block (it may run
    // meanwhile on the old ones).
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
    // Processing thread, for callers that must know the channel count before they lay out the
    // planes: takes the newest configuration and answers its channel count, which
    // ProcessConfigured then limits.
    int ApplyConfiguration();
    void ProcessConfigured(float** in, float** out, int frames, SilenceFlags silence);

    // Whether the last block reduced the gain, and its deepest reduction in dB (0 or more).
    bool IsLimiting() const { return limiting_.load(std::memory_order_relaxed); }
    float GetGainReduction() const { return reduction_.load(std::memory_order_relaxed); }

    // The configured values (processing may still run on the previous ones).
    int GetChannels() const { return static_cast<int>(channels_.load(std::memory_order_relaxed)); }
    int GetSampleRate() const { return rate_.load(std::memory_order_relaxed); }

private:
    struct GainPath {
        zel::Vector<double> dequeValue;
        zel::Vector<std::int64_t> dequePos;
        std::size_t dequeHead = 0, dequeTail = 0, dequeSize = 0;
        zel::Vector<double> box;
        std::size_t boxPos = 0;
        double boxSum = 0.0;
        double envelope = 1.0;
        // Consecutive frames of unity required gain, and of unity envelope, up to the latest.
        std::int64_t unityRequired = 0, unityEnvelope = 0;
    };
    struct Settings {
        double ceiling = 1.0, boost = 1.0, releaseCoefficient = 0.0, releaseStep = 1.0;
        int lookahead = 0, hold = 0;
        std::size_t window = 1;     // the moving average's length, lookahead + 1
        double inverseWindow = 1.0;
        std::int64_t span = 1;      // the running minimum's length, window + 2 hold
        bool link = true, decay = true, truePeak = false;
    };

    static constexpr int kBlock = 64;
    static constexpr int kTaps = 2 * kTruePeakReach;
    static constexpr int kOversampling = 4;
    static constexpr std::size_t kPhases = kOversampling - 1;  // reconstructed points per interval
    static constexpr int kHistory = kTaps - 1 + kBlock;  // per channel: the reach before a block, then the block

    // Everything sized by the rate and channel count: built on the configuration thread,
    // taken over by processing at the start of a block.
    struct State {
        int rate = 44100;
        std::size_t channels = 0;
        std::size_t boxCapacity = 1, delayCapacity = 1;
        std::int64_t position = 0;
        zel::Vector<GainPath> paths;
        zel::Vector<float> delay;  // channels rings of delayCapacity boosted samples
        std::size_t delayWrite = 0;
        // True-peak reconstruction: per channel the last kTaps - 1 inputs before the block and
        // the block, the previous interval's peak and its last reconstructed point; the three
        // reconstructed phases of a block and each frame's need.
        zel::Vector<float> tpHistory;
        zel::Vector<double> tpPrevious;
        zel::Vector<float> tpLastPoint;
        zel::Vector<float> tpPhases;  // 2 kPhases x kBlock: the long kernel's, then the short one's
        zel::Vector<double> needs;    // channels x kBlock
        zel::Vector<float> boosted;  // channels x kBlock
        zel::Vector<double> gains;   // channels x kBlock (the first row when linked)
        zel::Vector<float> peaks;    // kBlock
    };

    static int LookaheadSamples(float ms, int rate, std::size_t boxCapacity);
    static std::size_t BoxCapacity(float maxLookaheadMs, int rate);
    bool TruePeakActive(float value) const { return truePeakCapable_ && value >= 0.5f; }
    Settings ReadSettings(int rate, std::size_t boxCapacity) const;
    void Allocate();
    void ResetState();
    // True-peak mode: each frame's need (the largest reconstructed magnitude over the two
    // intervals next to the frame kTruePeakReach - 1 frames back) for the boosted block.
    // Returns false, and writes no needs, when the block's samples prove every need at most
    // the ceiling (the reconstruction can raise no point above the samples' peak by more than
    // its kernels' absolute sum): then only the state carried to the next block is computed.
    bool DetectTruePeaks(std::size_t channel, const float* block, std::size_t frames, double* need);
    double NextGain(GainPath& path, std::int64_t position, double required);
    // A path at rest: the running minimum holds only unity and the moving average only unity
    // envelopes, so more frames of unity required gain leave its gain where it is.
    bool AtRest(const GainPath& path) const
    {
        return path.unityRequired >= settings_.span &&
               path.unityEnvelope >= static_cast<std::int64_t>(settings_.window);
    }
    // What frames calls of NextGain with unity required gain do to a path at rest.
    void RestingGains(GainPath& path, std::int64_t position, std::size_t frames, double* gains);

    bool truePeakCapable_;
    std::atomic<int> rate_{44100};
    std::atomic<std::size_t> channels_{2};
    std::array<std::atomic<float>, kParameterCount> values_;
    std::array<std::atomic<float>, kParameterCount> lo_{}, hi_{};
    std::atomic<unsigned> version_{1};
    unsigned appliedVersion_ = 0;
    Settings settings_;

    zel::Handover<State> states_;
    State* st_ = nullptr;  // the state processing works on
    // The reconstruction kernels, phase by phase: a long one, accurate to near the Nyquist
    // frequency, and a short one of the kind true-peak meters use, which reads some full-band
    // peaks higher; the detector takes the larger reading.
    static constexpr int kShortReach = 6;
    std::array<std::array<float, kTaps>, kPhases> phases_{};
    std::array<std::array<float, 2 * kShortReach>, kPhases> shortPhases_{};
    // The largest absolute sum of any phase's taps, either kernel, with room for the float
    // sums' rounding: no reconstructed point exceeds the window's sample peak times this.
    double reconstructionGain_ = 1.0;

    std::atomic<bool> limiting_{false};
    std::atomic<float> reduction_{0.0f};
};

}  // namespace dsp
