#pragma once
// Algorithmic studio reverb for 1 to 32 channels.
//
// Each channel's input passes a low cut and a high cut (second-order Butterworth), four
// series all-pass diffusers (coefficient set by diffusion) and a delay line whose taps form
// that channel's early reflections. From the end of the reflection pattern the diffused
// channels feed a 16-line feedback delay network: line i takes channel i mod n, the lines
// are mixed by a normalised 16-point Hadamard matrix (lossless), and every line carries a
// one-pole absorption filter whose gain at DC and at Nyquist makes the line lose exactly
// 60 dB over the set decay time at low frequencies and over decay x (1 - 0.9 damping) at the
// top. Every line is modulated by its own slow sine oscillator (cubic interpolation) so that
// no mode rings and no line period shows as an echo. Channel c's wet signal is row c of the mix; width blends it with the mean of
// all channels' wet signals (0: all identical, 100: fully decorrelated).
//
// Plain parameter values (GetBounds): 0 low cut 4..800 Hz, 1 high cut 20..20000 Hz, 2 room
// size 1..100 (scales every delay), 3 width 0..100, 4 diffusion 0..100 %, 5 damping
// 0..100 %, 6 decay (RT60) 200..10000 ms, 7 early reflections level 0..100 %, 8 early
// reflections spacing 0..100 % (50 = nominal), 9 dry 0..100 %, 10 wet 0..100 %, 11 read
// only: 1 while the wet output is above -100 dBFS. Out = dry x input + wet x (reflections x
// level + tail). No latency.
//
// SetParameter may be called from any thread (values are atomics picked up at the start of
// each block); SetSampleRate and SetChannels size the buffers and belong to the main thread.
// Process allocates nothing and handles any frame count; in place is allowed.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zelaudiodsp/filters/Biquad.h"
#include "zelcore/allocator.h"

namespace dsp {

class StudioVerb {
public:
    enum ParameterID : int {
        kLowCut,
        kHighCut,
        kRoom,
        kWidth,
        kDiffusion,
        kDamping,
        kDecay,
        kEarlyReflections,
        kEarlyReflectionsDelay,
        kDry,
        kWet,
        kIsProcessing,
        kParameterCount
    };
    static constexpr std::size_t kLines = 16;
    static constexpr std::size_t kMaxChannels = 32;
    static constexpr std::size_t kDiffusers = 4;
    static constexpr std::size_t kTaps = 8;
    static constexpr std::size_t kModulated = 16;

    StudioVerb();

    static void GetBounds(int id, float& low, float& high);
    // Values that are not finite are ignored; others are held to the bounds. Index 11 and
    // unknown indices are ignored.
    void SetParameter(int id, float value);
    float GetParameter(int id) const;

    // Rates outside 1 Hz .. 768 kHz are ignored. Both clear the reverb.
    void SetSampleRate(int rate);
    void SetChannels(int channels);
    int GetChannels() const { return static_cast<int>(channels_); }
    int GetSampleRate() const { return rate_; }
    int GetLatency() const { return 0; }
    void Suspend() {}
    // Clears every delay and filter: the next block starts from silence.
    void Resume() { Clear(); }

    // Channels beyond GetChannels are not touched; a null plane reads as silence or is skipped.
    void Process(float** in, float** out, int frames);

private:
    // A power-of-two ring whose first kGuard samples are repeated past its end, so that a run
    // of up to kGuard consecutive samples is always contiguous in memory.
    // The modulation runs in segments of kSegment samples: an oscillator step per segment, the
    // delay moving linearly within it (so results do not depend on the block size). A network
    // block never crosses a segment.
    static constexpr std::size_t kSegment = 32;
    struct Ring {
        static constexpr std::size_t kGuard = 64;
        zel::Vector<float> data;
        std::size_t size = 0, mask = 0, pos = 0;  // pos: index of the newest sample
        void Init(std::size_t minLength);
        void Clear();
        // p[0] is the sample d writes ago (0: the newest), p[k] the one d - k writes ago,
        // for k < kGuard.
        const float* Window(std::size_t d) const { return data.data() + ((pos - d) & mask); }
        // Appends n <= kGuard samples.
        void Write(const float* x, std::size_t n);
    };
    struct Diffuser {
        Ring line;
        std::size_t length = 1;
    };
    struct Channel {
        filters::Biquad lowCut, highCut;
        std::array<Diffuser, kDiffusers> diffusers;
        Ring early;
    };

    void Allocate();
    void Clear();
    void Update();
    // The whole of Process after Update, in network blocks; returns the wet peak. Built twice,
    // for the baseline instruction set and for AVX2, with the same arithmetic.
    template <bool kAvx2>
    float Run(float** in, float** out, std::size_t count);
    float RunDefault(float** in, float** out, std::size_t count);
    float RunAvx2(float** in, float** out, std::size_t count);
    // Filters, diffusers and reflections of one channel pair (or a last single channel) over b
    // samples: fills the reflections and the network feed of each.
    void FrontEnd(float** in, std::size_t c, std::size_t pair, std::size_t done, std::size_t b, float (*early)[kSegment],
                  float (*feed)[kSegment]);

    std::array<std::atomic<float>, kParameterCount> values_;
    std::array<float, kParameterCount> applied_{};
    bool dirty_ = true;

    int rate_ = 44100;
    std::size_t channels_ = 2;
    zel::Vector<Channel> channel_;
    std::array<Ring, kLines> lines_;
    std::array<std::size_t, kLines> length_{};
    std::array<float, kLines> b0_{}, a1_{}, state_{};
    std::array<double, kModulated> oscC_{}, oscS_{}, oscRot_{}, oscRotS_{};
    std::array<float, kModulated> modAt_{}, modStep_{};
    std::size_t segmentPos_ = 0, tankBlock_ = 1;
    double modDepth_ = 0;
    std::array<std::size_t, kTaps> tapDelay_[2]{};
    std::array<float, kTaps> tapGain_[2]{};
    std::size_t preDelay_ = 1;
    float diffusion_ = 0, dry_ = 0, wet_ = 0, early_ = 0, width_ = 1, inGain_ = 1;
    std::atomic<float> processing_{0};
};

}  // namespace dsp
