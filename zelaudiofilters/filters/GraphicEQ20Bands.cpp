/*
 * Configures GraphicEQBase as a twenty-band equaliser and registers it. Preset rows of 24
 * normalized values are copied into a vector during static initialization, and each effect
 * instance points at that one shared vector. Construction runs in two steps: the base creates the
 * equaliser and the four shared parameters, then the body here adds twenty bands and the status
 * parameter. Audio processing, parameter changes and preset switching are inherited from the base
 * unchanged.
 */
#include "zelaudiofilters/filters/GraphicEQ20Bands.h"

#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters {
namespace {

const zel::utility::Guid kGraphicEQ20BandsGuid(0xC4D2076B, 0xF767, 0x4E85, 0x88, 0x13, 0xA6, 0xDD, 0x67, 0x29, 0x76, 0x81);
// One key serves both the instance title and the descriptor, so the two cannot drift apart. The
// readable English title follows the equals sign.
constexpr const char* kTitleKey = "$$$/zelaudiofilters/GraphicEQ20Title=Graphic Equalizer (20 Bands)";
// Bands take parameter indices 4 to 23, and index 24 is left for the processing status. Changing
// this number means changing the number of columns in each preset row as well.
constexpr int kBands = 20;

// Accuracy, Gain, Range, Reset, then the bands (normalized).
const GraphicEQPresetRow kPresetTable[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/20BandClassicV=20 Band Classic V", {0.0965534f, 0.5f, 0.291139f, 1.35632e-19f, 0.535714f, 0.542857f, 0.525286f, 0.504214f, 0.496571f, 0.482143f, 0.464286f, 0.45f, 0.442857f, 0.442857f, 0.45f, 0.464286f, 0.478571f, 0.482143f, 0.492857f, 0.514286f, 0.521429f, 0.528571f, 0.535714f, 0.528714f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/BowedString=Bowed String", {0.120997f, 0.484375f, 0.291139f, 1.35632e-19f, 0.5f, 0.5f, 0.491429f, 0.488571f, 0.482857f, 0.48f, 0.488571f, 0.488571f, 0.488571f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.517143f, 0.525714f, 0.54f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/BrightAndPunchy=Bright and Punchy", {0.120997f, 0.484375f, 0.291139f, 1.35632e-19f, 0.478571f, 0.521429f, 0.542857f, 0.532143f, 0.521429f, 0.510714f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.507143f, 0.514286f, 0.521429f, 0.528571f, 0.528571f, 0.528571f, 0.528571f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/CymbalShimmer=Cymbal Shimmer", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.499286f, 0.497857f, 0.496429f, 0.497143f, 0.501429f, 0.509286f, 0.518571f, 0.525714f, 0.528571f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/DarkAndDull=Dark and Dull", {0.120997f, 0.484375f, 0.291139f, 1.35632e-19f, 0.457143f, 0.471429f, 0.485714f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.478571f, 0.457143f, 0.435714f, 0.414286f, 0.392857f, 0.371429f, 0.371429f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/DestinationCarStereo=Destination - Car Stereo", {0.120997f, 0.476563f, 0.291139f, 1.35632e-19f, 0.471429f, 0.485714f, 0.5f, 0.521429f, 0.528571f, 0.521429f, 0.510714f, 0.5f, 0.492857f, 0.485714f, 0.485714f, 0.492857f, 0.5f, 0.507143f, 0.514286f, 0.521429f, 0.528571f, 0.514286f, 0.5f, 0.478571f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/HeavyGuitar=Heavy Guitar", {0.120997f, 0.5f, 0.392405f, 0.0f, 0.5f, 0.498571f, 0.499286f, 0.507143f, 0.513571f, 0.511429f, 0.502857f, 0.496429f, 0.492143f, 0.484286f, 0.474286f, 0.472143f, 0.479286f, 0.488571f, 0.496429f, 0.500714f, 0.500714f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/LivenUpDeadSamples=Liven up dead samples", {0.120997f, 0.5f, 0.392405f, -2.71093e+38f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.500714f, 0.500714f, 0.498571f, 0.495714f, 0.503571f, 0.521429f, 0.527857f, 0.510714f, 0.497143f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/NotchEveryOctave=Notch Every Octave", {0.120997f, 0.359375f, 0.291139f, 1.35632e-19f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f, 0.371429f, 0.6285f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/PossibleBass=Possible Bass", {0.0965534f, 0.460938f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.537143f, 0.542857f, 0.522857f, 0.5f, 0.417143f, 0.462857f, 0.471429f, 0.471429f, 0.5f, 0.522857f, 0.534286f, 0.5f, 0.5f, 0.5f, 0.477143f, 0.448571f, 0.422857f, 0.4f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/SlopingHighEndBoost=Sloping High End Boost", {0.0782205f, 0.5f, 0.291139f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.507143f, 0.514286f, 0.521429f, 0.528571f, 0.535714f, 0.542857f, 0.542857f, 0.55f, 0.557143f, 0.557143f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/SlopingLowEndBoost=Sloping Low End Boost", {0.194329f, 0.5f, 0.291139f, 0.0f, 0.557143f, 0.557143f, 0.557143f, 0.557143f, 0.55f, 0.542857f, 0.535714f, 0.528571f, 0.521429f, 0.514286f, 0.507143f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/TinnyAndBrittle=Tinny and Brittle", {0.120997f, 0.484375f, 0.291139f, 0.0f, 0.428571f, 0.435714f, 0.442857f, 0.45f, 0.457143f, 0.464286f, 0.471429f, 0.478571f, 0.485714f, 0.492857f, 0.5f, 0.5f, 0.5f, 0.5f, 0.507143f, 0.525143f, 0.542857f, 0.542857f, 0.521429f, 0.507143f}},
    {"$$$/zelaudiofilters/GraphicEQ20Presets/VocalMagic=Vocal Magic (breath)", {0.120997f, 0.5f, 0.392405f, -2.71093e+38f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.500714f, 0.499286f, 0.496429f, 0.514286f, 0.517857f, 0.507143f}},
};

// Row order becomes the factory preset number: row 0, "(Default)", is preset 0, and "Vocal Magic
// (breath)" in row 14 is the last. Moving a row therefore changes which preset an index selects.
std::vector<GraphicEQPreset> MakePresets()
{
    std::vector<GraphicEQPreset> list;
    // Passes 24 as the number of values per row. Array elements that a row does not list are zero,
    // so a larger count would add zeros as if they were settings. As an example of the layout, the
    // dip of 0.417143 in "Possible Bass" is value 10, which is band 7.
    BuildPresetList(list, kPresetTable, static_cast<int>(std::size(kPresetTable)), 4 + kBands);
    return list;
}

}  // namespace

const WString kGraphicEQ20BandsID = zel::utility::Guid(0x0E133EF5, 0x2371, 0x48DB, 0x9B, 0x72, 0xB4, 0xC4, 0x41, 0x46, 0x03, 0x91).AsString();
// Filled once and constant from then on, so several effect instances can read it at the same time
// without a lock.
const std::vector<GraphicEQPreset> kGraphicEQ20BandsPresets = MakePresets();

// The 4 + kBands argument is the index of the status parameter, not a count. It equals the number
// of real settings because indices start at 0.
GraphicEQ20Bands::GraphicEQ20Bands()
    : GraphicEQBase(kBands, kGraphicEQ20BandsID, Localize(kTitleKey), 32, 4 + kBands, &kGraphicEQ20BandsPresets)
{
    // Builds keys such as "$$$/zelaudiofilters/GraphicEQ20/EQBand1=EQ Band 1". The word here is
    // "EQBand", while the ten-band effect passes "Band", so the keys of the two effects differ in
    // more than the number.
    AddBandParameterInfos("GraphicEQ20", "EQBand", "GraphicEQ20");
}

GraphicEQ20Bands::~GraphicEQ20Bands() = default;

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    // Repeats the title key and the figure 32 given to the base constructor; a change to one place
    // needs the same change in the other.
    EffectDescription d{kTitleKey, 32};
    return MakeDescriptor(d, kGraphicEQ20BandsID, kGraphicEQ20BandsGuid);
}

// The second argument is a template instance that names the concrete class, so code that creates
// effects through the registration needs no knowledge of GraphicEQ20Bands.
const AudioFilterRegistrar sGraphicEQ20BandsRegistrar(CreateDescriptor, CreateEffect<GraphicEQ20Bands>);

}  // namespace
}  // namespace zelaudiofilters
