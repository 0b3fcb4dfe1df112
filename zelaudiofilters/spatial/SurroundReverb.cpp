/*
 * Binds a 5.1 convolution reverb to its host framework: a shared base drives the effect, and the
 * code here supplies the factory programs, the parameter ranges and the mapping from parameter
 * index to engine call. Parameter values are not kept here; the setter and getter pass straight
 * through to the engine, which holds them. The Parameter enum ties the parts together, so a new
 * parameter needs a range row, a column in the preset table and a case in both switches. A static
 * registrar at the end hands the framework the functions that describe and create the effect.
 */
#include "zelaudiofilters/spatial/SurroundReverb.h"

#include <cmath>

#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::surroundreverb {
namespace {

// Shared by Title() and the descriptor, so both names come from the same key.
constexpr const char* kTitleKey = "$$$/zelaudiofilters/SurroundReverbTitle=Surround Reverb";

// Localizes on the first call and keeps the result for the life of the program, so the returned
// reference stays valid, but a language change after that call does not show here.
const WString& Title()
{
    static const WString title = Localize(kTitleKey);
    return title;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it, a const
// at namespace scope would be private to this source file.
const zel::utility::Guid kSurroundReverbGuid(0x9E1F48BB, 0x9199, 0x4222, 0x8E, 0x5C, 0xDF, 0x86, 0xC5, 0xDF, 0x29, 0x7E);

// Center In, LFE In, Room Size, Damping LF, Damping HF, Pre-Delay, Front Width, Surround
// Width, Center Wet, L/R Balance, F/B Balance, Mix, Gain, Impulse.
const SurroundReverb::Program SurroundReverb::kFactoryPresets[20] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 100, 0, 100, 70, 73, 0, 100, 100, 50, 0, 0, 100, 0, 0, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset1Name=All Mixed Up", 80.6f, 65.3f, 76, 50, 80, 90.6f, 0, 0,
     44.1f, 0, 0, 43.5f, 3.4f, 10, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset2Name=Auditorium", 46.5f, 11.2f, 100, 53, 48, 10, 196, 196, 50, 0,
     0, 50.6f, 3.6f, 3, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset3Name=Center Stage", 60, 20.6f, 100, 75, 43, 0, 158, 158, 34, 0, 0,
     48.2f, 2.8f, 16, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset4Name=Concert Dimensions", 76.5f, 0, 100, 75, 70, 9, 132, 138, 10,
     0, 0, 46.5f, 2.5f, 4, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset5Name=Drum House", 80, 80, 100, 73, 88, 0, 127, 158, 60, 0, 0, 60,
     2.1f, 2, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset6Name=From The Front", 65, 23.5f, 100, 67, 65, 0, 173, 263, 45, 0,
     36.5f, 45.3f, 4.9f, 4, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset7Name=Full Metal", 59.2f, 61.2f, 100, 72, 79, 0, 292, 257, 50.6f,
     0, 0, 76.5f, 3.2f, 6, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset8Name=Game Time Stadium", 57.1f, 17.1f, 100, 84, 88, 3, 265, 271,
     69.4f, 0, 0, 66.5f, 2.8f, 12, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset9Name=Gnome In My Dome", 76.5f, 76.5f, 100, 59, 63, 0, 134, 132,
     66.5f, 0, 0, 64.1f, 5.5f, 5, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset10Name=Plonx The Tank", 85, 17.1f, 85, 70, 73, 0, 100, 100, 64.1f,
     0, 0, 76.5f, 7.6f, 7, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset11Name=In The Church", 43.5f, 38.8f, 100, 64, 87, 23, 206, 146,
     59.4f, 0, 0, 64.7f, 7, 0, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset12Name=Lost In Space", 82.4f, 81.8f, 68, 62, 99, 14, 265, 265,
     81.2f, 0, 0, 79.4f, 8, 15, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset13Name=Nana's House", 100, 52.9f, 100, 51, 56, 0, 110, 110, 34.1f,
     0, 0, 55.3f, 4.4f, 14, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset14Name=Octet", 91.2f, 14.1f, 100, 61, 87, 0, 100, 100, 50, 0, 0,
     60.6f, 2.1f, 11, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset15Name=Somewhere Not Here", 100, 40.6f, 76, 87, 64, 32, 123, 127,
     100, -9.4f, -32.9f, 66.5f, 3.4f, 10, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset16Name=The Great Outdoors", 50, 50, 78, 82, 77, 0, 144, 109, 24.7f,
     0, 0, 80, 1.5f, 13, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset17Name=The Medium", 100, 15.1f, 100, 60, 67, 0, 100, 100, 50, 0, 0,
     56.5f, 5.2f, 8, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset18Name=The Middle Way", 100, 32.9f, 85, 88, 92, 0, 129, 138, 22.4f,
     0, -7.1f, 50.6f, 0, 9, {}},
    {"$$$/zelaudiofilters/SurroundReverbPresets/Preset19Name=Trapped In The Well", 100, 79.4f, 93, 69, 75, 62, 0, 0,
     67.1f, 0, 0, 67.1f, 1.7f, 1, {}},
};

