#include "zelaudiofilters/filters/ScientificFilter.h"

#include <algorithm>
#include <cmath>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

const WString kScientificFilterID =
    zel::utility::Guid(0x4D0A6193, 0x2769, 0x4497, 0xA2, 0x8E, 0x30, 0xE4, 0x2D, 0x1B, 0xC3, 0x76).AsString();

namespace scientificfilter {
namespace {

const zel::utility::Guid kScientificFilterGuid(0xD0F4D50B, 0xFFDE, 0x4188, 0xBB, 0x2F, 0xF7, 0x54, 0x4C, 0x0D, 0x01,
                                                0xC7);
constexpr const char* kTitleKey = "$$$/zelaudiofilters/ScientificFilterTitle=Scientific Filter";
// The curve data never holds more points than a display can use.
constexpr int kMaxCurvePoints = 1 << 16;

struct ParameterRow {
    const char* nameKey;
    int unit;
    const wchar_t* label;
};
constexpr ParameterRow kParameterRows[ScientificFilter::kParameterCount] = {
    {"$$$/zelaudiofilters/ScientificFilter/FilterType=Filter Type", 0, L""},
    {"$$$/zelaudiofilters/ScientificFilter/FilterMode=Filter Mode", 0, L""},
    {"$$$/zelaudiofilters/ScientificFilter/OrderValue=Order Value", 0, L""},
    {"$$$/zelaudiofilters/ScientificFilter/OrderEnabled=Order Mode Enabled", 0, L""},
    {"$$$/zelaudiofilters/ScientificFilter/StopAttn=Stop Attn", 2, L"dB"},
    {"$$$/zelaudiofilters/ScientificFilter/Param6=Param6", 0, L""},
    {"$$$/zelaudiofilters/ScientificFilter/Param7=Param7", 0, L""},
    {"$$$/zelaudiofilters/ScientificFilter/Param8=Param8", 0, L""},
    {"$$$/zelaudiofilters/ScientificFilter/Param9=Param9", 0, L""},
    {"$$$/zelaudiofilters/ScientificFilter/PassRipple=Pass Ripple", 2, L"dB"},
    {"$$$/zelaudiofilters/ScientificFilter/ActualRipple=Actual Ripple", 2, L"dB"},
    {"$$$/zelaudiofilters/ScientificFilter/Gain=Gain", 2, L"dB"},
    {"$$$/zelaudiofilters/ScientificFilter/OriginalSampleRate=Original Sample Rate", 1, L"Hz"},
};

}  // namespace

const ScientificFilter::Preset ScientificFilter::kFactoryPresets[kPresetCount] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)",
     {0.0f, 0.0f, 0.05f, 1.0f, 0.05208333f, 0.001337869f, 0.001504989f, 0.001210431f, 0.00138322f, 0.0f, 0.00833333f,
      0.5f, 0.2296875f}},
    {"$$$/zelaudiofilters/ScientificFilter/HumNotchFilter=60Hz Hum Notch Filter",
     {0.0f, 1.0f, 0.05f, 1.0f, 0.05208333f, 0.001337869f, 0.001504989f, 0.001210431f, 0.00138322f, 0.0f, 0.00833333f,
      0.5f, 0.2296875f}},
    {"$$$/zelaudiofilters/ScientificFilter/DropOffBelow=Drop Off Below 250Hz",
     {0.3333333f, 0.3333333f, 0.15f, 1.0f, 0.05208333f, 0.004960318f, 0.005668934f, 0.362812f, 0.408163f, 0.0f,
      0.00833333f, 0.5f, 0.2296875f}},
    {"$$$/zelaudiofilters/ScientificFilter/HissCut=Hiss Cut (above 10kHz)",
     {0.6666667f, 0.0f, 0.15f, 1.0f, 0.05208333f, 0.2267569f, 0.2551016f, 0.0525f, 0.06f, 0.0f, 0.00008333f, 0.5f,
      0.2296875f}},
    {"$$$/zelaudiofilters/ScientificFilter/LeaveTheBass=Leave the Bass (10Hz to 400Hz)",
     {0.6666667f, 0.6666667f, 0.05f, 1.0f, 0.05208333f, 0.0001984127f, 0.0002267574f, 0.009070295f, 0.01020408f,
      0.00833333f, 0.00833333f, 0.5f, 0.2296875f}},
    {"$$$/zelaudiofilters/ScientificFilter/NotchAround=Notch around 1kHz by 6dB",
     {0.6666667f, 1.0f, 0.175f, 0.0f, 0.03125f, 0.02154195f, 0.0217687f, 0.0219955f, 0.0238095f, 0.00008333f,
      0.00008333f, 0.5f, 0.2296875f}},
    {"$$$/zelaudiofilters/ScientificFilter/RemoveSubsonic=Remove Subsonic Rumble",
     {0.3333333f, 0.3333333f, 0.45f, 1.0f, 0.05208333f, 0.0005555556f, 0.0006349206f, 0.1133789f, 0.127551f, 0.0f,
      0.00833333f, 0.5f, 0.2296875f}},
    {"$$$/zelaudiofilters/ScientificFilter/Strictly=Strictly 1kHz",
     {0.3333333f, 0.6666667f, 1.0f, 0.0f, 0.078125f, 0.009920635f, 0.01133787f, 0.03401361f, 0.03826531f, 0.0f,
      0.00833333f, 0.53f, 0.2296875f}},
};

