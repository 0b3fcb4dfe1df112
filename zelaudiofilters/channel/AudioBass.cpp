/*
 * Configures OrvaneShelfFilter as a bass control through Kind::kBass and registers it with the
 * framework. The registrar is given two functions, one that builds the descriptor and one that
 * creates the effect, and both depend on the statics defined above it.
 */
#include "zelaudiofilters/channel/AudioBass.h"

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudioBassID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Bass");

namespace audiobass {
namespace {

const zel::utility::Guid kAudioBassGuid(0x936DDF77, 0x1126, 0x4220, 0x85, 0x2B, 0xE1, 0xB2, 0xEF, 0x56, 0xE0, 0x3E);

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/BassTitle=Bass");
    return title;
}

const OrvaneAudioFilterPresets kFactoryPresets = {{{0.5f}, kOrvaneDefaultPresetKey}};

[[maybe_unused]] const bool sLegacyIDs = AddLegacyVariants(kAudioBassID, kAudioBassID);

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    // The empty braces leave the descriptor flags at their defaults.
    return MakeOrvaneDescriptor(Title(), kAudioBassID, kAudioBassGuid, {});
}

}  // namespace

AudioBass::AudioBass() : OrvaneShelfFilter(kAudioBassID, Title(), Kind::kBass, kFactoryPresets) {}

namespace {
const AudioFilterRegistrar sAudioBassRegistrar(CreateDescriptor, CreateEffect<AudioBass>);
}  // namespace

}  // namespace audiobass
}  // namespace zelaudiofilters
