/*
 * Sets up a low pass by handing OrvanePassFilter an ID, a title, the low-pass kind and one preset
 * row, and registers it at start-up. The class adds no processing of its own.
 */
#include "zelaudiofilters/channel/AudioLowpass.h"

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudioLowPassID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Lowpass");

namespace audiolowpass {
namespace {

const zel::utility::Guid kAudioLowpassGuid(0xA9D21E8A, 0x7FE8, 0x4EFE, 0xA6, 0xA3, 0xB4, 0x9F, 0xE7, 0xB6, 0x32, 0xD5);

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/LowPassTitle=Lowpass");
    return title;
}

const OrvaneAudioFilterPresets kFactoryPresets = {{{0.25f}, kOrvaneDefaultPresetKey}};

// Kept for the call in its initialiser, which needs kAudioLowPassID to be built above it.
[[maybe_unused]] const bool sLegacyIDs = AddLegacyVariants(kAudioLowPassID, kAudioLowPassID);

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioLowPassID, kAudioLowpassGuid, {});
}

}  // namespace

AudioLowpass::AudioLowpass() : OrvanePassFilter(kAudioLowPassID, Title(), Kind::kLowPass, kFactoryPresets) {}

namespace {
// Stays below the ID, GUID and presets, since CreateDescriptor and the constructor read them.
const AudioFilterRegistrar sAudioLowpassRegistrar(CreateDescriptor, CreateEffect<AudioLowpass>);
}  // namespace

}  // namespace audiolowpass
}  // namespace zelaudiofilters
