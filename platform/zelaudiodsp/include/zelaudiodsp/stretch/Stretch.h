#pragma once
// Pitch transposition on SoundTouch (WSOLA time stretch with resampling), frames in equal to
// frames out in every Process call and a latency that depends only on the sample rate.
//
// Parameters (plain values; GetBounds gives each range):
//   0 Transpose Ratio      0.5 .. 2: frequency ratio of the output to the input
//   1 Precision            0 .. 1: seek window 5 to 25 ms; below 0.5 the quick seek is used
//   2 Frequency            10 .. 1000 Hz: the lowest pitch a segment must hold two periods
//                          of; sets the sequence length 2000 / f ms, held to 10 .. 60 ms
//   3 Overlapping          0 .. 1: overlap of the segments, 5 % to 50 % of a sequence
//   4 Use Default Setting  0 / 1: on (>= 0.5) lets SoundTouch choose sequence and seek
//                          window from the ratio, with its 8 ms overlap; 1 to 3 then unused
//   5 Use Positive Cents   0 / 1: on transposes by the ratio, off by its inverse
//
// Latency: the output is the SoundTouch stream behind a fixed priming of kPrimingSeconds,
// larger than any backlog SoundTouch builds at any setting, plus SoundTouch's own
// resampler delay. Output positions are kept in absolute frames, so a backlog that ever
// outgrew the priming would give silence in place of late samples, never a shifted stream;
// the drift SoundTouch accumulates across setting changes is measured from its frame
// balance and compensated, which holds the alignment to within a few milliseconds after any
// changes (exactly again after Resume).
// More channels than one SoundTouch instance takes run on several instances.
//
// Threads: SetParameter may come from any thread but the processing one: SoundTouch
// reallocates filters when settings change, so the change is made by the caller, under a lock
// that Process only tries (a block that finds it taken plays what is ready and skips its
// input). On the processing thread (host automation) SetParameterDeferred only records the
// value; ApplyPendingSettings, called later from another thread, hands it to SoundTouch.
// SetSampleRate, SetChannels and Initialize allocate and must not overlap Process.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zelcore/allocator.h"

namespace soundtouch {
class SoundTouch;
}

namespace dsp {

class Stretch {
public:
    enum Parameter : int {
        kTransposeRatio = 0,
        kPrecision,
        kFrequency,
        kOverlapping,
        kUseDefaultSetting,
        kUsePositiveCents,
        kParameterCount
    };
    static constexpr double kPrimingSeconds = 0.128;
    // SoundTouch takes up to 16 channels, but its multichannel FIR asserts fewer than 16.
    static constexpr std::size_t kMaxChannelsPerInstance = 8;

    Stretch();
    ~Stretch();
    Stretch(const Stretch&) = delete;
    Stretch& operator=(const Stretch&) = delete;

    // The plain range of a parameter; false (bounds untouched) for an unknown index.
    bool GetBounds(int index, float& lo, float& hi) const;
    // Held to the parameter's range; NaN and unknown indices are ignored.
    void SetParameter(int index, float value);
    // The same value recorded without touching SoundTouch: no lock, no allocation, so it may be
    // called on the processing thread. GetParameter answers it at once; it sounds once
    // ApplyPendingSettings (or any SetParameter) has run.
    void SetParameterDeferred(int index, float value);
    // Hands recorded values to SoundTouch; nothing when none is pending. Not for the
    // processing thread.
    void ApplyPendingSettings();
    bool HasPendingSettings() const { return pending_.load(std::memory_order_acquire); }
    // 0 for an unknown index.
    float GetParameter(int index) const;

    // Rates that are not positive or above 1.536 MHz are ignored. Rebuilds the engine (not for
    // the processing path).
    void SetSampleRate(int rate);
    void SetChannels(std::size_t channels);
    // The length of the material about to be processed; kept for information only.
    void SetDuration(std::int64_t frames);
    std::int64_t GetDuration() const { return duration_; }
    // Rebuilds the engine for the current rate and channels.
    void Initialize();
    // Starts a new stream: empties the engine and restores the priming (no allocation).
    void Resume();
    void Suspend();

    // Processing thread. Reads frames from each configured channel's input plane and writes
    // as many to its output plane; in and out may be the same planes.
    void Process(float** in, float** out, int frames);

    // Frames by which the output follows the input.
    int GetLatency() const;
    int GetSampleRate() const { return rate_; }
    std::size_t GetChannels() const { return channels_; }

private:
    struct Group;
    struct Settings;
    void Rebuild();
    void Restart();
    Settings CurrentSettings() const;
    void Apply(const Settings& settings, bool force);
    void Drain(Group& group, std::uint64_t consumed);

    std::atomic<float> parameters_[kParameterCount];
    std::atomic<bool> pending_{false};
    // Guards SoundTouch's settings: taken by the setters, only tried by Process.
    std::mutex mutex_;

    int rate_ = 44100;
    std::size_t channels_ = 0;
    std::int64_t duration_ = 0;
    std::uint32_t priming_ = 0;

    zel::Vector<std::unique_ptr<Group>> groups_;
    std::unique_ptr<Settings> applied_;
    zel::Vector<float> ring_;  // channels_ rings of ringSize_ frames
    std::size_t ringSize_ = 0;
    std::uint64_t readPosition_ = 0;  // frames output since the stream started
    std::uint64_t consumed_ = 0;      // frames handed to SoundTouch
    std::uint64_t skipped_ = 0;       // frames not handed over while settings changed
    zel::Vector<float> interleavedIn_, interleavedOut_;
};

}  // namespace dsp
