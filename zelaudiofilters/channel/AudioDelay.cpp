/*
 * Implements two feedback delays, one with a single echo and one with four taps, on circular lines
 * that hold two seconds per channel. SetParameter writes atomics; at the start of a block Process
 * compares them with the values last applied and calls Update, which places the read positions
 * relative to the write position. Samples then run through the line and the positions advance
 * together, so their distance stays the delay. Reset clears the line and sets the positions
 * afresh; it needs a line that is already sized, which the constructors, SetSampleRate and
 * OnNumberOfChannelsChanged see to.
 */
#include "zelaudiofilters/channel/AudioDelay.h"

#include <cmath>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/channel/SimpleFilterSupport.h"
#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {
using namespace simplefilter;

const zel::utility::ImmutableString kAudioDelayID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Delay");
const zel::utility::ImmutableString kMultitapDelayID =
    zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal MultitapDelay");

namespace audiodelay {
namespace {

const zel::utility::Guid kAudioDelayGuid(0x0288E9A0, 0xD2BA, 0x418B, 0x93, 0x9C, 0x78, 0x1A, 0x60, 0x1A, 0x5B, 0xA8);
const zel::utility::Guid kMultitapDelayGuid(0xB419E8E9, 0xC5DE, 0x49E7, 0xB7, 0x92, 0x91, 0x24, 0xDF, 0xAD, 0x21, 0x78);

const WString& DelayTitle()
{
    static const WString title = Localize("$$$/zelaudiofilters/DelayTitle=Delay");
    return title;
}

const WString& MultitapTitle()
{
    static const WString title = Localize("$$$/zelaudiofilters/MultitapDelayTitle=Multitap Delay");
    return title;
}

const OrvaneAudioFilterPresets kDelayPresets = {{{0.5f, 0.5f, 0.5f}, kOrvaneDefaultPresetKey}};
// Tap delays are half the seconds they stand for: 0.25, 0.4, 0.6 and 0.75 mean 0.5, 0.8, 1.2 and
// 1.5 s, the same as the constructor's defaults. The last value is the mix.
const OrvaneAudioFilterPresets kMultitapPresets = {
    {{0.25f, 0.0f, 0.5f, 0.4f, 0.0f, 0.5f, 0.6f, 0.0f, 0.5f, 0.75f, 0.0f, 0.5f, 0.5f}, kOrvaneDefaultPresetKey}};

[[maybe_unused]] const bool sDelayLegacyIDs =
    AddLegacyIDs(kAudioDelayID, {L"Internal Delay Mono", L"Internal Delay Stereo", L"Internal Delay 16 Channel",
                                 L"Internal Delay 5.1"});
[[maybe_unused]] const bool sMultitapLegacyIDs =
    AddLegacyIDs(kMultitapDelayID, {L"Internal Multitap Delay Mono", L"Internal Multitap Delay Stereo",
                                    L"Internal Multitap Delay 16 Channel", L"Internal Multitap Delay 5.1"});

std::shared_ptr<AudioFilterDescriptor> CreateDelayDescriptor(const WString& id, const zel::utility::Guid& guid,
                                                             const WString& title, bool secondFlag)
{
    return MakeOrvaneDescriptor(title, id, guid, {.secondFlag = secondFlag});
}

// Offsets against denormals, indexed by (frames - 1 - n) mod 8.
constexpr float kOffsets[8] = {1e-25f, -1e-25f, 1e-25f, -1e-25f, -1e-25f, 1e-25f, 1e-25f, -1e-25f};

// Position p moved back by frames on a line of length L.
std::uint32_t Behind(std::uint32_t p, std::uint32_t frames, std::uint32_t length)
{
    // Needs p below length and frames no greater than length. The wrap adds length before
    // subtracting because the type is unsigned: with length 10, p = 3 and 5 frames, 3 + 10 - 5 =
    // 8.
    return p >= frames ? p - frames : p + length - frames;
}

std::uint32_t Advance(std::uint32_t p, std::size_t frames, std::uint32_t length)
{
    // Reducing frames first lets a block longer than the line land correctly: from 7 on a line of
    // 10, 25 frames give (7 + 5) % 10 = 2. The length must not be 0.
    return static_cast<std::uint32_t>((p + frames % length) % length);
}

ParameterInfoPtr Percent(const char* key, int index)
{
    return std::make_shared<LinearParameterInfo>(Localize(key), Localize("$$$/zelaudiofilters/filters/orvane/Percent=%"),
                                                 100.0f, 0.0f, index, 0.0f, 100.0f, 1.0f, 0);
}

ParameterInfoPtr Seconds(const char* key, const char* unitKey, int index)
{
    return std::make_shared<LinearParameterInfo>(Localize(key), Localize(unitKey), 2.0f, 0.0f, index, 0.0f, 2.0f, 0.01f, 5);
}

}  // namespace

std::uint32_t DelayLineLength(float sampleRate)
{
    // The negated test also catches NaN; a length of 1 keeps the modulo in Advance defined.
    if (!(sampleRate > 0.0f)) return 1;
    // The cap bounds the memory asked for and keeps the cast below in range even for an infinite
    // rate.
    const double rate = std::fmin(static_cast<double>(sampleRate), 1e6);
    // The extra frame lets a full 2 s delay fit: at 48000 Hz the line has 96001 frames, and the
    // positions can be at most 96000 apart.
    return static_cast<std::uint32_t>(2.0 * rate) + 1;
}

std::uint32_t DelayFrames(float seconds, float sampleRate, std::uint32_t length)
{
    const double frames = static_cast<double>(seconds) * static_cast<double>(sampleRate);
    if (!(frames >= 0.0)) return 0;  // negative or NaN
    const double last = length > 0 ? static_cast<double>(length - 1) : 0.0;
    // Fractions of a frame are dropped, and the result stops at length - 1, since a distance of a
    // whole line would put the read position back on the write position. Example: 0.5 s at 44100
    // Hz is 22050 frames.
    return static_cast<std::uint32_t>(std::fmin(frames, last));
}

// ---- AudioDelay

AudioDelay::AudioDelay()
    : OrvaneAudioFilterBase(kAudioDelayID, DelayTitle(), 32, kDelayPresets),
      channelCount_(static_cast<std::size_t>(GetNumberOfOutputChannels()))
{
    line_.Init(channelCount_, DelayLineLength(GetSampleRate()));
    Reset();
}

AudioDelay::~AudioDelay() = default;

void AudioDelay::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    infos.push_back(Seconds("$$$/zelaudiofilters/filters/orvane/Delay=Delay", "$$$/zelaudiofilters/filters/orvane/Seconds=seconds", 0));
    infos.push_back(Percent("$$$/zelaudiofilters/filters/orvane/Feedback=Feedback", 1));
    infos.push_back(Percent("$$$/zelaudiofilters/filters/orvane/Mix=Mix", 2));
    infos_.swap(infos);
}