SurroundReverb::SurroundReverb()
    : ConvolutionEffect(kHalvexSurroundReverbID, Title(), static_cast<int>(kMaxChannels), kParameterCount, true)
{
    SetupParameterInfos();
    // The qualified name picks the AudioFilter version even if a class in between overrides it.
    AudioFilter::SetBlockSize(8192);
    SynchronizeUIParameters();
}

// Defaulted here rather than in the header, so the code that tears down the members and bases is
// generated in this source file.
SurroundReverb::~SurroundReverb() = default;

// Rows are matched to parameters by position: row 5 is kPreDelay, 0 to 100 ms. Keep them in enum
// order. A surplus row fails to compile, but a missing one would compile and leave a zeroed row at
// the end. The impulse range of 0 to 17 gives 18 choices, of which the factory programs use 0 to
// 16.
void SurroundReverb::SetupParameterInfos()
{
    static constexpr InfoRow kRows[kParameterCount] = {
        {"$$$/zelaudiofilters/SurroundReverb/CenterInputGain=Center Input Gain", L"%", 4, 0, 100, true},
        {"$$$/zelaudiofilters/SurroundReverb/LFEInputGain=LFE Input Gain", L"%", 4, 0, 100, true},
        {"$$$/zelaudiofilters/SurroundReverb/RoomSize=Room Size", L"%", 4, 10, 100, false},
        {"$$$/zelaudiofilters/SurroundReverb/DampingLF=Damping LF", L"%", 4, 10, 100, false},
        {"$$$/zelaudiofilters/SurroundReverb/DampingHF=Damping HF", L"%", 4, 10, 100, false},
        {"$$$/zelaudiofilters/SurroundReverb/PreDelay=Pre-Delay", L"ms", 5, 0, 100, false},
        {"$$$/zelaudiofilters/SurroundReverb/FrontWidth=Front Width", L"%", 4, 0, 300, false},
        {"$$$/zelaudiofilters/SurroundReverb/SurroundWidth=Surround Width", L"%", 4, 0, 300, false},
        {"$$$/zelaudiofilters/SurroundReverb/CenterWetLevel=Center Wet Level", L"%", 4, 0, 100, true},
        {"$$$/zelaudiofilters/SurroundReverb/LeftRightBalance=Left Right Balance", L"%", 4, -100, 100, true},
        {"$$$/zelaudiofilters/SurroundReverb/FrontBackBalance=Front Back Balance", L"%", 4, -100, 100, true},
        {"$$$/zelaudiofilters/SurroundReverb/Mix=Mix", L"%", 4, 0, 100, true},
        {"$$$/zelaudiofilters/SurroundReverb/Gain=Gain", L"dB", 2, -18, 18, true},
        {"$$$/zelaudiofilters/SurroundReverb/Impulse=Impulse", L"", 6, 0, 17, false},
    };
    SetupInfosFromRows(kRows, kParameterCount);
}

void SurroundReverb::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    // Names the multichannel base explicitly to step over the direct base and its two-channel
    // rule. An unqualified call would come back to this method and recurse without end.
    MultiChannelAudioFilterBase::RequestIOConfiguration(inputs, outputs);
}