ScientificFilter::ScientificFilter()
    : MultiChannelAudioFilterBase(kScientificFilterID, Localize(kTitleKey), 32),
      meter_(new dsp::spectrummeter::SpectrumMeterDSP(44100.0f, 2))
{
    for (int i = 0; i < kParameterCount; ++i) {
        float lo = 0.0f, hi = 1.0f;
        dsp::scientificfilter::ScientificFilterDSP::GetBounds(i, lo, hi);
        const ParameterRow& row = kParameterRows[i];
        parameterInfos_.push_back(std::make_shared<GenericParameterInfo>(Localize(row.nameKey), WString(row.label),
                                                                         row.unit, i, lo, hi, false, false, 1, 6));
    }
}

ScientificFilter::~ScientificFilter() = default;

void ScientificFilter::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    // Rates the designer cannot take (not finite, below 1, beyond an int) leave it as it was.
    if (rate >= 1.0f && rate < 2.0e9f) filter_.SetSampleRate(static_cast<int>(rate));
    if (rate > 0.0f && std::isfinite(rate)) meter_->SetSampleRate(rate);
}

void ScientificFilter::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    const int channels = static_cast<int>(std::min<std::size_t>(count, 32));
    filter_.SetChannels(channels);
    meter_->SetChannelCount(channels);
}

void ScientificFilter::Suspend()
{
    AudioFilter::Suspend();
    filter_.Suspend();
}

void ScientificFilter::Resume()
{
    AudioFilter::Resume();
    filter_.Resume();
}

void ScientificFilter::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags&)
{
    if (frames <= 0) return;
    const int inputs = std::max(0, GetNumberOfInputChannels());
    const int outputs = std::max(0, GetNumberOfOutputChannels());
    // Channels the buses do not both have are not filtered; extra outputs are silent.
    const int channels = std::min({filter_.GetChannels(), inputs, outputs});
    filter_.Process(in, out, frames, channels);
    for (int c = channels; c < outputs; ++c) std::fill_n(out[c], frames, 0.0f);
    if (meterActive_.load(std::memory_order_relaxed) && meter_->GetChannelCount() <= outputs)
        meter_->Process(out, frames, inFlags);
}

void ScientificFilter::SetParameter(int index, float normalized)
{
    if (index < 0) return;
    if (index >= kParameterCount) {
        filter_.ParamsHaveBeenUpdated();
        return;
    }
    if (IsLoadingSettings()) {
        loadedValues_[static_cast<std::size_t>(index)].store(normalized, std::memory_order_relaxed);
        return;
    }
    filter_.SetParameter(index, parameterInfos_[static_cast<std::size_t>(index)]->FromNormalized(normalized));
    AudioFilter::SetParameter(index, normalized);
    filter_.ParamsHaveBeenUpdated();
}

float ScientificFilter::GetParameter(int index)
{
    if (!IsValidIndex(index)) return 0.0f;
    return parameterInfos_[static_cast<std::size_t>(index)]->ToNormalized(filter_.GetParameter(index));
}

ParameterInfoPtr ScientificFilter::GetParameterInfo(int index)
{
    if (!IsValidIndex(index)) return {};
    return parameterInfos_[static_cast<std::size_t>(index)];
}