void AudioDelay::Reset()
{
    SetupParameterInfos();
    const auto length = static_cast<std::uint32_t>(line_.GetNumFrames());
    // With the read position at 0, the write position itself is the delay: 1 s at 48000 Hz puts it
    // at 48000.
    write_ = DelayFrames(Load(delay_), GetSampleRate(), length);
    read_ = 0;
    line_.Zero();
}

void AudioDelay::Update()
{
    // Each atomic is loaded once, so dry is derived from the same mix as wet, and the cached delay
    // matches the read position even if SetParameter writes in between.
    const float mix = Load(mix_);
    wet_ = mix;
    dry_ = 1.0f - mix;
    appliedFeedback_ = Load(feedback_);
    const float delay = Load(delay_);
    const auto length = static_cast<std::uint32_t>(line_.GetNumFrames());
    // Only the read position moves; the line keeps its content, so a changed delay jumps at once
    // to another point of the recorded past. If only mix or feedback changed, the result is the
    // position it already had.
    read_ = Behind(write_, DelayFrames(delay, GetSampleRate(), length), length);
    cachedDelay_ = delay;
}

void AudioDelay::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    line_.Init(line_.GetNumChannels(), DelayLineLength(rate));
    Reset();
}

void AudioDelay::Suspend()
{
    // Clearing at suspend leaves no old echoes to be heard after a resume, so Resume has no state
    // to prepare.
    Reset();
    AudioFilter::Suspend();
}

void AudioDelay::Resume()
{
    AudioFilter::Resume();
}

int AudioDelay::GetParameterCount()
{
    return 3;
}

