/*
 * Sets up the ten-band form of GraphicEQBase, which does the actual work. A table of normalized
 * preset rows is turned into a vector once at load. The constructor hands the base that vector,
 * the effect ID, the title and the band count, then adds the parameters that depend on the band
 * count. A registrar object at the end offers the effect through a descriptor function and a
 * creation function. Values and parameters share one numbering: 0 to 3 are the shared controls, 4
 * to 13 the bands, 14 the processing status.
 */
#include "zelaudiofilters/filters/GraphicEQ10Bands.h"

#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters {
namespace {

const zel::utility::Guid kGraphicEQ10BandsGuid(0xAFE1CF34, 0x0FAC, 0x492E, 0xBC, 0x0C, 0xB3, 0x66, 0xD8, 0xF7, 0x70, 0xE9);
constexpr const char* kTitleKey = "$$$/zelaudiofilters/GraphicEQ10Title=Graphic Equalizer (10 Bands)";
// Every size in this file follows from this: 4 + 10 = 14 values in a preset row, and 14 as the
// index of the status parameter that comes after them.
constexpr int kBands = 10;

// Accuracy, Gain, Range, Reset, then the bands (normalized).
const GraphicEQPresetRow kPresetTable[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/1965=1965", {0.0965534f, 0.460938f, 0.291139f, 0.0f, 0.457143f, 0.377143f, 0.457143f, 0.5f, 0.474286f, 0.565714f, 0.508571f, 0.565714f, 0.525714f, 0.462857f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/1965_2=1965 - Part 2", {0.0965534f, 0.460938f, 0.291139f, 0.0f, 0.371429f, 0.397143f, 0.5f, 0.5f, 0.474286f, 0.565714f, 0.508571f, 0.565714f, 0.525714f, 0.462857f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/LoFidelity=Lo-Fidelity", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.392143f, 0.432857f, 0.5f, 0.516429f, 0.485714f, 0.530714f, 0.530714f, 0.483571f, 0.467143f, 0.436429f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/MusicalPresence=Musical Presence", {0.194329f, 0.5f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.517857f, 0.535714f, 0.517857f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/NotchEveryTwoOctaves=Notch Every Two Octaves", {0.120997f, 0.359375f, 0.291139f, 0.0f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/QuickHiPassFilter=Quick Hi-Pass Filter", {0.120997f, 0.5f, 1.0f, 0.0f, 0.0715f, 0.0715f, 0.0715f, 0.0715f, 0.0715f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/QuickLowPassFilter=Quick Low-Pass Filter", {0.120997f, 0.5f, 1.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0715f, 0.0715f, 0.0715f, 0.0715f, 0.0715f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/RattleTheTrunk=Rattle The Trunk (Be Careful)", {0.120997f, 0.5f, 0.291139f, 0.0f, 0.6285f, 0.6285f, 0.564286f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/SimpleBassCut=Simple Bass Cut", {0.194329f, 0.5f, 0.291139f, 0.0f, 0.471429f, 0.478571f, 0.485714f, 0.485714f, 0.485714f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/SimpleBassLift=Simple Bass Lift", {0.194329f, 0.5f, 0.291139f, 0.0f, 0.542857f, 0.542857f, 0.521429f, 0.521429f, 0.521429f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/SimpleHighCut=Simple High Cut", {0.0965534f, 0.5f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.485714f, 0.485714f, 0.478571f, 0.478571f, 0.478571f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/SimpleHighLift=Simple High Lift", {0.0965534f, 0.5f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.507143f, 0.514286f, 0.514286f, 0.521429f, 0.528571f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/VocalPresenceBoost=Vocal Presence - Boost", {0.0965534f, 0.5f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.546429f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicQE10Presets/VocalPresenceCut=Vocal Presence - Cut", {0.0965534f, 0.5f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.453571f, 0.5f, 0.5f, 0.5f}},
};

std::vector<GraphicEQPreset> MakePresets()
{
    std::vector<GraphicEQPreset> list;
    // The value count must match the columns filled in the table. In "Musical Presence" the peak
    // of 0.535714 is value 10, so it reaches parameter 10, which is band 7 (10 - 3).
    BuildPresetList(list, kPresetTable, static_cast<int>(std::size(kPresetTable)), 4 + kBands);
    return list;
}

}  // namespace

const WString kGraphicEQ10BandsID = zel::utility::Guid(0x3792D46F, 0x5036, 0x4BE6, 0xAB, 0x5A, 0x17, 0x76, 0x22, 0x24, 0x6A, 0x5D).AsString();
// Runs after the table above it, since objects in one source file are initialized in order of
// definition. Static initializers in other source files cannot count on it being filled yet.
const std::vector<GraphicEQPreset> kGraphicEQ10BandsPresets = MakePresets();

// The base keeps the address of the preset vector, not a copy, so the vector has to outlive each
// effect.
GraphicEQ10Bands::GraphicEQ10Bands()
    : GraphicEQBase(kBands, kGraphicEQ10BandsID, Localize(kTitleKey), 32, 4 + kBands, &kGraphicEQ10BandsPresets)
{
    // Has to come after the base constructor, which has already placed the infos for parameters 0
    // to 3. The first info added here is band 1 at index 4.
    AddBandParameterInfos("GraphicEQ10", "Band", "GraphicEQ10");
}

GraphicEQ10Bands::~GraphicEQ10Bands() = default;

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 32};
    return MakeDescriptor(d, kGraphicEQ10BandsID, kGraphicEQ10BandsGuid);
}

// Registration happens in this object's constructor as the module loads. It stands last so that
// the ID and the guid used by CreateDescriptor are initialized before it.
const AudioFilterRegistrar sGraphicEQ10BandsRegistrar(CreateDescriptor, CreateEffect<GraphicEQ10Bands>);

}  // namespace
}  // namespace zelaudiofilters