// Hands the value to the engine without scaling, so 43.5 for kMix arrives as 43.5. The finite
// check also protects the impulse case, since converting NaN or infinity to an integer is
// undefined in C++. engine_ must exist before this is called.
void SurroundReverb::SetDSPParameter(int index, float value)
{
    // A value that is not a number of the range (NaN, infinities) leaves the setting as it is.
    if (!std::isfinite(value)) return;
    auto& e = *engine_;
    switch (index) {
    case kCenterInputGain: e.SetCenterInputGain(value); break;
    case kLFEInputGain: e.SetLFEInputGain(value); break;
    case kRoomSize: e.SetRoomSize(value); break;
    case kDampingLF: e.SetDampingLF(value); break;
    case kDampingHF: e.SetDampingHF(value); break;
    case kPreDelay: e.SetPreDelay(value); break;
    case kFrontWidth: e.SetFrontWidth(value); break;
    case kSurroundWidth: e.SetSurroundWidth(value); break;
    case kCenterWetLevel: e.SetCenterWetLevel(value); break;
    case kLeftRightBalance: e.SetLeftRightBalance(value); break;
    case kFrontBackBalance: e.SetFrontBackBalance(value); break;
    case kMix: e.SetMix(value); break;
    case kGain: e.SetGain(value); break;
    case kImpulse: e.SetImpulse(TruncateToUnsigned(value)); break;
    // An unknown index changes nothing and reports nothing.
    default: break;
    }
}

// Reads back from the engine rather than from a cached copy, so the result is what the engine
// reports after any adjustment of its own.
float SurroundReverb::GetDSPParameter(int index)
{
    const auto& e = *engine_;
    switch (index) {
    case kCenterInputGain: return e.GetCenterInputGain();
    case kLFEInputGain: return e.GetLFEInputGain();
    case kRoomSize: return e.GetRoomSize();
    case kDampingLF: return e.GetDampingLF();
    case kDampingHF: return e.GetDampingHF();
    case kPreDelay: return e.GetPreDelay();
    case kFrontWidth: return e.GetFrontWidth();
    case kSurroundWidth: return e.GetSurroundWidth();
    case kCenterWetLevel: return e.GetCenterWetLevel();
    case kLeftRightBalance: return e.GetLeftRightBalance();
    case kFrontBackBalance: return e.GetFrontBackBalance();
    case kMix: return e.GetMix();
    case kGain: return e.GetGain();
    // The engine holds the impulse as a whole number; values as small as 0 to 17 convert to float
    // exactly.
    case kImpulse: return static_cast<float>(e.GetImpulse());
    // An unknown index gives the same 0 as a real setting, such as a pre-delay of 0 ms, so callers
    // cannot use the result to detect a bad index.
    default: return 0.0f;
    }
}

// The caller sizes the vector to six beforehand, even for a stereo layout. With another size, or
// while suspended, the engine is not asked and the vector keeps its old contents, so a reused
// vector still shows the previous readings.
void SurroundReverb::GetInputLevels(std::vector<float>& levels) const
{
    if (levels.size() == kMaxChannels && !IsSuspended()) engine_->GetInputLevels(levels);
}

// Same contract as GetInputLevels, for the signal after processing.
void SurroundReverb::GetOutputLevels(std::vector<float>& levels) const
{
    if (levels.size() == kMaxChannels && !IsSuspended()) engine_->GetOutputLevels(levels);
}

// length counts bytes, not characters: an é takes two. The text needs no terminating zero. A null
// pointer forces the length to 0 as well, so the view never spans memory that is not there and the
// input is treated as empty text.
WString SurroundReverb::DecodeLegacyPath(const char* text, std::size_t length)
{
    return zel::string::UTF8to16(std::string_view(text ? text : "", text ? length : 0));
}

namespace {

// Passes the title key itself, not the localized text from Title().
std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 39};
    d.mono = d.stereo = true;
    return MakeDescriptor(d, kHalvexSurroundReverbID, kSurroundReverbGuid);
}

std::shared_ptr<AudioFilter> CreateFilter(const WString& id)
{
    return CreateEffect<SurroundReverb>(id);
}

// Constructed during static initialization, and nothing else refers to it by name. Objects in one
// source file are initialized in order of definition, so standing last means the GUID and the
// factory programs already exist when it runs. Keep it below them.
const AudioFilterRegistrar sSurroundReverbRegistrar(CreateDescriptor, CreateFilter);

}  // namespace

}  // namespace zelaudiofilters::surroundreverb
