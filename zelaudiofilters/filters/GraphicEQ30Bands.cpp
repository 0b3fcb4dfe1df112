/*
 * Supplies the data for a thirty-band equaliser and leaves its behaviour to GraphicEQBase. At load
 * the preset table is copied into a constant vector, the ID string is made, and the registrar is
 * constructed last. When an instance is created, the base constructor builds the equaliser with
 * thirty bands and the shared controls, and the constructor here then completes the parameter
 * list. A preset row covers parameters 0 to 33; parameter 34 reports whether the effect is
 * processing and has no column in the table.
 */
#include "zelaudiofilters/filters/GraphicEQ30Bands.h"

#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters {
namespace {

// Differs from the guid that the string ID is made from. MakeDescriptor receives both, so they are
// two separate identities of the same effect and must not be swapped or merged.
const zel::utility::Guid kGraphicEQ30BandsGuid(0x62E8D97E, 0x05B3, 0x4B2A, 0x88, 0x7E, 0x7F, 0x6B, 0xDA, 0x07, 0xB5, 0x9D);
// Stays a raw key here. The constructor localizes it when an instance is created, while the
// descriptor is given the key itself.
constexpr const char* kTitleKey = "$$$/zelaudiofilters/GraphicEQ30Title=Graphic Equalizer (30 Bands)";
// This is the largest band count the preset code can carry: 4 + 30 = 34 values, exactly the upper
// limit to which BuildPresetList clamps. With 31 bands the last band's value would be cut from
// every preset without an error.
constexpr int kBands = 30;

// Accuracy, Gain, Range, Reset, then the bands (normalized).
const GraphicEQPresetRow kPresetTable[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/Bass=Bass - Increased Clarity", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.471429f, 0.475714f, 0.486429f, 0.497857f, 0.504286f, 0.504286f, 0.501429f, 0.497857f, 0.491429f, 0.489286f, 0.51f, 0.520714f, 0.505f, 0.501429f, 0.505714f, 0.503571f, 0.5f, 0.485714f, 0.496429f, 0.496429f, 0.497143f, 0.498571f, 0.5f, 0.5f, 0.498571f, 0.497143f, 0.497143f, 0.497857f, 0.499286f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/BkgVocal=Bkg. Vocal - Separate from Lead Vocal", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.498571f, 0.497857f, 0.497143f, 0.497143f, 0.478571f, 0.457143f, 0.478571f, 0.5f, 0.5f, 0.499286f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/ClassicV=Classic V", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.521429f, 0.517857f, 0.509286f, 0.501429f, 0.497143f, 0.496429f, 0.498571f, 0.501429f, 0.502857f, 0.502143f, 0.497857f, 0.488571f, 0.475714f, 0.459286f, 0.441429f, 0.427143f, 0.422143f, 0.43f, 0.447143f, 0.467857f, 0.483571f, 0.493571f, 0.499286f, 0.5f, 0.498571f, 0.497857f, 0.501429f, 0.509286f, 0.517857f, 0.521429f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/DestinationHomeTheater=Destination - Home Theater", {0.120997f, 0.476563f, 0.291139f, 0.0f, 0.532143f, 0.542857f, 0.553571f, 0.553571f, 0.535714f, 0.521429f, 0.510714f, 0.503571f, 0.5f, 0.496429f, 0.489286f, 0.478571f, 0.464286f, 0.478571f, 0.489286f, 0.5f, 0.510714f, 0.521429f, 0.521429f, 0.521429f, 0.510714f, 0.5f, 0.5f, 0.521429f, 0.542857f, 0.553571f, 0.553571f, 0.542857f, 0.521429f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/Drums=Drums", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.499286f, 0.502143f, 0.502857f, 0.485714f, 0.48f, 0.5f, 0.504286f, 0.498571f, 0.499286f, 0.5f, 0.498571f, 0.497857f, 0.496429f, 0.497143f, 0.499286f, 0.5f, 0.5f, 0.501429f, 0.497857f, 0.499286f, 0.517857f, 0.515f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/GenericAttackBooster=Generic Attack Booster", {0.120997f, 0.5f, 0.392405f, 0.108093f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.499286f, 0.499286f, 0.499286f, 0.501429f, 0.504286f, 0.509286f, 0.514286f, 0.52f, 0.522143f, 0.519286f, 0.512857f, 0.504286f, 0.498571f, 0.497857f, 0.499286f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/GenericMudRemoval=Generic Mud Removal", {0.120997f, 0.5f, 0.392405f, 0.108093f, 0.5f, 0.5f, 0.5f, 0.5f, 0.499286f, 0.497857f, 0.495f, 0.489286f, 0.482857f, 0.478571f, 0.48f, 0.485714f, 0.494286f, 0.5f, 0.502857f, 0.502143f, 0.5f, 0.499286f, 0.499286f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/GentleHiBoost=Gentle Hi Boost", {0.120997f, 0.492188f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.503571f, 0.510714f, 0.521429f, 0.535714f, 0.535714f, 0.521429f, 0.510714f, 0.503571f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/GentleHiCut=Gentle Hi Cut", {0.120997f, 0.492188f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.496429f, 0.489286f, 0.478571f, 0.464286f, 0.464286f, 0.478571f, 0.489286f, 0.496429f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/GentleLowBoost=Gentle Low Boost", {0.120997f, 0.492188f, 0.291139f, 0.0f, 0.5f, 0.503571f, 0.510714f, 0.521429f, 0.535714f, 0.521429f, 0.510714f, 0.503571f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/GentleLowCut=Gentle Low Cut", {0.120997f, 0.492188f, 0.291139f, 0.0f, 0.5f, 0.496429f, 0.489286f, 0.478571f, 0.464286f, 0.478571f, 0.489286f, 0.496429f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/GentleMidBoost=Gentle Mid Boost", {0.120997f, 0.492188f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.503571f, 0.510714f, 0.521429f, 0.535714f, 0.535714f, 0.521429f, 0.510714f, 0.503571f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/GentleMidCut=Gentle Mid Cut", {0.120997f, 0.492188f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.496429f, 0.489286f, 0.478571f, 0.464286f, 0.464286f, 0.478571f, 0.489286f, 0.496429f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/Guitar=Guitar - Increases Attack", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.489286f, 0.471429f, 0.485714f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.498571f, 0.497857f, 0.497143f, 0.514286f, 0.5f, 0.499286f, 0.5f, 0.5f, 0.5f, 0.499286f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/Keyboards=Keyboards - Bright and Clear", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.498571f, 0.497857f, 0.497143f, 0.497143f, 0.514286f, 0.535714f, 0.517857f, 0.5f, 0.5f, 0.499286f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/Kick=Kick - Less Boxy, more Attack", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.482143f, 0.457143f, 0.482143f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.514286f, 0.535714f, 0.514286f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/LeadVocal=Lead Vocal - Presence and Clarity", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.478571f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.498571f, 0.497857f, 0.497143f, 0.497143f, 0.5f, 0.514286f, 0.5f, 0.5f, 0.528571f, 0.499286f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/NotchEvery23Octave=Notch Every 2/3 Octave", {0.120997f, 0.359375f, 0.291139f, 0.0f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/RIAADeEmphasis=RIAA De-Emphasis", {0.976534f, 0.5f, 0.392405f, -3.43265e-26f, 0.630714f, 0.625714f, 0.619286f, 0.611429f, 0.601429f, 0.591429f, 0.580714f, 0.568571f, 0.557143f, 0.546429f, 0.535714f, 0.526429f, 0.518571f, 0.511429f, 0.505f, 0.5f, 0.495f, 0.488571f, 0.481429f, 0.473571f, 0.463571f, 0.452857f, 0.441429f, 0.428571f, 0.415f, 0.401429f, 0.387857f, 0.373571f, 0.359286f, 0.357143f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/Snare=Snare - Increase Snap", {0.120997f, 0.5f, 0.392405f, -2.71093e+38f, 0.5f, 0.499286f, 0.498571f, 0.499286f, 0.503571f, 0.509286f, 0.513571f, 0.513571f, 0.509286f, 0.502857f, 0.499286f, 0.497857f, 0.498571f, 0.5f, 0.500714f, 0.5f, 0.5f, 0.499286f, 0.498571f, 0.497143f, 0.495714f, 0.495f, 0.496429f, 0.510714f, 0.514286f, 0.5f, 0.5f, 0.5f, 0.506429f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE30Presets/TakeTheGongOut=Take the \"gong\" out of the cymbals", {0.120997f, 0.5f, 0.392405f, -2.71093e+38f, 0.442857f, 0.453571f, 0.476429f, 0.497143f, 0.502857f, 0.496429f, 0.483571f, 0.473571f, 0.467857f, 0.468571f, 0.473571f, 0.483571f, 0.493571f, 0.500714f, 0.503571f, 0.502143f, 0.5f, 0.497857f, 0.496429f, 0.496429f, 0.497143f, 0.498571f, 0.5f, 0.500714f, 0.5f, 0.5f, 0.499286f, 0.5f, 0.5f, 0.5f}},
};

// Turns the fixed table into the form the base class reads, with one vector of floats per preset.
// In "Gentle Low Boost" the fifth band holds the peak of 0.535714; it is value 8 of the row and
// lands on parameter 8. "Gentle Low Cut" mirrors it around 0.5 with 0.464286 in the same place.
std::vector<GraphicEQPreset> MakePresets()
{
    std::vector<GraphicEQPreset> list;
    // The row count is taken from the table itself, so a new preset needs only a new row. Its 22
    // rows give preset indices 0 to 21.
    BuildPresetList(list, kPresetTable, static_cast<int>(std::size(kPresetTable)), 4 + kBands);
    return list;
}

}  // namespace

// Not a compile-time constant: the text is produced by a call during static initialization. Code
// that runs before that, such as a static initializer in another source file, may find an empty
// string.
const WString kGraphicEQ30BandsID = zel::utility::Guid(0xC6BA8ED5, 0xE0D5, 0x4ED9, 0xA2, 0x09, 0x08, 0xAD, 0xEC, 0x9B, 0x18, 0xA9).AsString();
// The one copy of the presets for this effect. Its address goes to every instance, so it must stay
// unchanged while instances exist, because the base reads names and values straight from it.
const std::vector<GraphicEQPreset> kGraphicEQ30BandsPresets = MakePresets();

// The band count appears twice on purpose: kBands sizes the equaliser, and 4 + kBands = 34 names
// the status parameter. The two must agree, because AddBandParameterInfos appends the status info
// right after the last band and lookups go by position in the list.
GraphicEQ30Bands::GraphicEQ30Bands()
    : GraphicEQBase(kBands, kGraphicEQ30BandsID, Localize(kTitleKey), 32, 4 + kBands, &kGraphicEQ30BandsPresets)
{
    // Call this exactly once. It appends infos for "EQ Band 1" at index 4 up to "EQ Band 30" at
    // index 33, then the status at index 34. A second call would append the same indices again,
    // and list position and parameter index would no longer match.
    AddBandParameterInfos("GraphicEQ30", "EQBand", "GraphicEQ30");
}

// The live equaliser is released by the base destructor, so nothing is left to free here.
GraphicEQ30Bands::~GraphicEQ30Bands() = default;

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 32};
    // Uses the same ID that the constructor passes to the base, so an instance and its descriptor
    // can be matched by ID.
    return MakeDescriptor(d, kGraphicEQ30BandsID, kGraphicEQ30BandsGuid);
}

// Nothing refers to this object by name; it exists for the effect of its constructor. Keep it
// below the ID, whose initialization would otherwise come later than the registration that hands
// out CreateDescriptor.
const AudioFilterRegistrar sGraphicEQ30BandsRegistrar(CreateDescriptor, CreateEffect<GraphicEQ30Bands>);

}  // namespace
}  // namespace zelaudiofilters
