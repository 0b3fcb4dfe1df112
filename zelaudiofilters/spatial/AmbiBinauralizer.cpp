#include "zelaudiofilters/spatial/AmbiBinauralizer.h"

#include <algorithm>
#include <cmath>

#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/MemoryStream.h"

namespace zelaudiofilters {

using zel::utility::Guid;

const WString kAmbisonicsBinauralizerID =
    Guid(0x63D90AC8, 0x91F0, 0x466A, 0xB4, 0xE8, 0x10, 0x2A, 0xEC, 0xE3, 0xF4, 0xC2).AsString();

namespace ambisonics::binauralizer {
namespace {

const Guid kAmbisonicsBinauralizerGuid(0x8F7DFF02, 0x14F8, 0x46E9, 0xAD, 0x3D, 0xDE, 0x14, 0x28, 0x45, 0x6F, 0x69);
constexpr int kAngleCount = 3;
const char* const kTitleKey = "$$$/zelaudiofilters/BinauralizerAmbiTitle=Binauralizer - Ambisonics";
const char* const kNameKeys[kAngleCount] = {"$$$/zelaudiofilters/ambisonics/binauralizer/Yaw=Pan",
                                            "$$$/zelaudiofilters/ambisonics/binauralizer/Pitch=Tilt",
                                            "$$$/zelaudiofilters/ambisonics/binauralizer/Roll=Roll"};

float ToNormal(float degrees)
{
    return (degrees + 180.0f) / 360.0f;
}
float ToDegrees(float normal)
{
    return normal * 360.0f - 180.0f;
}
std::uint64_t RateOf(float rate)
{
    return std::isfinite(rate) && rate > 0.0f ? static_cast<std::uint64_t>(rate) : 0;
}

WString BusName(const ChannelLayout& layout)
{
    if (layout == zelmediatypes::CreateAmbisonicsBFormatChannelLayout()) return L"Ambisonics B-Format";
    if (layout == zelmediatypes::CreateMatrixStereoChannelLayout()) return L"Matrix Stereo";
    if (layout.size() == 1) return L"Mono";
    if (layout.size() == 2) return L"Stereo";
    return L"Multichannel";
}

}  // namespace

const AmbiBinauralizer::Program AmbiBinauralizer::kFactoryPresets[1] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 0.0f, 0.0f, 0.0f}};

AmbiBinauralizer::AmbiBinauralizer()
    : ImpulseResponseAudioFilterBase(kAmbisonicsBinauralizerID, Localize(kTitleKey), 2, kAngleCount)
{
    if (GetSampleRate() != 44100.0f) AudioFilter::SetSampleRate(44100.0f);
    SetupParameterInfos();
    if (GetBlockSize() != 8192) AudioFilter::SetBlockSize(8192);
    dsp_ = std::make_unique<dsp::ambi::AmbisonicsBinauralizer>(RateOf(GetSampleRate()), static_cast<std::uint32_t>(GetBlockSize()),
                                                               1, dsp::ambi::ChannelOrdering::kFuMa,
                                                               dsp::ambi::Normalization::kMaxN);
    CreateHRIR();
    SynchronizeUIParameters();
}

AmbiBinauralizer::~AmbiBinauralizer()
{
    // The renderer lets go of the set's data before the set is released.
    DestroyHRIR();
    dsp_.reset();
}

void AmbiBinauralizer::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    for (int i = 0; i < kAngleCount; ++i)
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(kNameKeys[i]), L"\u00B0", 0, i, -180.0f, 180.0f, true, false, 1, 6));
    SwapParameterInfos(infos);
}

void AmbiBinauralizer::CreateHRIR()
{
    UseHRIR(GetDefaultHRIR());
}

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

void AmbiBinauralizer::ResetBinauralizer()
{
    if (dsp_) dsp_->Reset(RateOf(GetSampleRate()), static_cast<std::uint32_t>(std::max(0, GetBlockSize())));
}

void AmbiBinauralizer::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    ImpulseResponseAudioFilterBase::SetSampleRate(rate);
    ResetBinauralizer();
}

void AmbiBinauralizer::SetBlockSize(int frames)
{
    if (frames == GetBlockSize()) return;
    ImpulseResponseAudioFilterBase::SetBlockSize(frames);
    ResetBinauralizer();
}

dsp::ambi::EulerAngle AmbiBinauralizer::GetHeadOrientation() const
{
    dsp::ambi::EulerAngle angle;
    angle.order = 0;
    angle.pitch = ToDegrees(pitch_.load(std::memory_order_relaxed));
    angle.yaw = ToDegrees(yaw_.load(std::memory_order_relaxed));
    angle.roll = ToDegrees(roll_.load(std::memory_order_relaxed));
    angle.degrees = true;
    return angle;
}

void AmbiBinauralizer::Resume()
{
    AudioFilter::Resume();
    if (dsp_) dsp_->Resume(GetHeadOrientation());
}