void AudioDelay::SetParameter(int index, float value)
{
    // A NaN would differ from itself in the comparison at the start of Process and force Update in
    // each block; an infinity in the feedback or the mix would reach the samples.
    if (!std::isfinite(value)) return;
    // Kept in seconds: a normalised 0.75 becomes 1.5 s, and GetParameter halves it again. Values
    // outside 0 to 1 are not clipped here; DelayFrames limits the distance.
    if (index == 0) delay_.store(2.0f * value, std::memory_order_relaxed);
    if (index == 1) feedback_.store(value, std::memory_order_relaxed);
    if (index == 2) mix_.store(value, std::memory_order_relaxed);
}

float AudioDelay::GetParameter(int index)
{
    if (index == 0) return Load(delay_) / 2.0f;
    if (index == 1) return Load(feedback_);
    if (index == 2) return Load(mix_);
    return 0.0f;
}

ParameterInfoPtr AudioDelay::GetParameterInfo(int index)
{
    return IsIndexBelow(index, infos_.size()) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString AudioDelay::GetParameterString(int index)
{
    return FormatParameterValue(GetParameterInfo(index), GetParameter(index));
}

bool AudioDelay::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    SendPresetChanged();
    return result;
}

void AudioDelay::OnNumberOfChannelsChanged(std::size_t count)
{
    OrvaneAudioFilterBase::OnNumberOfChannelsChanged(count);
    channelCount_ = count;
    line_.Init(count, DelayLineLength(GetSampleRate()));
    Reset();
}

void AudioDelay::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    // A write that arrives after Update has loaded its values still differs from the applied ones
    // and is found at the next block.
    if (cachedDelay_ != Load(delay_) || appliedFeedback_ != Load(feedback_) || wet_ != Load(mix_)) Update();
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const auto length = static_cast<std::uint32_t>(line_.GetNumFrames());
    const std::size_t channels = ChannelsToProcess(std::min(channelCount_, line_.GetNumChannels()));
    const float fb = appliedFeedback_, wet = wet_, dry = dry_;
    for (std::size_t c = 0; c < channels; ++c) {
        float* B = line_.GetChannel(c);
        // Each channel starts from the same positions, so the loop works on copies and the members
        // move once, after the last channel.
        std::uint32_t w = write_, r = read_;
        const float* x = in[c];
        float* y = out[c];
        for (std::size_t i = 0; i < n; ++i) {
            const float xi = x[i];
            // The offset index counts back from the end of the block. Four offsets are positive
            // and four negative, so eight in a row cancel, while 1e-25 lies far above the float
            // denormal range and keeps a fading echo from sinking into it.
            B[w] = B[r] * fb + xi + kOffsets[(n - 1 - i) & 7u];
            // This read has to follow the write: with a delay of 0 both positions are equal, and
            // the wet signal is then the value just stored.
            y[i] = B[r] * wet + dry * xi;
            if (++w == length) w = 0;
            if (++r == length) r = 0;
        }
        // A NaN or an infinity written into the line would return with every repeat for good:
        // the line forgets it (it becomes silence). Every such value read or written this
        // block shows in the output.
        if (!accelerate::AllFinite(n, y)) accelerate::ZeroNonFinite(length, B);
    }
    write_ = Advance(write_, n, length);
    read_ = Advance(read_, n, length);
    ZeroOutputsFrom(out, channels, frames);
}

// ---- AudioMultitapDelay

AudioMultitapDelay::AudioMultitapDelay()
    : OrvaneAudioFilterBase(kMultitapDelayID, MultitapTitle(), 32, kMultitapPresets),
      channelCount_(static_cast<std::size_t>(GetNumberOfOutputChannels()))
{
    const float delays[kTapCount] = {0.5f, 0.8f, 1.2f, 1.5f};
    for (std::size_t t = 0; t < kTapCount; ++t) {
        delays_[t].store(delays[t], std::memory_order_relaxed);
        feedbacks_[t].store(0.0f, std::memory_order_relaxed);
        levels_[t].store(0.5f, std::memory_order_relaxed);
    }
    line_.Init(channelCount_, DelayLineLength(GetSampleRate()));
    Reset();
}

AudioMultitapDelay::~AudioMultitapDelay() = default;

