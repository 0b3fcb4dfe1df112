/*
 * Gives the treble effect its ID, title, single-value default preset and registration, and leaves
 * parameters and signal processing to OrvaneShelfFilter, which the constructor sets up with the
 * treble kind.
 */
#include "zelaudiofilters/channel/AudioTreble.h"

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudioTrebleID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Treble");

namespace audiotreble {
namespace {

const zel::utility::Guid kAudioTrebleGuid(0xB390C0BC, 0x3DFF, 0x453C, 0xA9, 0x1F, 0xC5, 0xBB, 0xCB, 0x84, 0xDF, 0x88);

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/TrebleTitle=Treble");
    return title;
}

const OrvaneAudioFilterPresets kFactoryPresets = {{{0.5f}, kOrvaneDefaultPresetKey}};

[[maybe_unused]] const bool sLegacyIDs = AddLegacyVariants(kAudioTrebleID, kAudioTrebleID);

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioTrebleID, kAudioTrebleGuid, {});
}

}  // namespace

AudioTreble::AudioTreble() : OrvaneShelfFilter(kAudioTrebleID, Title(), Kind::kTreble, kFactoryPresets) {}

namespace {
// Being a static object, it registers the effect at load time; it stands below the ID, GUID and
// presets so that they are initialised before it.
const AudioFilterRegistrar sAudioTrebleRegistrar(CreateDescriptor, CreateEffect<AudioTreble>);
}  // namespace

}  // namespace audiotreble
}  // namespace zelaudiofilters
