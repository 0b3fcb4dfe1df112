/*
 * Connects the eight reverb parameters to the convolution engine and registers the effect for mono
 * and stereo. Changes arrive through the base class, either one value at a time or as a whole
 * program whose fields are applied one after another; both routes end in the same setter switch.
 * The getter switch reads the engine back, so the two must cover the same indices. The path cutter
 * at the end serves the base class when a custom impulse is chosen and when a preset chunk is
 * saved.
 */
#include "zelaudiofilters/spatial/ConvolutionReverb.h"

#include <cmath>

#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::convolutionreverb {
namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/ConvolutionReverbTitle=Convolution Reverb";

// Localized on the first call and kept, so a later language change does not alter it. A
// function-local static also avoids calling Localize during static initialization of this file.
const WString& Title()
{
    static const WString title = Localize(kTitleKey);
    return title;
}

}  // namespace

const zel::utility::Guid kConvolutionReverbGuid(0xB386E480, 0x5012, 0x488D, 0x9A, 0x75, 0x99, 0x1C, 0x6F, 0x26, 0x66,
                                                0x3B);

// Mix, Room Size, Damping LF, Damping HF, Pre-Delay, Width, Gain, Impulse.
const ConvolutionReverb::Program ConvolutionReverb::kFactoryPresets[15] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 100, 100, 70, 73, 0, 100, -3, 0, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset1Name=A Cold House", 47, 10, 100, 100, 14.4f, 237, -5.3f, 9, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset2Name=Back of the Class", 87, 52, 35, 25, 9.4f, 37, -3, 0, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset3Name=Backstage Area", 78, 28, 62, 88, 7.6f, 169, -1.2f, 5, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset4Name=Bitter Hallway", 58, 48, 83, 34, 9.7f, 233, 5.8f, 4, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset5Name=Corner Verbation", 51, 33, 47, 91, 9.7f, 171, 4.3f, 14, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset6Name=Distant Source", 100, 100, 10, 99, 0, 300, -3.5f, 8, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset7Name=Interred", 100, 10, 100, 73, 14.4f, 0, -4, 2, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset8Name=Judge's Chamber", 76, 81, 21, 82, 6.3f, 96, 2.5f, 1, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset9Name=Memory Space", 76, 87, 83, 15, 33.1f, 250, -5.3f, 11, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset10Name=Public Access Television", 100, 31, 44, 10, 28.1f, 261,
     -15.2f, 6, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset11Name=Smokey Bar", 89, 52, 88, 69, 0, 204, 0, 10, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset12Name=Standing Room Only", 76, 87, 83, 79, 5.8f, 250, -5.3f, 9,
     {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset13Name=Under The Bridge", 100, 100, 100, 99, 71.9f, 285, -3.5f,
     3, {}},
    {"$$$/zelaudiofilters/ConvolutionReverbPresets/Preset14Name=Unreal Chamber", 100, 21, 10, 99, 100, 300, -3.5f, 8, {}},
};

ConvolutionReverb::ConvolutionReverb()
    : ConvolutionEffect(kHalvexConvolutionReverbID, Title(), 2, kParameterCount, false)
{
    // The base constructor has already created the engine and set its sample rate. The infos go in
    // before SynchronizeUIParameters, which runs last.
    SetupParameterInfos();
    AudioFilter::SetBlockSize(8192);
    SynchronizeUIParameters();
}

ConvolutionReverb::~ConvolutionReverb() = default;

