/*
 * Sets up the notch variant of OrvaneBandFilter: the constructor hands over ID, title, preset and
 * Kind::kReject, and the base does the signal work. The registrar pairs the descriptor function
 * with the factory for this class, and it stands last so that the ID, GUID and preset are already
 * initialised.
 */
#include "zelaudiofilters/channel/AudioBandreject.h"

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudioBandRejectID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Bandreject");

namespace audiobandreject {
namespace {

const zel::utility::Guid kAudioBandrejectGuid(0x9F6570E4, 0x8CB9, 0x4444, 0x88, 0xDD, 0xBA, 0x1C, 0xEF, 0xBB, 0xCF, 0x60);

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/BandrejectTitle=Simple Notch Filter");
    return title;
}

const OrvaneAudioFilterPresets kFactoryPresets = {{{0.25f, 0.5f}, kOrvaneDefaultPresetKey}};

// Nothing reads the flag; initialising it is what runs the call at load.
[[maybe_unused]] const bool sLegacyIDs = AddLegacyVariants(kAudioBandRejectID, kAudioBandRejectID);

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioBandRejectID, kAudioBandrejectGuid, {});
}

}  // namespace

AudioBandreject::AudioBandreject() : OrvaneBandFilter(kAudioBandRejectID, Title(), Kind::kReject, kFactoryPresets) {}

namespace {
const AudioFilterRegistrar sAudioBandrejectRegistrar(CreateDescriptor, CreateEffect<AudioBandreject>);
}  // namespace

}  // namespace audiobandreject
}  // namespace zelaudiofilters
