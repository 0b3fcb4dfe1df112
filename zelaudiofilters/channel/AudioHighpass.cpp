/*
 * Sets up a high pass by handing OrvanePassFilter an ID, a title, the high-pass kind and one
 * preset row, and registers it at start-up. The class adds no processing of its own.
 */
#include "zelaudiofilters/channel/AudioHighpass.h"

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudioHighPassID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Highpass");

namespace audiohighpass {
namespace {

const zel::utility::Guid kAudioHighpassGuid(0x2DFA03FF, 0x2571, 0x4543, 0xB9, 0xEB, 0x39, 0x13, 0x90, 0x1B, 0x42, 0x83);

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/HighPassTitle=Highpass");
    return title;
}

const OrvaneAudioFilterPresets kFactoryPresets = {{{0.25f}, kOrvaneDefaultPresetKey}};

// Kept for the call in its initialiser, which needs kAudioHighPassID to be built above it.
[[maybe_unused]] const bool sLegacyIDs = AddLegacyVariants(kAudioHighPassID, kAudioHighPassID);

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioHighPassID, kAudioHighpassGuid, {});
}

}  // namespace

AudioHighpass::AudioHighpass() : OrvanePassFilter(kAudioHighPassID, Title(), Kind::kHighPass, kFactoryPresets) {}

namespace {
// Stays below the ID, GUID and presets, since CreateDescriptor and the constructor read them.
const AudioFilterRegistrar sAudioHighpassRegistrar(CreateDescriptor, CreateEffect<AudioHighpass>);
}  // namespace

}  // namespace audiohighpass
}  // namespace zelaudiofilters
