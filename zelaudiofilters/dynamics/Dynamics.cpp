/*
 * Runs the control side of a dynamics processor: its parameters, factory presets, transfer curve
 * for display, bus layout and level meters. Values arrive normalized, are turned into plain units
 * by the parameter infos and kept in an array of atomics. SetParameter then raises pending flags
 * that say which derived state is stale, while Resume rebuilds that state directly. The curve
 * exists twice, once for processing and once for display, and both are filled through CopyPoints.
 * A change of sample rate or channel count offers new delay lines, which Resume adopts.
 */
#include "zelaudiofilters/dynamics/Dynamics.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

// The class has two separate identifiers: the text ID below comes from a different GUID and is not
// the string form of this one.
const zel::utility::Guid kDynamicsGuid(0xE1708E49, 0x6FF6, 0x459B, 0x98, 0x2A, 0xCC, 0x89, 0x01, 0xEF, 0x00, 0x44);
const WString kDynamicsID =
    zel::utility::Guid(0xF76DAD9C, 0x77DA, 0x477A, 0x99, 0x39, 0xEE, 0xFE, 0xFC, 0x5C, 0x23, 0xBD).AsString();

const int Dynamics::kMaxChannelCount = 32;
const int Dynamics::kMaxSideChainChannelCount = 2;

