#pragma once
// One device of the chorus/flanger: device mode 0 is a three-voice chorus, mode 1 a swept
// flanger with feedback.
//
// Chorus: three delayed copies per channel (base delays 12, 17.5 and 23 ms, read with linear
// interpolation) swept by sine
// LFOs at the speed, a third of a cycle apart and a quarter cycle further per channel.
// Width 0..6 sets the sweep (up to 6 ms), intensity 0..6 the level of the voices against the
// dry signal. Flanger: one copy per channel swept between 0.25 ms and up to 7 ms; width sets
// the sweep, intensity the feedback (up to 90 %). Transient enhancement 0..10 keeps attacks
// clear: while the input's fast envelope rises above its slow one, the dry signal is lifted
// and the modulated copies are pulled back.
//
// The LFOs are evaluated every 16 samples of a fixed grid and interpolated in between, so the
// output does not depend on how blocks are cut. No latency.
//
// Threads: the value setters and getters may be called from any thread (single atomic values);
// SetSampleRate and SetAudioChannelLayout allocate and must not run while Process runs.
#include <array>
#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/modulation/ModulationTools.h"
#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"
#include "zelmediatypes/channellayout.h"

namespace dsp::chorusflanger {

class ChorusFlangerDevice : public zel::RefCounted {
public:
    enum DeviceMode : int { kChorus = 0, kFlanger = 1 };
    static constexpr int kMaxChannels = 8;
    static constexpr std::size_t kVoices = 3;

    // Any mode other than 1 builds a chorus. The block size is not needed: any block is taken.
    ChorusFlangerDevice(int deviceMode, float sampleRate, const zelmediatypes::AudioChannelLayout& layout,
                        int blockSize);

    int GetDeviceMode() const { return mode_; }
    void SetSampleRate(float rate);
    void SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout);
    int GetChannelCount() const { return channels_; }

    // LFO speed in Hz, 0.01 to 20.
    void SetSpeed(float hz);
    float GetSpeed() const { return speed_.load(std::memory_order_relaxed); }
    // 0 to 6.
    void SetWidth(float width);
    float GetWidth() const { return width_.load(std::memory_order_relaxed); }
    // 0 to 6.
    void SetIntensity(float intensity);
    float GetIntensity() const { return intensity_.load(std::memory_order_relaxed); }
    // 0 to 10.
    void SetTransientEnhancement(float amount);
    float GetTransientEnhancement() const { return transient_.load(std::memory_order_relaxed); }

    // One plane per channel of GetChannelCount() on each side; in == out allowed.
    void Process(const float* const* in, float* const* out, int frames, zel::utility::Flags<std::uint64_t> silence);
    // Clears the lines, the envelopes and the LFOs; values stay.
    void Reset();

private:
    static constexpr std::size_t kControl = 16;
    static constexpr std::size_t kChunk = 256;

    struct Channel {
        modulation::DelayLine line;
        std::array<double, kVoices> from{}, to{};  // voice delays at the grid points, samples
        double fast = 0.0, slow = 0.0;              // envelopes
        float gainFrom = 0.0f, gainTo = 0.0f;       // transient lift at the grid points
    };

    void Allocate();
    void NextSegment(std::size_t channel, Channel& ch, double phase, float width) const;
    // The chorus in chunks of up to kChunk frames, when every voice delay exceeds a chunk:
    // per channel the voice delays, the reads and the block write, then the mix with the
    // channels side by side.
    void ProcessChorus(const float* const* in, float* const* out, std::size_t total, double step, float width,
                       float enhance, float dryGain, float wetGain);
    // ProcessChorus's baseline and AVX2 builds of the same code.
    [[gnu::always_inline]] void ProcessChorusBody(const float* const* in, float* const* out, std::size_t total,
                                                  double step, float width, float enhance, float dryGain,
                                                  float wetGain);
    void ProcessChorusAvx2(const float* const* in, float* const* out, std::size_t total, double step, float width,
                           float enhance, float dryGain, float wetGain);
    [[gnu::always_inline]] void ReadChorusChunk(std::size_t c, Channel& ch, const float* x, float* voices, std::size_t length,
                         std::size_t& position, double& phase, double step, float width);
    template <std::size_t N>
    [[gnu::always_inline]] void MixChorusChunk(std::size_t c0, const float* const* in, float* const* out, std::size_t k, std::size_t length,
                        std::size_t position, float enhance, float dryGain, float wetGain);

    int mode_;
    float rate_;
    int channels_;
    std::atomic<float> speed_{1.0f}, width_{3.0f}, intensity_{3.0f}, transient_{0.0f};
    zel::Vector<Channel> state_;
    zel::Vector<float> voices_;  // kChunk per channel: the summed voices of a chorus chunk
    double phase_ = 0.0;  // LFO phase at the start of the current segment, cycles
    std::size_t segmentPosition_ = 0;
    bool started_ = false;
    double fastAttack_ = 0.0, fastRelease_ = 0.0, slowAttack_ = 0.0, slowRelease_ = 0.0;
};

using ChorusFlangerDevicePtr = boost::intrusive_ptr<ChorusFlangerDevice>;

}  // namespace dsp::chorusflanger
