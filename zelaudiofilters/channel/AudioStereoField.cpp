#include "zelaudiofilters/channel/AudioStereoField.h"

#include <algorithm>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudioSwapChannelID =
    zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Audio Swap Channels");
const zel::utility::ImmutableString kAudioFillLeftID =
    zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Audio Fill Left");
const zel::utility::ImmutableString kAudioFillRightID =
    zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Audio Fill Right");

namespace {

const zel::utility::Guid kAudioSwapChannelGuid(0x5DDD7073, 0x160E, 0x410C, 0x8F, 0x1C, 0x45, 0xED, 0xCF, 0xC6, 0xE7, 0x06);
const zel::utility::Guid kAudioFillLeftGuid(0x6DFA266C, 0x3659, 0x4A4D, 0x82, 0x86, 0x25, 0xCF, 0xC9, 0xDF, 0x9C, 0x03);
const zel::utility::Guid kAudioFillRightGuid(0xBB94A319, 0x6C2B, 0x4919, 0xA6, 0x58, 0xB3, 0x8D, 0x31, 0x16, 0x38, 0x47);

constexpr const char* kSwapTitleKey = "$$$/zelaudiofilters/SwapTitle=Swap Channels";
constexpr const char* kFillLeftTitleKey = "$$$/zelaudiofilters/FillLeftTitle=Fill Left with Right";
constexpr const char* kFillRightTitleKey = "$$$/zelaudiofilters/FillRightTitle=Fill Right with Left";

// The two fill mappings are crossed: a stored "Internal Fill Right" opens the effect that fills
// both channels from the right input.
[[maybe_unused]] const bool sSwapLegacyID = AddLegacyIDs(kAudioSwapChannelID, {L"Internal Swap Channels"});
[[maybe_unused]] const bool sFillLeftLegacyID = AddLegacyIDs(kAudioFillLeftID, {L"Internal Fill Right"});
[[maybe_unused]] const bool sFillRightLegacyID = AddLegacyIDs(kAudioFillRightID, {L"Internal Fill Left"});

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor(const WString& id, const zel::utility::Guid& guid, const char* titleKey)
{
    return MakeOrvaneDescriptor(Localize(titleKey), id, guid,
                                {.secondFlag = true, .mono = false, .stereo = true, .surround51 = false, .multi = false});
}

// The instance factory of one registration: its own ID, title key and mode.
struct StereoFieldFactory {
    const zel::utility::ImmutableString* id;
    const char* titleKey;
    StereoFieldMode mode;

    std::shared_ptr<AudioFilter> operator()(const WString&) const
    {
        return std::make_shared<AudioStereoField>(id->ToString(), Localize(titleKey), mode);
    }
};

constexpr std::size_t kChunk = 256;

}  // namespace

AudioStereoField::AudioStereoField(const WString& id, const WString& title, StereoFieldMode mode)
    : OrvaneAudioFilterBase(id, title, 2, {}), mode_(mode)
{
    ClearBusConfiguration();
    AddInputBus(AudioBusDescription::CreateStereo(L"Stereo In", AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription::CreateStereo(L"Stereo Out", AudioBusDescription::kMain));
}

AudioStereoField::~AudioStereoField() = default;

void AudioStereoField::RequestBusConfiguration(const BusList&, const BusList&) {}
void AudioStereoField::RequestIOConfiguration(const LayoutList&, const LayoutList&) {}

void AudioStereoField::ProcessSwap(float** in, float** out, int frames)
{
    // The left input is kept aside chunk by chunk, so that writing the left output (which may
    // be the right input's memory, or the left input's) never loses a sample still to be read.
    float kept[kChunk];
    const auto total = static_cast<std::size_t>(frames);
    for (std::size_t done = 0; done < total; done += kChunk) {
        const std::size_t n = std::min(kChunk, total - done);
        accelerate::Copy(n, in[0] + done, kept);
        accelerate::Copy(n, in[1] + done, out[0] + done);
        accelerate::Copy(n, kept, out[1] + done);
    }
}

// The first copy writes the left output, which is never read afterwards, and leaves the
// source untouched unless it is that very memory (a copy onto itself changes nothing).
void AudioStereoField::ProcessFillRight(float** in, float** out, int frames)
{
    const auto n = static_cast<std::size_t>(frames);
    accelerate::Copy(n, in[0], out[0]);
    accelerate::Copy(n, in[0], out[1]);
}

void AudioStereoField::ProcessFillLeft(float** in, float** out, int frames)
{
    const auto n = static_cast<std::size_t>(frames);
    accelerate::Copy(n, in[1], out[0]);
    accelerate::Copy(n, in[1], out[1]);
}

void AudioStereoField::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    if (frames <= 0) return;
    if (ChannelsToProcess(TargetChannelCount()) >= 2) {
        switch (mode_) {
        case kStereoFieldSwap: ProcessSwap(in, out, frames); break;
        case kStereoFieldFillLeft: ProcessFillLeft(in, out, frames); break;
        case kStereoFieldFillRight: ProcessFillRight(in, out, frames); break;
        }
    } else if (ChannelsToProcess(1) == 1) {
        accelerate::Copy(static_cast<std::size_t>(frames), in[0], out[0]);
    }
}

namespace {
const AudioFilterRegistrar sAudioSwapChannelRegistrar(
    [] { return CreateDescriptor(kAudioSwapChannelID, kAudioSwapChannelGuid, kSwapTitleKey); },
    StereoFieldFactory{&kAudioSwapChannelID, kSwapTitleKey, kStereoFieldSwap});
const AudioFilterRegistrar sAudioFillLeftRegistrar(
    [] { return CreateDescriptor(kAudioFillLeftID, kAudioFillLeftGuid, kFillLeftTitleKey); },
    StereoFieldFactory{&kAudioFillLeftID, kFillLeftTitleKey, kStereoFieldFillLeft});
const AudioFilterRegistrar sAudioFillRightRegistrar(
    [] { return CreateDescriptor(kAudioFillRightID, kAudioFillRightGuid, kFillRightTitleKey); },
    StereoFieldFactory{&kAudioFillRightID, kFillRightTitleKey, kStereoFieldFillRight});
}  // namespace

}  // namespace zelaudiofilters
