/*
 * Multiplies each processed channel by -1 and registers the effect at start-up. The channel count,
 * taken at construction and replaced on every channel change, is the only state the class adds, so
 * blocks do not depend on each other.
 */
#include "zelaudiofilters/channel/AudioInvert.h"

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudioInvertID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Invert");

namespace {

const zel::utility::Guid kAudioInvertGuid(0x51B07FB4, 0x00E2, 0x47A9, 0x8A, 0xD2, 0x94, 0x85, 0x87, 0xDD, 0xD4, 0xDB);

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/InvertTitle=Invert");
    return title;
}

[[maybe_unused]] const bool sLegacyIDs =
    AddLegacyIDs(kAudioInvertID, {L"Internal Invert Mono", L"Internal Invert Stereo", L"Internal Invert 16 Channel",
                                  L"Internal Invert 5.1"});

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioInvertID, kAudioInvertGuid, {});
}

// The argument is ignored: every instance made here carries kAudioInvertID, whichever ID was asked
// for.
std::shared_ptr<AudioFilter> CreateFilter(const WString&)
{
    return std::make_shared<AudioInvert>(kAudioInvertID);
}

}  // namespace

AudioInvert::AudioInvert(const WString& id)
    : OrvaneAudioFilterBase(id, Title(), 32, {}), channelCount_(static_cast<std::size_t>(GetNumberOfOutputChannels()))
{
}

AudioInvert::~AudioInvert() = default;

void AudioInvert::OnNumberOfChannelsChanged(std::size_t count)
{
    channelCount_ = count;
}

void AudioInvert::Suspend()
{
    AudioFilter::Suspend();
}

void AudioInvert::Resume()
{
    AudioFilter::Resume();
}

// A sample of 0.25 becomes -0.25, and a second pass restores it exactly. The frame count is tested
// first because a negative one would turn into a huge size_t in the cast.
void AudioInvert::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    if (frames <= 0) return;
    const std::size_t channels = ChannelsToProcess(channelCount_);
    for (std::size_t c = 0; c < channels; ++c) accelerate::MulConstant(static_cast<std::size_t>(frames), in[c], out[c], -1.0f);
    ZeroOutputsFrom(out, channels, frames);
}

namespace {
const AudioFilterRegistrar sAudioInvertRegistrar(CreateDescriptor, CreateFilter);
}  // namespace

}  // namespace zelaudiofilters