void AudioMultitapDelay::SetupParameterInfos()
{
    static constexpr const char* kDelayKeys[kTapCount] = {
        "$$$/zelaudiofilters/filters/orvane/DelayTime1=Delay 1", "$$$/zelaudiofilters/filters/orvane/DelayTime2=Delay 2",
        "$$$/zelaudiofilters/filters/orvane/DelayTime3=Delay 3", "$$$/zelaudiofilters/filters/orvane/DelayTime4=Delay 4"};
    static constexpr const char* kFeedbackKeys[kTapCount] = {
        "$$$/zelaudiofilters/filters/orvane/Feedback1=Feedback 1", "$$$/zelaudiofilters/filters/orvane/Feedback2=Feedback 2",
        "$$$/zelaudiofilters/filters/orvane/Feedback3=Feedback 3", "$$$/zelaudiofilters/filters/orvane/Feedback4=Feedback 4"};
    static constexpr const char* kLevelKeys[kTapCount] = {
        "$$$/zelaudiofilters/filters/orvane/Volume1=Level 1", "$$$/zelaudiofilters/filters/orvane/Volume2=Level 2",
        "$$$/zelaudiofilters/filters/orvane/Volume3=Level 3", "$$$/zelaudiofilters/filters/orvane/Volume4=Level 4"};
    zel::Vector<ParameterInfoPtr> infos;
    for (std::size_t t = 0; t < kTapCount; ++t) {
        // Infos are looked up by position, so the push order must give each tap's delay, feedback
        // and level the indices base, base + 1 and base + 2, with the mix last at 12.
        const int base = static_cast<int>(3 * t);
        infos.push_back(Seconds(kDelayKeys[t], "$$$/zelaudiofilters/filters/orvane/DelayTimeLabel=seconds", base));
        infos.push_back(Percent(kFeedbackKeys[t], base + 1));
        infos.push_back(std::make_shared<ExponentialParameterInfo>(
            Localize(kLevelKeys[t]), Localize("$$$/zelaudiofilters/filters/orvane/VolumeLabel=db"), 10.0f, 1.0f, 20.0f,
            base + 2, -999.0f, 0.0f, 0.1f, 2));
    }
    infos.push_back(Percent("$$$/zelaudiofilters/filters/orvane/Mix=Mix", 12));
    infos_.swap(infos);
}

void AudioMultitapDelay::Reset()
{
    SetupParameterInfos();
    const auto length = static_cast<std::uint32_t>(line_.GetNumFrames());
    // The write position starts at 0 here, so each tap sits its delay before the end of the line:
    // 0.5 s at 48000 Hz gives 96001 - 24000 = 72001. The modulo turns a delay of 0, which would
    // give length itself, into index 0.
    for (std::size_t t = 0; t < kTapCount; ++t)
        reads_[t] = (length - DelayFrames(Load(delays_[t]), GetSampleRate(), length)) % length;
    write_ = 0;
    line_.Zero();
}

void AudioMultitapDelay::Update()
{
    const float mix = Load(mix_);
    appliedWet_ = mix;
    dry_ = 1.0f - mix;
    const auto length = static_cast<std::uint32_t>(line_.GetNumFrames());
    for (std::size_t t = 0; t < kTapCount; ++t) {
        appliedFeedbacks_[t] = Load(feedbacks_[t]);
        appliedLevels_[t] = Load(levels_[t]);
        const float delay = Load(delays_[t]);
        cachedDelays_[t] = delay;
        reads_[t] = Behind(write_, DelayFrames(delay, GetSampleRate(), length), length);
    }
}

void AudioMultitapDelay::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    line_.Init(line_.GetNumChannels(), DelayLineLength(rate));
    Reset();
}

void AudioMultitapDelay::Suspend()
{
    Reset();
    AudioFilter::Suspend();
}

void AudioMultitapDelay::Resume()
{
    AudioFilter::Resume();
}

int AudioMultitapDelay::GetParameterCount()
{
    return 13;
}

void AudioMultitapDelay::SetParameter(int index, float value)
{
    if (!IsIndexBelow(index, 13) || !std::isfinite(value)) return;
    if (index == 12) {
        mix_.store(value, std::memory_order_relaxed);
        return;
    }
    // Three parameters per tap: index 7 gives tap 7 / 3 = 2, counted from 0, and 7 % 3 = 1, its
    // feedback.
    const auto t = static_cast<std::size_t>(index / 3);
    switch (index % 3) {
    case 0: delays_[t].store(2.0f * value, std::memory_order_relaxed); break;
    case 1: feedbacks_[t].store(value, std::memory_order_relaxed); break;
    default: levels_[t].store(value, std::memory_order_relaxed); break;
    }
}

