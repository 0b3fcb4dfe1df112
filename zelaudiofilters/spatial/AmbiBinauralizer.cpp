/*
 * Connects the ambisonics renderer to the effect framework: it prepares the renderer and its HRIR
 * set, passes audio blocks through with the current head orientation, and routes angle changes to
 * the processing side. The renderer works on data owned by the HRIR set, so a set is loaded only
 * once the renderer exists and unloaded before it is released. Angles set on the main thread while
 * running travel as a posted program; otherwise they are stored directly.
 */
#include "zelaudiofilters/spatial/AmbiBinauralizer.h"

#include <algorithm>

#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters {

using zel::utility::Guid;

const WString kAmbisonicsBinauralizerID =
    Guid(0x63D90AC8, 0x91F0, 0x466A, 0xB4, 0xE8, 0x10, 0x2A, 0xEC, 0xE3, 0xF4, 0xC2).AsString();

namespace ambisonics::binauralizer {
namespace {

const Guid kAmbisonicsBinauralizerGuid(0x8F7DFF02, 0x14F8, 0x46E9, 0xAD, 0x3D, 0xDE, 0x14, 0x28, 0x45, 0x6F, 0x69);
const char* const kTitleKey = "$$$/zelaudiofilters/BinauralizerAmbiTitle=Binauralizer - Ambisonics";
const char* const kNameKeys[AmbiBinauralizer::kAngleCount] = {"$$$/zelaudiofilters/ambisonics/binauralizer/Yaw=Pan",
                                                               "$$$/zelaudiofilters/ambisonics/binauralizer/Pitch=Tilt",
                                                               "$$$/zelaudiofilters/ambisonics/binauralizer/Roll=Roll"};

// The named layouts are compared before the channel counts, or a two-channel matrix layout would
// be called "Stereo". Any other size, such as six channels, falls through to "Multichannel".
WString BusName(const ChannelLayout& layout)
{
    if (layout == zelmediatypes::CreateAmbisonicsBFormatChannelLayout()) return L"Ambisonics B-Format";
    if (layout == zelmediatypes::CreateMatrixStereoChannelLayout()) return L"Matrix Stereo";
    if (layout.size() == 1) return L"Mono";
    if (layout.size() == 2) return L"Stereo";
    return L"Multichannel";
}

}  // namespace

AmbiBinauralizer::AmbiBinauralizer()
    : OrientationEffect(kAmbisonicsBinauralizerID, Localize(kTitleKey), 2, kAngleCount)
{
    if (GetSampleRate() != 44100.0f) AudioFilter::SetSampleRate(44100.0f);
    SetupOrientationParameters(kNameKeys);
    if (GetBlockSize() != 8192) AudioFilter::SetBlockSize(8192);
    // The processor is built from the rate and block size set above, and must exist before
    // CreateHRIR: without it UseHRIR would keep the set but skip loading it.
    CreateProcessor();
    CreateHRIR();
    SynchronizeUIParameters();
}

// dsp_ is a base class member and would otherwise outlive hrir_, which is destroyed with this
// class's own members.
AmbiBinauralizer::~AmbiBinauralizer()
{
    // The renderer lets go of the set's data before the set is released.
    DestroyHRIR();
    dsp_.reset();
}

void AmbiBinauralizer::CreateHRIR()
{
    UseHRIR(GetDefaultHRIR());
}

// Taking the pointer by value keeps the set alive even when it is the one already held, which
// DestroyHRIR lets go of before it is loaded again.
void AmbiBinauralizer::UseHRIR(std::shared_ptr<HRIR> set)
{
    DestroyHRIR();
    hrir_ = std::move(set);
    hrirError_.clear();
    if (dsp_ && hrir_) dsp_->Load(hrir_->GetDescriptor(), hrir_->GetLeftData(), hrir_->GetRightData());
}

void AmbiBinauralizer::DestroyHRIR()
{
    if (dsp_ && hrir_) dsp_->Unload();
    hrir_.reset();
    hrirError_.clear();
}

void AmbiBinauralizer::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // All channels start out flagged silent, and the early returns leave it so without writing to
    // out.
    outFlags = SilenceFlags(~std::uint64_t(0));
    if (!in || !out || !dsp_) return;
    if (inFlags == SilenceFlags(~std::uint64_t(0))) {
        // The renderer is skipped; its history must not carry over into the next sound.
        dsp_->Restart();
        return;
    }
    const int outputs = std::max(0, GetNumberOfOutputChannels());
    dsp_->Process(GetHeadOrientation(), frames, std::max(0, GetNumberOfInputChannels()), outputs, in, out);
    // Rendered channels lose their silence flag: two outputs clear bits 0 and 1. The cap of 64
    // matches the width of the flag word.
    for (int c = 0; c < std::min(outputs, 64); ++c) outFlags.Clear(static_cast<std::size_t>(c));
}

void AmbiBinauralizer::DoSetParameter(int index, float degrees)
{
    if (index < 0 || index >= kAngleCount) return;
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        // The UI value must be stored first, since the program posted next is read back from all
        // three UI values. Setting index 1 to 30 posts the old yaw and roll with a pitch of 30.
        // When suspended, or when posting is impossible, only this angle is stored, at once.
        SetUIParameter(index, degrees);
        if (!IsSuspended() && PostProgram({std::string(), GetUIParameter(0), GetUIParameter(1), GetUIParameter(2)})) return;
    }
    SetDSPParameter(index, degrees);
}

void AmbiBinauralizer::RequestIOConfiguration(const LayoutList& inputs, const LayoutList&)
{
    // Clearing first keeps repeated requests from piling up buses; the channel notifications come
    // last, when the new buses are in place.
    ClearBusConfiguration();
    for (const auto& layout : inputs) AddInputBus(AudioBusDescription(BusName(layout), layout, AudioBusDescription::kMain));
    const auto stereo = zelmediatypes::CreateMatrixStereoChannelLayout();
    AddOutputBus(AudioBusDescription(BusName(stereo), stereo, AudioBusDescription::kMain));
    OnNumberOfChannelsChanged(stereo.size());
    OnChannelLayoutChanged(stereo);
}

ImpulseResponseAudioFilterBase::FileFormats AmbiBinauralizer::GetFileFormats()
{
    FileFormats formats;
    for (const auto& [key, extensions] : GetSupportedHRIRFormats())
        formats.emplace_back(key, zel::Vector<WString>(extensions.begin(), extensions.end()));
    return formats;
}

bool AmbiBinauralizer::HasCustomImpulseFileLoadError(WString& text)
{
    text = hrirError_;
    return false;
}

namespace {
// Statics in one source file are initialised in order, so placing this last ensures that the ID
// and GUID above exist before registration.
const AudioFilterRegistrar sAmbisonicsBinauralizerRegistrar(
    [] { return MakeDescriptor({kTitleKey, 44, false, false, false, true}, kAmbisonicsBinauralizerID, kAmbisonicsBinauralizerGuid); },
    CreateEffect<AmbiBinauralizer>);
}  // namespace

}  // namespace ambisonics::binauralizer
}  // namespace zelaudiofilters
