#pragma once
// Plate reverb after the classic figure-of-eight tank: the channels' mean passes a pre-delay
// (reflections delay, ms), a bandwidth filter and four input diffusers into two cross-fed
// loops, each a modulated all-pass, a delay, HF and LF damping, a second all-pass and a
// delay; seven taps per side form the wet stereo pair. Room size (0 .. 1) sets the decay,
// damping HF/LF (0 .. 1) how much the loops damp highs and lows per pass, width (0 .. 2)
// the wet side level (0 mono, 1 as the tank gives it). The wet signal then passes a high
// pass and a low pass (cut frequencies, Q 2 = Butterworth). Out = dry% x input + wet% x wet,
// even channels taking the left wet signal, odd ones the right (mono: their mean). With wet
// at 0 the tank idles and dry 100 % passes the input unchanged. No latency.
#include <atomic>
#include <cstddef>

#include "zelaudiodsp/filters/Biquad.h"
#include "zelcore/allocator.h"
#include "zelcore/refcounted.h"

namespace dsp::PlateReverb {

class PlateReverb : public zel::RefCounted {
public:
    PlateReverb(float sampleRate, int channels, int maxFrames);

    void SetSampleRate(float rate);
    void SetChannelCount(int channels) { channels_ = static_cast<std::size_t>(channels > 0 ? channels : 0); }
    int GetChannelCount() const { return static_cast<int>(channels_); }
    void SetBlockSize(int) {}

    void SetWetOutPercent(float v) { wet_.store(v, std::memory_order_relaxed); }
    void SetDryOutPercent(float v) { dry_.store(v, std::memory_order_relaxed); }
    void SetRoomSize(float v) { room_.store(v, std::memory_order_relaxed); }
    void SetWidth(float v) { width_.store(v, std::memory_order_relaxed); }
    void SetDampingHF(float v) { dampHF_.store(v, std::memory_order_relaxed); }
    void SetDampingLF(float v) { dampLF_.store(v, std::memory_order_relaxed); }
    void SetReflectionsDelay(float ms) { predelay_.store(ms, std::memory_order_relaxed); }
    void SetLowCutoffFreq(float hz) { Store(lowCut_, hz); }
    void SetLowCutoffQ(float q) { Store(lowQ_, q); }
    void SetHighCutoffFreq(float hz) { Store(highCut_, hz); }
    void SetHighCutoffQ(float q) { Store(highQ_, q); }
    float GetWetOutPercent() const { return wet_.load(std::memory_order_relaxed); }
    float GetDryOutPercent() const { return dry_.load(std::memory_order_relaxed); }
    float GetRoomSize() const { return room_.load(std::memory_order_relaxed); }
    float GetWidth() const { return width_.load(std::memory_order_relaxed); }
    float GetDampingHF() const { return dampHF_.load(std::memory_order_relaxed); }
    float GetDampingLF() const { return dampLF_.load(std::memory_order_relaxed); }
    float GetReflectionsDelay() const { return predelay_.load(std::memory_order_relaxed); }
    float GetLowCutoffFreq() const { return lowCut_.load(std::memory_order_relaxed); }
    float GetHighCutoffFreq() const { return highCut_.load(std::memory_order_relaxed); }

    virtual void Reset();
    void ProcessInPlace(int frames, float* const* planes);
    unsigned GetSystemDelay() const { return 0; }

private:
    struct Line {
        zel::Vector<float> data;
        std::size_t mask = 0, position = 0;
        void Init(std::size_t length);
        void Clear();
        void Push(float x)
        {
            data[position] = x;
            position = (position + 1) & mask;
        }
        // The sample written d pushes ago (d >= 1).
        float Tap(std::size_t d) const { return data[(position - d) & mask]; }
        // Linear interpolation between the samples d and d + 1 pushes ago (d >= 1).
        float TapFractional(double d) const
        {
            const auto whole = static_cast<std::size_t>(d);
            const float frac = static_cast<float>(d - static_cast<double>(whole));
            const float a = Tap(whole), b = Tap(whole + 1);
            return a + (b - a) * frac;
        }
    };
    struct AllPass {
        Line line;
        std::size_t length = 1;
        float Process(float x, float g)
        {
            const float delayed = line.Tap(length);
            const float v = x + g * delayed;
            line.Push(v);
            return delayed - g * v;
        }
    };
    // The seven output taps of each side, as (line, length) with line 0-3 a loop delay and 4-5
    // a decay diffuser; lengths scaled to the rate once, when the lines are allocated.
    struct OutputTap {
        const Line* line = nullptr;
        std::size_t length = 1;
        float Read() const { return line->Tap(length); }
    };
    void Store(std::atomic<float>& a, float v)
    {
        a.store(v, std::memory_order_relaxed);
        cutsDirty_.store(true, std::memory_order_release);
    }
    void Allocate();
    void UpdateCuts();

    float sampleRate_;
    std::size_t channels_;
    std::atomic<float> wet_{0.0f}, dry_{100.0f}, room_{0.5f}, width_{1.0f}, dampHF_{0.5f}, dampLF_{0.0f},
        predelay_{0.0f}, lowCut_{20.0f}, lowQ_{2.0f}, highCut_{20000.0f}, highQ_{2.0f};
    std::atomic<bool> cutsDirty_{true};
    bool idle_ = true;

    double scale_ = 1.0;
    Line predelayLine_;
    AllPass diffusers_[4];
    AllPass modulated_[2], decayDiffusers_[2];
    Line delays_[4];  // loop A first, loop A second, loop B first, loop B second
    std::size_t delayLengths_[4] = {};
    float bandwidthState_ = 0.0f, damp_[2] = {}, lowState_[2] = {}, feedback_[2] = {};
    double lfoPhase_ = 0.0;
    OutputTap leftTaps_[7], rightTaps_[7];
    filters::Biquad cuts_[2][2];  // [side][high pass, low pass]
};

}  // namespace dsp::PlateReverb