float AudioMultitapDelay::GetParameter(int index)
{
    if (!IsIndexBelow(index, 13)) return 0.0f;
    if (index == 12) return Load(mix_);
    const auto t = static_cast<std::size_t>(index / 3);
    switch (index % 3) {
    case 0: return Load(delays_[t]) / 2.0f;
    case 1: return Load(feedbacks_[t]);
    default: return Load(levels_[t]);
    }
}

ParameterInfoPtr AudioMultitapDelay::GetParameterInfo(int index)
{
    return IsIndexBelow(index, infos_.size()) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString AudioMultitapDelay::GetParameterString(int index)
{
    return FormatParameterValue(GetParameterInfo(index), GetParameter(index));
}

bool AudioMultitapDelay::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    SendPresetChanged();
    return result;
}

void AudioMultitapDelay::OnNumberOfChannelsChanged(std::size_t count)
{
    OrvaneAudioFilterBase::OnNumberOfChannelsChanged(count);
    channelCount_ = count;
    line_.Init(count, DelayLineLength(GetSampleRate()));
    Reset();
}

void AudioMultitapDelay::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    bool changed = appliedWet_ != Load(mix_);
    for (std::size_t t = 0; t < kTapCount; ++t)
        changed = changed || cachedDelays_[t] != Load(delays_[t]) || appliedFeedbacks_[t] != Load(feedbacks_[t]) ||
                  appliedLevels_[t] != Load(levels_[t]);
    if (changed) Update();
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const auto length = static_cast<std::uint32_t>(line_.GetNumFrames());
    const std::size_t channels = ChannelsToProcess(std::min(channelCount_, line_.GetNumChannels()));
    const auto& fb = appliedFeedbacks_;
    const auto& lvl = appliedLevels_;
    const float wet = appliedWet_, dry = dry_;
    for (std::size_t c = 0; c < channels; ++c) {
        float* B = line_.GetChannel(c);
        std::uint32_t w = write_, r1 = reads_[0], r2 = reads_[1], r3 = reads_[2], r4 = reads_[3];
        const float* x = in[c];
        float* y = out[c];
        for (std::size_t i = 0; i < n; ++i) {
            const float xi = x[i];
            // The taps feed back into the one line they all read, so a repeat written for one tap
            // is later picked up by the other three as well.
            B[w] = ((((B[r1] * fb[0] + xi) + B[r2] * fb[1]) + B[r3] * fb[2]) + B[r4] * fb[3]) + kOffsets[(n - 1 - i) & 7u];
            // The level scales only what is heard; the feedback above uses the raw tap, so a tap
            // at level 0 can still feed the line.
            const float s = ((B[r1] * lvl[0] + B[r2] * lvl[1]) + B[r3] * lvl[2]) + B[r4] * lvl[3];
            y[i] = s * wet + xi * dry;
            if (++w == length) w = 0;
            if (++r1 == length) r1 = 0;
            if (++r2 == length) r2 = 0;
            if (++r3 == length) r3 = 0;
            if (++r4 == length) r4 = 0;
        }
        // The same rescue as in AudioDelay::Process. A tap at level 0 does not hide an infinity,
        // because infinity times 0 is NaN and reaches the output.
        if (!accelerate::AllFinite(n, y)) accelerate::ZeroNonFinite(length, B);
    }
    write_ = Advance(write_, n, length);
    for (auto& r : reads_) r = Advance(r, n, length);
    ZeroOutputsFrom(out, channels, frames);
}

namespace {
// Both registrars share one descriptor function, and the lambdas bind it to each effect's own ID,
// GUID and title. They capture nothing, since those names have static storage.
const AudioFilterRegistrar sAudioDelayRegistrar(
    [] { return CreateDelayDescriptor(kAudioDelayID, kAudioDelayGuid, DelayTitle(), true); }, CreateEffect<AudioDelay>);
const AudioFilterRegistrar sMultitapDelayRegistrar(
    [] { return CreateDelayDescriptor(kMultitapDelayID, kMultitapDelayGuid, MultitapTitle(), false); },
    CreateEffect<AudioMultitapDelay>);
}  // namespace

}  // namespace audiodelay
}  // namespace zelaudiofilters