namespace {

// In these strings the part before the equals sign is the lookup key and the part after it is the
// English text.
constexpr const char* kTitleKey = "$$$/zelaudiofilters/DynamicsProcessingTitle=Dynamics Processing";
constexpr const char* kOnKey = "$$$/Effects/Dynamics/On=On";
constexpr const char* kOffKey = "$$$/Effects/Dynamics/Off=Off";

struct ParameterRow {
    const char* nameKey;  // null for the curve points, named "Location n" and "Value n"
    // May be null only where SetupParameterInfos does not read it: the BoolParameterInfo rows, and
    // the pair count, which gets a localized unit.
    const wchar_t* unit;
    // Range in plain units. The upper bound of 0 on the two cutoff rows is a placeholder until
    // SampleRateDependentInitialization sets half the sample rate.
    float lo, hi;
    bool flagA;
    // In plain units, not normalized; the constructor stores it as it is.
    float defaultValue;
};

// Rows are looked up by parameter index, so their order must match the index constants and the
// value order in the factory presets. The curve points and the make-up gain have no row here;
// SetupParameterInfos describes them itself.
constexpr ParameterRow kParameters[Dynamics::kFirstPoint] = {
    {"$$$/Effects/Dynamics/LeveAttackTime=Level Detector - Attack Time", L"ms", 0, 500, true, 1},
    {"$$$/Effects/Dynamics/LevelReleaseTime=Level Detector - Release Time", L"ms", 0, 2000, true, 100},
    {"$$$/Effects/Dynamics/GainAttackTime=Gain Processor - Attack Time", L"ms", 0, 500, true, 24},
    {"$$$/Effects/Dynamics/GainReleaseTime=Gain Processor - Release Time", L"ms", 0, 2000, true, 100},
    {"$$$/Effects/Dynamics/LookaheadTime=Lookahead Time", L"ms", 0, 500, false, 3},
    {"$$$/Effects/Dynamics/InputGain=Input Gain", L"dB", -48, 48, true, 0},
    {"$$$/Effects/Dynamics/OutputGain=Output Gain", L"dB", -48, 48, true, 0},
    {"$$$/Effects/Dynamics/LowCutoff=Low Cutoff", L"Hz", 20, 0, false, 20},
    {"$$$/Effects/Dynamics/HighCutoff=High Cutoff", L"Hz", 20, 0, false, 22050},
    {"$$$/Effects/Dynamics/LockFilter=Lock Filter", L"", 0, 1, false, 0},
    {"$$$/Effects/Dynamics/XYCount=Number of X/Y Pairs", nullptr, 0, 7, false, 3},
    {"$$$/Effects/Dynamics/LinkChannels=Link Channels", nullptr, 0, 1, false, 0},
    {"$$$/Effects/Dynamics/PeakRMS=Peak/RMS", nullptr, 0, 1, false, 1},
    {"$$$/Effects/Dynamics/EnvelopeOnly=Envelope Only", L"", 0, 1, false, 0},
    {"$$$/Effects/Dynamics/SplineCurves=Spline Curves", nullptr, 0, 1, false, 0},
    {"$$$/Effects/Dynamics/NoiseGatingIf=Noise Gating (if expanding more than 50:1)", L"", 0, 1, false, 0},
    {"$$$/Effects/Dynamics/CurrentTab=Current Tab", L"", 0, 1, false, 1},
};
// X and Y alternate. The three points in use by default, (-100, -100), (-20, -20) and (0, 0), lie
// on the line Y = X, so the default curve leaves levels unchanged.
constexpr float kDefaultPoints[2 * Dynamics::kMaxPoints] = {-100, -100, -20, -20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Parameters that SetParameter snaps to exactly 0 or 1. The range test relies on the indices from
// kLinkChannels to kNoiseGating being consecutive; the pair count sits just before them and must
// stay outside, as it is a number from 0 to 7.
bool IsSwitch(int index)
{
    return index == Dynamics::kLockFilter || (index >= Dynamics::kLinkChannels && index <= Dynamics::kNoiseGating);
}
// A subset of the switches: these get on and off texts. The other switches are described as
// generic 0 to 1 parameters but are still snapped when set.
bool IsBoolInfo(int index)
{
    return index == Dynamics::kLinkChannels || index == Dynamics::kPeakRMS || index == Dynamics::kSplineCurves;
}

struct Preset {
    const char* nameKey;
    // Normalized values in parameter index order: the table rows first, then the X/Y pairs, then
    // the make-up gain last.
    float values[Dynamics::kParameterCount];
};

// Read linearly, a pair count of 0.428571 is 3 of 7, and a point value of 0.8 is -20 on the -100
// to 0 scale. In Boomy Kick the points become (-100, -95), (-25, -20) and (0, -15) with a make-up
// gain of 5 dB. Cutoffs are fractions of a range that ends at half the sample rate, so the same
// preset gives other frequencies at another rate.
constexpr Preset kFactoryPresets[Dynamics::kFactoryPresetCount] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)",
     {0.002f, 0.05f, 0.048f, 0.05f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.8f, 0.8f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/31Expander=3:1, Expander < 10dB",
     {0.002f, 0.15f, 0.001f, 0.25f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.714286f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.061f, 0.0f, 0.612f, 0.036f, 0.9f, 0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/BoomyKick=Boomy Kick",
     {0.002f, 0.15f, 0.04f, 0.1f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.05f, 0.75f, 0.8f, 1.0f, 0.85f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.05f}},
    {"$$$/zelaudiofilters/DynamicsPresets/BroadcastLimiter=Broadcast Limiter",
     {0.002f, 0.15f, 0.1f, 0.0005f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.7f, 0.7f, 1.0f, 0.715f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/CardboardKickDrum=Cardboard Kick Drum",
     {0.002f, 0.15f, 0.0f, 0.25f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f, 0.7f, 0.85f, 1.0f, 0.88f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.15f}},
    {"$$$/zelaudiofilters/DynamicsPresets/CardboardSnare=Cardboard Snare",
     {0.002f, 0.15f, 0.08f, 0.25f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.1f, 0.55f, 0.65f, 1.0f, 0.74f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.1f}},
    {"$$$/zelaudiofilters/DynamicsPresets/ClassicSoftKnee=Classic Soft Knee",
     {0.002f, 0.15f, 0.02f, 0.125f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.714286f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.6f, 0.717f, 0.76f, 0.824f, 0.9f, 0.88f, 1.0f, 0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/Compander=Compander",
     {0.002f, 0.15f, 0.0f, 0.02f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.714286f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.284f, 0.0f, 0.6f, 0.631f, 0.91f, 0.913f, 1.0f, 0.937f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/DeEsserHard=DeEsser Hard",
     {0.002f, 0.15f, 0.002f, 0.2f, 0.004f, 0.5f, 0.5f, 0.180651f, 0.543786f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.65f, 0.65f, 1.0f, 0.737f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/DeEsserLight=DeEsser Light",
     {0.002f, 0.15f, 0.002f, 0.2f, 0.004f, 0.5f, 0.5f, 0.180651f, 0.543786f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.76f, 0.76f, 1.0f, 0.92f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/DeEsserMedium=DeEsser Medium",
     {0.002f, 0.15f, 0.002f, 0.2f, 0.004f, 0.5f, 0.5f, 0.180651f, 0.543786f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.7f, 1.0f, 0.85f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/DrumMachineLimiter=Drum Machine Limiter",
     {0.002f, 0.15f, 0.02f, 0.125f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.14f, 0.82f, 0.96f, 1.0f, 0.993f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.14f}},
    {"$$$/zelaudiofilters/DynamicsPresets/EGuitarGate=E. Guitar Gate",
     {0.002f, 0.15f, 0.002f, 0.125f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.714286f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.507f, 0.0f, 0.543f, 0.533f, 0.76f, 0.88f, 1.0f, 0.924f, 1.0f, 1.0f, 1.0f, 1.0f, 0.12f}},
    {"$$$/zelaudiofilters/DynamicsPresets/FastDrums=Fast Drums",
     {0.002f, 0.15f, 0.04f, 0.025f, 0.006f, 0.5f, 0.520833f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.06f, 0.8f, 0.86f, 1.0f, 0.94f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.06f}},
    {"$$$/zelaudiofilters/DynamicsPresets/FatBass=Fat Bass",
     {0.002f, 0.15f, 0.1f, 0.02f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.12f, 0.7f, 0.82f, 1.0f, 0.87f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.12f}},
    {"$$$/zelaudiofilters/DynamicsPresets/FatSnare=Fat Snare",
     {0.002f, 0.15f, 0.2f, 0.1f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.75f, 0.75f, 1.0f, 0.812f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/MaximumPumping=Maximum Pumping",
     {0.002f, 0.05f, 0.048f, 0.05f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.571429f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.2403f, 0.7233f, 0.724f, 0.9245f, 1.0f, 0.9371f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.2f}},
    {"$$$/zelaudiofilters/DynamicsPresets/NastyGuitar=Nasty Guitar",
     {0.002f, 0.15f, 0.004f, 0.375f, 0.014f, 0.5f, 0.479167f, 0.0f, 1.0f, 0.0f, 0.714286f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.653f, 0.0f, 0.71f, 0.796f, 0.8f, 0.94f, 1.0f, 0.977f, 1.0f, 1.0f, 1.0f, 1.0f, 0.14f}},
    {"$$$/zelaudiofilters/DynamicsPresets/NoiseGate10dB=Noise Gate @ 10dB",
     {0.002f, 0.15f, 0.002f, 0.25f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.571429f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.00300003f, 0.804f, 0.046f, 0.9f, 0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/NoiseGate20dB=Noise Gate @ 20dB",
     {0.002f, 0.15f, 0.002f, 0.25f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.714286f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.063f, 0.0f, 0.692f, 0.033f, 0.8f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/PickBass=Pick Bass",
     {0.002f, 0.15f, 0.03f, 0.027f, 0.006f, 0.5f, 0.520833f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.537f, 0.82f, 0.81f, 1.0f, 0.99f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/RapPresence=Rap Presence",
     {0.002f, 0.15f, 0.0f, 0.05f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.571429f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.267f, 0.0f, 0.8f, 0.8f, 1.0f, 0.867f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/RockVocal=Rock Vocal",
     {0.002f, 0.15f, 0.0f, 0.05f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.02f, 0.76f, 0.78f, 1.0f, 0.849f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.02f}},
    {"$$$/zelaudiofilters/DynamicsPresets/SlapBass=Slap Bass",
     {0.002f, 0.15f, 0.048f, 0.05f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.86f, 0.86f, 1.0f, 0.93f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/SlowDrums=Slow Drums",
     {0.002f, 0.15f, 0.0f, 0.06f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.78f, 0.78f, 1.0f, 0.868f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/SmoothVocal=Smooth Vocal",
     {0.002f, 0.15f, 0.002f, 0.075f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.8f, 0.8f, 1.0f, 0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/SnareShellRing=Snare Shell Ring",
     {0.002f, 0.15f, 0.01f, 0.02f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.6f, 0.8f, 1.0f, 0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.2f}},
    {"$$$/zelaudiofilters/DynamicsPresets/SoftLimit12dB=Soft Limit -12dB",
     {0.002f, 0.15f, 0.01f, 0.0075f, 0.006f, 0.5f, 0.583333f, 0.0f, 1.0f, 0.0f, 0.428571f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.88f, 0.88f, 1.0f, 0.881f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/SoftLimit24dB=Soft Limit -24dB",
     {0.002f, 0.15f, 0.01f, 0.0075f, 0.006f, 0.5f, 0.666667f, 0.0f, 1.0f, 0.0f, 0.428571f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.76f, 0.76f, 1.0f, 0.762f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/StereoRockMix=Stereo Rock Mix",
     {0.002f, 0.15f, 0.02f, 0.0f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.02f, 0.9f, 0.92f, 1.0f, 0.97f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.02f}},
    {"$$$/zelaudiofilters/DynamicsPresets/ThunderDrums=Thunder Drums",
     {0.002f, 0.15f, 0.06f, 0.0075f, 0.006f, 0.5f, 0.625f, 0.0f, 1.0f, 0.0f, 0.428571f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.6006f, 0.7987f, 1.0f, 0.822f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.2f}},
    {"$$$/zelaudiofilters/DynamicsPresets/VocalLimiter=Vocal Limiter",
     {0.002f, 0.15f, 0.0f, 0.1f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.92f, 0.92f, 1.0f, 0.933f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
    {"$$$/zelaudiofilters/DynamicsPresets/VoiceOver=Voice Over",
     {0.002f, 0.15f, 0.0f, 0.075f, 0.006f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.428571f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.425f, 0.85f, 0.85f, 1.0f, 0.91f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
};

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    // Uses the same title and ID as the constructor, so the registered entry and the created
    // effect agree.
    return MakeDescriptor({.titleKey = kTitleKey, .category = 28}, kDynamicsID, kDynamicsGuid);
}

}  // namespace

// The order matters: the infos must exist before the sample rate code looks them up to set bounds,
// and the parameters and point count must be stored before the processing curve is built from
// them. Defaults go in through StorePlain, so none of SetParameter's pending flags are raised
// here.
Dynamics::Dynamics() : MultiChannelAudioFilterBase(kDynamicsID, Localize(kTitleKey), 32)
{
    // Clamped while still signed, since a negative count would turn into a huge value in the cast
    // to size_t.
    mainChannelCount_ = static_cast<std::size_t>(std::clamp(GetNumberOfOutputChannels(), 0, kMaxChannelCount));
    for (auto& p : parameters_) p.store(0.0f, std::memory_order_relaxed);
    SetupParameterInfos();
    SampleRateDependentInitialization();
    for (int i = 0; i < kFirstPoint; ++i) StorePlain(i, kParameters[i].defaultValue);
    for (int i = 0; i < 2 * kMaxPoints; ++i) StorePlain(kFirstPoint + i, kDefaultPoints[i]);
    StorePlain(kMakeupGain, 0.0f);
    // The point count is held both here and as the kPointCount parameter; the two must agree, and
    // SetParameter likewise writes both.
    pointCount_.store(3);
    // A gain of 1 everywhere means no change until the tables are computed.
    gainTable_.assign(kGainTableSize, 1.0f);
    gainTableWide_.fill(1.0);
    const int count = CopyPoints(processPoints_);
    processCurve_.SetPoints(count, processPoints_.data());
    // The side-chain input, stereo, after the standard stereo main buses.
    AddInputBus(AudioBusDescription::CreateStereo(L"Side-Chain In", AudioBusDescription::kSideChain));
    // Comes after the side-chain bus is added, because the vectors are sized from the channel
    // counts in force at this moment.
    ResizeLevelVectors();
    // The block buffers hold one chunk of every channel there can be; the delay lines follow
    // the rate and channel count.
    const std::size_t chunkValues = static_cast<std::size_t>(kMaxProcessedChannels) * kMaxChunk;
    chunkInput_.assign(chunkValues, 0.0f);
    detectorOutput_.assign(chunkValues, 0.0f);
    levelTrack_.assign(chunkValues, -96.0f);
    gainTrack_.assign(chunkValues, 1.0f);
    // Offering and then adopting at once gives the new object its delay lines from the start.
    // Later changes of rate or channel count only offer new ones at the point of change.
    OfferDelayLines();
    AdoptDelayLines();
}

Dynamics::~Dynamics() = default;

// Builds one info per index. The branch order matters: the bool parameters are taken out first,
// and the points and make-up gain must be caught before the last branch, which indexes a table
// that ends at kFirstPoint.
void Dynamics::SetupParameterInfos()
{
    const WString on = Localize(kOnKey), off = Localize(kOffKey);
    for (int i = 0; i < kParameterCount; ++i) {
        ParameterInfoPtr info;
        if (IsBoolInfo(i)) {
            info = std::make_shared<BoolParameterInfo>(Localize(kParameters[i].nameKey), WString(), on, off, true);
        } else if (i >= kFirstPoint && i < kMakeupGain) {
            // Even offsets from kFirstPoint are X and odd ones Y, two per point. Offset 3 is odd
            // and 3 / 2 + 1 = 2, so it is named Value2.
            std::wostringstream name;
            name << ((i - kFirstPoint) % 2 == 0 ? L"Location" : L"Value") << ((i - kFirstPoint) / 2 + 1);
            info = std::make_shared<GenericParameterInfo>(WString(name.str().c_str()), WString(), 0, i, -100.0f, 0.0f,
                                                          false, false, 1, 6);
        } else if (i == kMakeupGain) {
            info = std::make_shared<GenericParameterInfo>(Localize("$$$/Effects/Dynamics/MakeupGain=Make-Up Gain"),
                                                          L"dB", 0, i, 0.0f, 100.0f, true, false, 1, 6);
        } else {
            const ParameterRow& p = kParameters[i];
            // The pair count has a null unit in its row, so this test also keeps a null pointer
            // out of the WString constructor.
            const WString unit = i == kPointCount ? Localize("$$$/Effects/Dynamics/pairs=pairs") : WString(p.unit);
            info = std::make_shared<GenericParameterInfo>(Localize(p.nameKey), unit, 0, i, p.lo, p.hi, p.flagA, false,
                                                          1, 6);
        }
        // The filter lock is marked as not persisted, unlike the other parameters, which keep the
        // info's own setting.
        if (i == kLockFilter) info->SetIsPersisted(false);
        AddParameterInfo(static_cast<std::size_t>(i), info);
    }
}

// Moves the top of both cutoff ranges to half the sample rate and sets the high cutoff to that
// top, replacing whatever value it had. The low cutoff keeps its plain value, so its normalized
// value can change with the range.
void Dynamics::SampleRateDependentInitialization()
{
    // Before the host has set a rate (0) the library's start rate of 44100 Hz stands in.
    const float rate = GetSampleRate();
    // For example, 48000 Hz gives 24000 Hz, and a rate of 0 gives 22050 Hz.
    const float nyquist = 0.5f * (rate > 0.0f ? rate : 44100.0f);
    StorePlain(kHighCutoff, nyquist);
    for (int index : {kLowCutoff, kHighCutoff}) {
        const auto& infos = GetParameterInfos();
        const auto it = infos.find(static_cast<std::size_t>(index));
        if (it == infos.end()) continue;
        // The map holds pointers to the base type, and the upper bound is set through the generic
        // kind, so an info of another kind is passed over.
        if (auto* generic = dynamic_cast<GenericParameterInfo*>(it->second.get())) generic->SetHiBound(nyquist);
    }
}

// Reads the stored value in plain units; an index out of range reads as 0. The relaxed load makes
// a single value whole but gives no order between different parameters.
float Dynamics::GetPlainParameter(int index) const
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return parameters_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

ParameterInfoPtr Dynamics::GetParameterInfo(int index) { return MultiChannelAudioFilterBase::GetParameterInfo(index); }

WString Dynamics::GetParameterString(int index) { return MultiChannelAudioFilterBase::GetParameterString(index); }

// Storage is in plain units, so the normalized value is worked out on each call from the info's
// current range. An unknown index gives 0.
float Dynamics::GetParameter(int index)
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    const auto& infos = GetParameterInfos();
    const auto it = infos.find(static_cast<std::size_t>(index));
    if (it == infos.end()) return 0.0f;
    return it->second->ToNormalized(GetPlainParameter(index));
}

// Converts to plain units, stores the value, then flags the derived state that depends on it.
// Every path ends by passing the value to the base class, including those where nothing changed or
// the index is unknown.
void Dynamics::SetParameter(int index, float normalized)
{
    if (index < 0 || index >= kParameterCount) {
        AudioFilter::SetParameter(index, normalized);
        return;
    }
    // NaN or a value outside -1 to 1 is replaced by the middle of the range instead of being
    // clamped: 1.2 becomes 0.5, not 1. The base class then receives 0.5 too.
    if (std::isnan(normalized) || normalized < -1.0f || normalized > 1.0f) normalized = 0.5f;
    const auto& infos = GetParameterInfos();
    const auto it = infos.find(static_cast<std::size_t>(index));
    if (it == infos.end()) {
        AudioFilter::SetParameter(index, normalized);
        return;
    }
    float plain = it->second->FromNormalized(normalized);
    // An unchanged value raises no flags, which spares the processing side a needless rebuild.
    if (plain == GetPlainParameter(index)) {
        AudioFilter::SetParameter(index, normalized);
        return;
    }
    if (index == kPointCount) {
        // Rounds to the nearest whole number, with an exact half going down. The preset value
        // 0.428571 times 7 is about 2.999997; adding 0.49999 and truncating gives 3, where
        // truncation alone would give 2.
        const double rounded = std::trunc(static_cast<double>(plain) + 0.49999);
        const int n = static_cast<int>(std::clamp(rounded, 0.0, static_cast<double>(kMaxPoints)));
        pointCount_.store(n, std::memory_order_relaxed);
        StorePlain(kPointCount, static_cast<float>(n));
        displayCurveDirty_ = true;
        // Raised after the new count is stored. The release order lets a thread that reads the
        // flag with acquire see the count as well.
        runtimeParamsPending_.store(true, std::memory_order_release);
        AudioFilter::SetParameter(index, normalized);
        return;
    }
    // Anything from 0.5 up counts as on, so later readers find exactly 0 or 1.
    if (IsSwitch(index)) plain = plain >= 0.5f ? 1.0f : 0.0f;
    StorePlain(index, plain);
    // These three need a full initialization. They also fall to the default case below, so the
    // runtime parameters are flagged for them too.
    if (index == kLookahead || index == kLowCutoff || index == kHighCutoff)
        initializePending_.store(true, std::memory_order_release);
    // Only the point coordinates and the count mark the display curve stale. The spline switch
    // does not need to, as GetCustomData reads it afresh on each call.
    if (index >= kFirstPoint && index < kMakeupGain) displayCurveDirty_ = true;
    switch (index) {
    case kLevelAttack: case kLevelRelease: case kGainAttack: case kGainRelease: case kInputGain: case kOutputGain:
    case kPeakRMS: case kMakeupGain:
        simpleParamsPending_.store(true, std::memory_order_release);
        break;
    // Noise gating affects both groups, so it raises both flags.
    case kNoiseGating:
        simpleParamsPending_.store(true, std::memory_order_release);
        runtimeParamsPending_.store(true, std::memory_order_release);
        break;
    default: runtimeParamsPending_.store(true, std::memory_order_release); break;
    }
    AudioFilter::SetParameter(index, normalized);
}

WString Dynamics::GetFactoryPresetName(int index)
{
    // The cast turns a negative index into a very large one, so a single comparison rejects both
    // ends.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kFactoryPresetCount)) return {};
    return Localize(kFactoryPresets[index].nameKey);
}

void Dynamics::SetFactoryPreset(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kFactoryPresetCount)) return;
    // Presets go through the automated setter with normalized values, not straight into storage.
    // Index order means the pair count is set before the points themselves.
    for (int p = 0; p < kParameterCount; ++p) SetParameterAutomated(p, kFactoryPresets[index].values[p]);
}

// Fills only the first 2 * count entries and leaves the rest as they were, so callers must go by
// the returned count. The clamp keeps the loop inside the array.
int Dynamics::CopyPoints(std::array<double, 2 * kMaxPoints>& points) const
{
    const int count = std::clamp(GetPointCount(), 0, kMaxPoints);
    for (int k = 0; k < 2 * count; ++k) points[static_cast<std::size_t>(k)] = GetPlainParameter(kFirstPoint + k);
    return count;
}

// Maps an input level x to an output level, either along the spline or along straight segments.
// Points are expected with X rising; outside their span the curve stays level at the nearest end
// point.
float Dynamics::CurveValue(const dsp::CBezier& curve, const std::array<double, 2 * kMaxPoints>& points, int count,
                           bool spline, double x)
{
    if (count <= 0) return static_cast<float>(x);  // no curve: unity gain
    // Left of the first point the spline is not evaluated; the first Y is held.
    if (spline) return x < points[0] ? static_cast<float>(points[1]) : curve.GetBezier(x);
    // The first point from the second on whose X reaches x closes the segment.
    int i = 1;
    while (i < count && points[static_cast<std::size_t>(2 * i)] < x) ++i;
    // When x lies beyond the last point, or there is just one point, both ends become the last
    // point, and the equal-X test below returns its Y.
    const int b = i < count ? i : count - 1;
    const int a = i < count ? i - 1 : count - 1;
    const double xa = points[static_cast<std::size_t>(2 * a)], ya = points[static_cast<std::size_t>(2 * a + 1)];
    const double xb = points[static_cast<std::size_t>(2 * b)], yb = points[static_cast<std::size_t>(2 * b + 1)];
    // Also avoids a division by zero when the first two points share an X: at or left of that X,
    // the result is the mean of their Y values.
    if (xa == xb) return static_cast<float>(0.5 * (ya + yb));
    // The clamp holds the first Y for x left of the first point. With the default points and x =
    // -60, the segment runs from -100 to -20, so t = 40 / 80 = 0.5 and the result is -100 + 0.5 *
    // 80 = -60.
    const double t = (std::clamp(x, std::min(xa, xb), std::max(xa, xb)) - xa) / (xb - xa);
    return static_cast<float>(ya + t * (yb - ya));
}

// Samples the curve at evenly spaced levels from -100 to 0, for drawing. A count of 5 gives -100,
// -75, -50, -25 and 0. A return of 0 means out was left untouched: another id, no points or no
// values asked for.
std::size_t Dynamics::GetCustomData(int id, std::size_t count, std::vector<float>& out)
{
    if (id != 0 || GetPointCount() == 0 || count == 0) return 0;
    const int points = CopyPoints(displayPoints_);
    // Works on the display copies, so drawing leaves the processing curve alone. The exchange
    // clears the mark while testing it, and the spline is rebuilt only after a point edit.
    if (displayCurveDirty_.exchange(false)) displayCurve_.SetPoints(points, displayPoints_.data());
    const bool spline = GetPlainParameter(kSplineCurves) >= 0.5f;
    out.clear();
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // One value lies at the start of the range.
        const double x = count > 1 ? -100.0 + 100.0 * static_cast<double>(i) / static_cast<double>(count - 1) : -100.0;
        out.push_back(CurveValue(displayCurve_, displayPoints_, points, spline, x));
    }
    return count;
}

// Channels that remain keep their readings and new ones start at 0. The lower limit of 0 guards
// the cast to an unsigned size.
void Dynamics::ResizeLevelVectors()
{
    const auto inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const auto outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    inputLevels_.resize(inputs, 0.0f);
    inputLevelPeaks_.resize(inputs, 0.0f);
    outputLevels_.resize(outputs, 0.0f);
    outputLevelPeaks_.resize(outputs, 0.0f);
}

void Dynamics::RequestBusConfiguration(const BusList& inputs, const BusList& outputs)
{
    MultiChannelAudioFilterBase::RequestBusConfiguration(inputs, outputs);
    ResizeLevelVectors();
}

void Dynamics::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    // The configuration is read before and after the base call, because that comparison is how
    // this method learns whether the request changed anything. With no change it returns early and
    // adds no further side-chain bus.
    BusList oldInputs, oldOutputs;
    GetBusConfiguration(oldInputs, oldOutputs);
    MultiChannelAudioFilterBase::RequestIOConfiguration(inputs, outputs);
    BusList newInputs, newOutputs;
    GetBusConfiguration(newInputs, newOutputs);
    if (newInputs == oldInputs && newOutputs == oldOutputs) return;
    int sideChain = 0;
    if (!inputs.empty()) {
        const WString name = Localize("$$$/Effects/Dynamics/SideChainIn=Side-Chain In");
        // The first input layout decides the width of the side-chain: two entries make it stereo,
        // any other number mono. With no inputs there is no side-chain bus and the count is 0.
        const bool stereo = inputs[0].size() == 2;
        AddInputBus(stereo ? AudioBusDescription::CreateStereo(name, AudioBusDescription::kSideChain)
                           : AudioBusDescription::CreateMono(name, AudioBusDescription::kSideChain));
        sideChain = stereo ? 2 : 1;
    }
    SetNumberOfSideChainChannels(sideChain);
    ResizeLevelVectors();
}

// Channels above kMaxChannelCount are left out of the main count. The delay lines depend on that
// count, so it is updated before they are offered.
void Dynamics::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    mainChannelCount_ = std::min<std::size_t>(count, static_cast<std::size_t>(kMaxChannelCount));
    OfferDelayLines();
    initializePending_.store(true, std::memory_order_release);
}

void Dynamics::SetSampleRate(float rate)
{
    // An equal rate must stop here, since going on would reset the high cutoff to half the sample
    // rate.
    if (rate == GetSampleRate()) return;
    // The base class must hold the new rate first, because the steps below read it through
    // GetSampleRate.
    AudioFilter::SetSampleRate(rate);
    SampleRateDependentInitialization();
    OfferDelayLines();
    initializePending_.store(true, std::memory_order_release);
    runtimeParamsPending_.store(true, std::memory_order_release);
    simpleParamsPending_.store(true, std::memory_order_release);
}

void Dynamics::Suspend() { AudioFilter::Suspend(); }

// Brings the effect to a clean start: delay lines are adopted before initialization, meters are
// cleared, and all derived parameters are computed at once instead of waiting for the pending
// flags.
void Dynamics::Resume()
{
    AudioFilter::Resume();
    // The smaller of the two counts wins: a stereo side-chain with a one-channel target bus gives
    // 1. Without either, the result is 0.
    sideChainChannelCount_ = std::clamp(std::min(GetNumberOfSideChainChannels(), GetSideChainTargetBusChannelCount()),
                                        0, kMaxSideChainChannelCount);
    AdoptDelayLines();
    std::fill(inputLevels_.begin(), inputLevels_.end(), 0.0f);
    std::fill(inputLevelPeaks_.begin(), inputLevelPeaks_.end(), 0.0f);
    std::fill(outputLevels_.begin(), outputLevels_.end(), 0.0f);
    std::fill(outputLevelPeaks_.begin(), outputLevelPeaks_.end(), 0.0f);
    gainReduction_ = 1.0f;
    Initialize();
    SetSimpleRuntimeParams();
    SetRuntimeParams();
    muteRemaining_ = 0;
}

// Reading restarts the measurement at 1, which means no reduction, so two callers polling this
// would take readings from each other.
float Dynamics::GetGainReduction()
{
    const float value = gainReduction_;
    gainReduction_ = 1.0f;
    return value;
}

// The caller must size the vector to the number of input channels; on a mismatch it is left
// unchanged.
void Dynamics::GetInputLevels(zel::Vector<float>& levels)
{
    if (levels.size() != inputLevelPeaks_.size() || levels.empty()) return;
    for (std::size_t c = 0; c < levels.size(); ++c) {
        levels[c] = inputLevelPeaks_[c];
        // The held peak falls back to the current level, not to 0. With a peak of 0.9 and a
        // current level of 0.3, this call gives 0.9 and the next gives 0.3 if nothing updates the
        // meters in between.
        inputLevelPeaks_[c] = inputLevels_[c];
    }
}

// Works as GetInputLevels does, on the output meters, with the same size requirement and the same
// restart on reading.
void Dynamics::GetOutputLevels(zel::Vector<float>& levels)
{
    if (levels.size() != outputLevelPeaks_.size() || levels.empty()) return;
    for (std::size_t c = 0; c < levels.size(); ++c) {
        levels[c] = outputLevelPeaks_[c];
        outputLevelPeaks_[c] = outputLevels_[c];
    }
}

namespace {
// Objects at namespace scope in one source file are initialized in the order they are defined.
// Standing at the end, the registrar is built after the ID and GUID that CreateDescriptor uses.
const AudioFilterRegistrar sDynamicsRegistrar(CreateDescriptor, CreateEffect<Dynamics>);
}  // namespace

}  // namespace zelaudiofilters