void AmbiBinauralizer::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    outFlags = SilenceFlags(~std::uint64_t(0));
    if (!in || !out || !dsp_) return;
    if (inFlags == SilenceFlags(~std::uint64_t(0))) {
        // The renderer is skipped; its history must not carry over into the next sound.
        dsp_->Restart();
        return;
    }
    const int outputs = std::max(0, GetNumberOfOutputChannels());
    dsp_->Process(GetHeadOrientation(), frames, std::max(0, GetNumberOfInputChannels()), outputs, in, out);
    for (int c = 0; c < std::min(outputs, 64); ++c) outFlags.Clear(static_cast<std::size_t>(c));
}

void AmbiBinauralizer::SetDSPParameter(int index, float degrees)
{
    if (std::isnan(degrees)) return;
    const float n = std::clamp(ToNormal(degrees), 0.0f, 1.0f);
    switch (index) {
    case 0: yaw_.store(n, std::memory_order_relaxed); break;
    case 1: pitch_.store(n, std::memory_order_relaxed); break;
    case 2: roll_.store(n, std::memory_order_relaxed); break;
    default: break;
    }
}

float AmbiBinauralizer::GetDSPParameter(int index)
{
    switch (index) {
    case 0: return ToDegrees(yaw_.load(std::memory_order_relaxed));
    case 1: return ToDegrees(pitch_.load(std::memory_order_relaxed));
    case 2: return ToDegrees(roll_.load(std::memory_order_relaxed));
    default: return 0.0f;
    }
}

void AmbiBinauralizer::DoSetParameter(int index, float degrees)
{
    if (index < 0 || index >= kAngleCount) return;
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        SetUIParameter(index, degrees);
        if (!IsSuspended()) {
            auto self = std::dynamic_pointer_cast<AmbiBinauralizer>(weak_from_this().lock());
            if (self) {
                const Program program{std::string(), GetUIParameter(0), GetUIParameter(1), GetUIParameter(2)};
                Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<AmbiBinauralizer>, Program>>(self, program));
                return;
            }
        }
    }
    SetDSPParameter(index, degrees);
}

void AmbiBinauralizer::SetDSPProgram(const Program& program)
{
    SetDSPParameter(0, program.yaw);
    SetDSPParameter(1, program.pitch);
    SetDSPParameter(2, program.roll);
}

void AmbiBinauralizer::SetProgram(const Program& program)
{
    if (!zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        SetDSPProgram(program);
        return;
    }
    SetUIParameter(0, program.yaw);
    SetUIParameter(1, program.pitch);
    SetUIParameter(2, program.roll);
    if (IsSuspended()) {
        SetDSPProgram(program);
        return;
    }
    auto self = std::dynamic_pointer_cast<AmbiBinauralizer>(weak_from_this().lock());
    if (!self) {
        SetDSPProgram(program);  // not owned by a shared pointer: apply directly
        return;
    }
    Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<AmbiBinauralizer>, Program>>(self, program));
}

WString AmbiBinauralizer::GetFactoryPresetName(int index)
{
    return index == 0 ? Localize(kFactoryPresets[0].name.c_str()) : WString();
}

void AmbiBinauralizer::SetFactoryPreset(int index)
{
    if (index == 0) SetProgram(kFactoryPresets[0]);
}

bool AmbiBinauralizer::SaveChunkData(PresetData& data) const
{
    utility::MemoryStream stream;
    stream.WriteU64(kAmbiChunkSignature);
    stream.WriteU32(kAngleCount);
    stream.WriteU32(1);
    for (int i = 0; i < kAngleCount; ++i) stream.WriteF32(GetUIParameter(i));
    data.SetPresetType(PresetData::kChunk);
    data.SetChunkData(stream.GetData(), stream.GetSize());
    data.SetVersion(1.0f);
    return true;
}

bool AmbiBinauralizer::LoadChunkData(const PresetData& data)
{
    const auto& bytes = data.GetChunkData();
    if (bytes.size() <= 8 || bytes.size() > 0xFFFFFFFFu) return false;
    utility::MemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (stream.ReadU64() != kAmbiChunkSignature) return false;
    // Every value is read before any is applied: a short chunk changes nothing.
    Program program;
    try {
        if (stream.ReadU32() != static_cast<std::uint32_t>(kAngleCount)) return false;
        if (stream.ReadU32() > 1u) return false;
        program.yaw = stream.ReadF32();
        program.pitch = stream.ReadF32();
        program.roll = stream.ReadF32();
    } catch (const std::domain_error&) {
        return false;
    }
    if (!std::isfinite(program.yaw) || !std::isfinite(program.pitch) || !std::isfinite(program.roll)) return false;
    SetProgram(program);
    return true;
}

void AmbiBinauralizer::RequestIOConfiguration(const LayoutList& inputs, const LayoutList&)
{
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
const AudioFilterRegistrar sAmbisonicsBinauralizerRegistrar(
    [] { return MakeDescriptor({kTitleKey, 44, false, false, false, true}, kAmbisonicsBinauralizerID, kAmbisonicsBinauralizerGuid); },
    CreateEffect<AmbiBinauralizer>);
}  // namespace

}  // namespace ambisonics::binauralizer
}  // namespace zelaudiofilters