WString ScientificFilter::GetParameterString(int index)
{
    if (!IsValidIndex(index)) return {};
    const float plain = parameterInfos_[static_cast<std::size_t>(index)]->FromNormalized(GetParameter(index));
    return zel::string::NumberToString(static_cast<double>(plain), 1, 2, {}, 31);
}

WString ScientificFilter::GetFactoryPresetName(int index)
{
    if (index < 0 || index >= kPresetCount) return {};
    return Localize(kFactoryPresets[index].nameKey);
}

void ScientificFilter::SetFactoryPreset(int index)
{
    presetIsUpdating_ = true;
    if (index >= 0 && index < kPresetCount)
        for (int p = 0; p < kParameterCount; ++p) SetParameter(p, kFactoryPresets[index].values[p]);
    filter_.ParamsHaveBeenUpdated();
    presetIsUpdating_ = false;
}

bool ScientificFilter::LoadSettings(const PresetData& data)
{
    StartLoadingSettings();
    const bool loaded = AudioFilter::LoadSettings(data);
    FinishLoadingSettings(loaded);
    return loaded;
}

void ScientificFilter::StartLoadingSettings()
{
    // Values a load does not bring (or a refused load) leave the current ones in place.
    for (int p = 0; p < kParameterCount; ++p) Loaded(p).store(GetParameter(p), std::memory_order_relaxed);
    AudioFilter::StartLoadingSettings();
}

void ScientificFilter::FinishLoadingSettings(bool success)
{
    AudioFilter::FinishLoadingSettings(success);
    constexpr int kRate = kParameterCount - 1;
    if (success) {
        // The original sample rate follows the other values.
        for (int p = 0; p < kRate; ++p) SetParameter(p, Loaded(p).load(std::memory_order_relaxed));
        SetParameter(kRate, Loaded(kRate).load(std::memory_order_relaxed));
        for (int p = 0; p < kRate; ++p) Loaded(p).store(GetParameter(p), std::memory_order_relaxed);
    }
    for (int p = 0; p < kRate; ++p) SetParameterAutomated(p, Loaded(p).load(std::memory_order_relaxed));
    if (success) SendPresetChanged();
}

bool ScientificFilter::LoadParams(const PresetData& preset)
{
    const bool result = AudioFilter::LoadParams(preset);
    SendPresetChanged();
    return result;
}

void ScientificFilter::GetAnalysisData(float frequency, double& magnitude, double& phase, double& groupDelay)
{
    filter_.GetAnalysisData(static_cast<double>(frequency), magnitude, phase, groupDelay);
}

void ScientificFilter::GetFrequencyCurveData(int points, float lo, float hi, std::vector<float>& magnitudeDb,
                                             std::vector<float>& phase, std::vector<float>& groupDelay)
{
    magnitudeDb.clear();
    phase.clear();
    groupDelay.clear();
    if (points <= 0) return;
    points = std::min(points, kMaxCurvePoints);
    const double low = lo, high = hi, span = high - low;
    double start = low, decades = 0.0;
    if (low < 1e-15) {
        start = high * 0.0009765625;
        decades = 10.0;
    } else {
        decades = std::log(high / low) / std::log(10.0);
    }
    const auto n = static_cast<float>(points);
    magnitudeDb.reserve(static_cast<std::size_t>(points));
    phase.reserve(static_cast<std::size_t>(points));
    groupDelay.reserve(static_cast<std::size_t>(points));
    for (int k = 0; static_cast<float>(k) < n; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(n);
        const double f = std::pow(10.0, ((t * span + low - start) / (high - start)) * decades + std::log10(start));
        double a = 0.0, b = 0.0, c = 0.0;
        GetAnalysisData(static_cast<float>(f), a, b, c);
        magnitudeDb.push_back(a == 0.0 ? -48.0f : static_cast<float>(20.0 * std::log10(a)));
        phase.push_back(static_cast<float>(b));
        groupDelay.push_back(static_cast<float>(c));
    }
}

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 32};
    return MakeDescriptor(d, kScientificFilterID, kScientificFilterGuid);
}

const AudioFilterRegistrar sScientificFilterRegistrar(CreateDescriptor, CreateEffect<ScientificFilter>);

}  // namespace
}  // namespace scientificfilter
}  // namespace zelaudiofilters