void ConvolutionReverb::SetupParameterInfos()
{
    // A row's position becomes its parameter index, so the order must match the constants in the
    // switches below. The array size is fixed, so a forgotten row would still compile, with a null
    // key. The factory presets above stay within these ranges.
    static constexpr InfoRow kRows[kParameterCount] = {
        {"$$$/zelaudiofilters/ConvolutionReverb/Mix=Mix", L"%", 4, 0, 100, true},
        {"$$$/zelaudiofilters/ConvolutionReverb/RoomSize=Room Size", L"%", 4, 10, 100, false},
        {"$$$/zelaudiofilters/ConvolutionReverb/DampingLF=Damping LF", L"%", 4, 10, 100, false},
        {"$$$/zelaudiofilters/ConvolutionReverb/DampingHF=Damping HF", L"%", 4, 10, 100, false},
        {"$$$/zelaudiofilters/ConvolutionReverb/PreDelay=Pre-Delay", L"ms", 5, 0, 100, false},
        {"$$$/zelaudiofilters/ConvolutionReverb/Width=Width", L"%", 4, 0, 300, false},
        {"$$$/zelaudiofilters/ConvolutionReverb/Gain=Gain", L"dB", 2, -18, 18, true},
        {"$$$/zelaudiofilters/ConvolutionReverb/Impulse=Impulse", L"", 6, 0, 17, false},
    };
    SetupInfosFromRows(kRows, kParameterCount);
}

void ConvolutionReverb::SetDSPParameter(int index, float value)
{
    // A value that is not a number of the range (NaN, infinities) leaves the setting as it is.
    if (!std::isfinite(value)) return;
    switch (index) {
    case kMix: engine_->SetMix(value); break;
    case kRoomSize: engine_->SetRoomSize(value); break;
    case kDampingLF: engine_->SetDampingLF(value); break;
    case kDampingHF: engine_->SetDampingHF(value); break;
    case kPreDelay: engine_->SetPreDelay(value); break;
    case kWidth: engine_->SetFrontWidth(value); break;
    case kGain: engine_->SetGain(value); break;
    // The impulse number travels as a float. ProgramFromUI converts it with the same function, so
    // a single change and a whole program select the same impulse.
    case kImpulse: engine_->SetImpulse(TruncateToUnsigned(value)); break;
    default: break;
    }
}

// Asks the engine instead of a stored copy, so the result is the setting in effect. An unknown
// index gives 0, which a caller can't tell from a real zero such as no pre-delay.
float ConvolutionReverb::GetDSPParameter(int index)
{
    switch (index) {
    case kMix: return engine_->GetMix();
    case kRoomSize: return engine_->GetRoomSize();
    case kDampingLF: return engine_->GetDampingLF();
    case kDampingHF: return engine_->GetDampingHF();
    case kPreDelay: return engine_->GetPreDelay();
    case kWidth: return engine_->GetFrontWidth();
    case kGain: return engine_->GetGain();
    case kImpulse: return static_cast<float>(engine_->GetImpulse());
    default: return 0.0f;
    }
}

// The legacy loader passes the length up to the first zero byte. The text need not be
// zero-terminated, and with an empty path the pointer may be null, so only the length bounds it.
WString ConvolutionReverb::DecodeLegacyPath(const char* text, std::size_t length)
{
    return zel::string::AsciiToUTF16(text, length);
}

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 39};
    // Agrees with the limit of 2 channels given to the base constructor.
    d.mono = d.stereo = true;
    return MakeDescriptor(d, kHalvexConvolutionReverbID, kConvolutionReverbGuid);
}

std::shared_ptr<AudioFilter> CreateFilter(const WString& id)
{
    return CreateEffect<ConvolutionReverb>(id);
}

const AudioFilterRegistrar sConvolutionReverbRegistrar(CreateDescriptor, CreateFilter);

}  // namespace

// Counts UTF-16 units, not string elements: an element above 0xFFFF needs two. With a limit of
// 4096, after 4095 plain characters such an element would make 4097, so it is dropped whole and
// 4095 are kept. At two bytes a unit, the result fits the 8192-byte path block of a preset chunk.
WString CutToPathLimit(const WString& path)
{
    std::size_t units = 0, keep = 0;
    for (; keep < path.size(); ++keep) {
        const std::size_t width = static_cast<std::uint32_t>(path[keep]) > 0xFFFF ? 2 : 1;
        if (units + width > ConvolutionReverbDSP::kMaxPathUnits) break;
        units += width;
    }
    // keep is an element count, which can be smaller than units; a path within the limit comes
    // back whole.
    return path.substr(0, keep);
}

}  // namespace zelaudiofilters::convolutionreverb
