#include "zelaudiofilters/spatial/AmbiPanner.h"

#include <algorithm>
#include <cmath>

#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/MemoryStream.h"

namespace zelaudiofilters {

using zel::utility::Guid;

const WString kAmbisonicsPannerID = Guid(0x11CA753D, 0x9253, 0x48EC, 0xBA, 0x09, 0x93, 0xE0, 0x04, 0xEC, 0x29, 0x3B).AsString();

namespace ambisonics::panner {
namespace {

const Guid kAmbisonicsPannerGuid(0x05B8DE56, 0x9B08, 0x45ED, 0x90, 0x27, 0xCD, 0xE3, 0x72, 0xDB, 0xC0, 0xD7);
constexpr int kAngleCount = 3;
const char* const kNameKeys[kAngleCount] = {"$$$/zelaudiofilters/AmbiPanner/Yaw=Pan", "$$$/zelaudiofilters/AmbiPanner/Pitch=Tilt",
                                            "$$$/zelaudiofilters/AmbiPanner/Roll=Roll"};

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

}  // namespace

const AmbiPanner::Program AmbiPanner::kFactoryPresets[1] = {{"$$$/zelaudiofilters/DefaultPresetName=(Default)", 0.0f, 0.0f, 0.0f}};

AmbiPanner::AmbiPanner()
    : HXAudioFilterBase(kAmbisonicsPannerID, Localize("$$$/zelaudiofilters/PannerAmbiTitle=Panner - Ambisonics"), 32, kAngleCount,
                        false)
{
    if (GetSampleRate() != 44100.0f) AudioFilter::SetSampleRate(44100.0f);
    if (GetBlockSize() != 8192) AudioFilter::SetBlockSize(8192);
    dsp_ = std::make_unique<dsp::ambi::AmbisonicsPanner>(RateOf(GetSampleRate()), static_cast<std::uint32_t>(GetBlockSize()), 1,
                                                         dsp::ambi::ChannelOrdering::kFuMa, dsp::ambi::Normalization::kMaxN);
    SetupParameterInfos();
    SynchronizeUIParameters();
}

AmbiPanner::~AmbiPanner() = default;

void AmbiPanner::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    for (int i = 0; i < kAngleCount; ++i)
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(kNameKeys[i]), L"\u00B0", 0, i, -180.0f, 180.0f, true, false, 1, 6));
    SwapParameterInfos(infos);
}

void AmbiPanner::ResetPanner()
{
    if (dsp_) dsp_->Reset(RateOf(GetSampleRate()), static_cast<std::uint32_t>(std::max(0, GetBlockSize())));
}

void AmbiPanner::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    HXAudioFilterBase::SetSampleRate(rate);
    ResetPanner();
}

void AmbiPanner::SetBlockSize(int frames)
{
    if (frames == GetBlockSize()) return;
    HXAudioFilterBase::SetBlockSize(frames);
    ResetPanner();
}

dsp::ambi::EulerAngle AmbiPanner::GetHeadOrientation() const
{
    dsp::ambi::EulerAngle angle;
    angle.order = 0;
    angle.pitch = ToDegrees(pitch_.load(std::memory_order_relaxed));
    angle.yaw = ToDegrees(yaw_.load(std::memory_order_relaxed));
    angle.roll = ToDegrees(roll_.load(std::memory_order_relaxed));
    angle.degrees = true;
    return angle;
}

void AmbiPanner::Resume()
{
    AudioFilter::Resume();
    if (dsp_) dsp_->Resume(GetHeadOrientation());
}

void AmbiPanner::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    if (!in || !out || !dsp_ || frames <= 0) return;
    const std::size_t inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const std::size_t outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    const std::size_t channels = std::min(inputs, outputs);
    dsp_->Process(GetHeadOrientation(), frames, in, out, channels, inFlags, outFlags);
    for (std::size_t c = channels; c < outputs; ++c) {
        std::fill(out[c], out[c] + frames, 0.0f);
        outFlags.Set(c);
    }
}

void AmbiPanner::SetDSPParameter(int index, float degrees)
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

float AmbiPanner::GetDSPParameter(int index)
{
    switch (index) {
    case 0: return ToDegrees(yaw_.load(std::memory_order_relaxed));
    case 1: return ToDegrees(pitch_.load(std::memory_order_relaxed));
    case 2: return ToDegrees(roll_.load(std::memory_order_relaxed));
    default: return 0.0f;
    }
}

void AmbiPanner::SetDSPProgram(const Program& program)
{
    SetDSPParameter(0, program.yaw);
    SetDSPParameter(1, program.pitch);
    SetDSPParameter(2, program.roll);
}

void AmbiPanner::SetProgram(const Program& program)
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
    auto self = std::dynamic_pointer_cast<AmbiPanner>(weak_from_this().lock());
    if (!self) {
        SetDSPProgram(program);  // not owned by a shared pointer (tests): apply directly
        return;
    }
    Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<AmbiPanner>, Program>>(self, program));
}

WString AmbiPanner::GetFactoryPresetName(int index)
{
    return index == 0 ? Localize(kFactoryPresets[0].name.c_str()) : WString();
}

void AmbiPanner::SetFactoryPreset(int index)
{
    if (index == 0) SetProgram(kFactoryPresets[0]);
}

bool AmbiPanner::SaveChunkData(PresetData& data) const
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

bool AmbiPanner::LoadChunkData(const PresetData& data)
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

void AmbiPanner::RequestIOConfiguration(const LayoutList&, const LayoutList&)
{
    ClearBusConfiguration();
    const auto layout = zelmediatypes::CreateAmbisonicsBFormatChannelLayout();
    AddInputBus(AudioBusDescription(L"Ambisonics B-Format", layout, AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(L"Ambisonics B-Format", layout, AudioBusDescription::kMain));
    OnNumberOfChannelsChanged(layout.size());
    OnChannelLayoutChanged(layout);
}

namespace {
const AudioFilterRegistrar sAmbisonicsPannerRegistrar(
    [] {
        return MakeDescriptor({"$$$/zelaudiofilters/PannerAmbiTitle=Panner - Ambisonics", 44, false, false, false, true},
                              kAmbisonicsPannerID, kAmbisonicsPannerGuid);
    },
    CreateEffect<AmbiPanner>);
}  // namespace

}  // namespace ambisonics::panner
}  // namespace zelaudiofilters
