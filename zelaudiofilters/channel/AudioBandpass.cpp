/*
 * Supplies the identity, title, factory preset and registration of the band pass; the filtering
 * itself is inherited from OrvaneBandFilter, selected by Kind::kPass. The statics initialise from
 * top to bottom, so the ID and GUID exist before the legacy mapping and the registrar that rely on
 * them.
 */
#include "zelaudiofilters/channel/AudioBandpass.h"

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudioBandPassID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Bandpass");

namespace audiobandpass {
namespace {

const zel::utility::Guid kAudioBandpassGuid(0xB2E3DCBC, 0x6751, 0x47C4, 0x95, 0xB6, 0xAD, 0x26, 0xF8, 0x72, 0xA9, 0x14);

const WString& Title()
{
    // Localised on the first call and kept, so later calls return the same string.
    static const WString title = Localize("$$$/zelaudiofilters/BandpassTitle=Bandpass");
    return title;
}

const OrvaneAudioFilterPresets kFactoryPresets = {{{0.25f, 0.5f}, kOrvaneDefaultPresetKey}};

[[maybe_unused]] const bool sLegacyIDs = AddLegacyVariants(kAudioBandPassID, kAudioBandPassID);

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioBandPassID, kAudioBandpassGuid, {});
}

}  // namespace

AudioBandpass::AudioBandpass() : OrvaneBandFilter(kAudioBandPassID, Title(), Kind::kPass, kFactoryPresets) {}

namespace {
const AudioFilterRegistrar sAudioBandpassRegistrar(CreateDescriptor, CreateEffect<AudioBandpass>);
}  // namespace

}  // namespace audiobandpass
}  // namespace zelaudiofilters
