#include "zelaudiofilters/filters/ParametricEQ.h"

#include <algorithm>
#include <cmath>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/framework/ParameterInfos.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

const WString kParametricEQID =
    zel::utility::Guid(0x8EDCD326, 0x33DE, 0x4A4D, 0x98, 0x5B, 0xF1, 0xBF, 0x48, 0xED, 0x14, 0x27).AsString();
const zel::utility::Guid kParametricEQGuid(0xE04BFA8A, 0x6F88, 0x43AE, 0xBE, 0x17, 0x0D, 0x91, 0xC7, 0xD5, 0x84, 0x35);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/ParametricEQTitle=Parametric Equalizer";

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 32, .mono = true, .stereo = true}, kParametricEQID,
                          kParametricEQGuid);
}

struct PresetRow {
    const char* name;
    float values[ParametricEQ::kParameterCount];
};

// Normalised values (the slopes as the processor's plain 4).
const PresetRow kPresets[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)",
     {0.000834028f, 0.5f, 0.749792f, 0.5f, 0.00125104f, 0.00019999f, 0.5f, 0.753769f, 0.00750626f, 0.00019999f, 0.5f, 0.753769f,
      0.0325271f, 0.00019999f, 0.5f, 0.753769f, 0.132611f, 0.00019999f, 0.5f, 0.753769f, 0.532944f, 0.00019999f, 0.5f, 0.753769f,
      0.666667f, 1, 0, 0, 0, 0.753769f, 0.753769f, 0.25f, 0.00249999f, 0.00999999f, 0.04f, 0.16f, 0.64f, 0, 0.000834028f, 4, 0,
      0.749792f, 4, 1, 1}},
    {"$$$/zelaudiofilters/ParametricEQPresets/AcousticGuitar=Acoustic Guitar",
     {0.000907853f, 0.4375f, 0.679982f, 0.520833f, 0.00136178f, 0.00019999f, 0.5f, 0.251256f, 0.00817068f, 9.999e-05f, 0.46875f,
      0.753769f, 0.0354063f, 0.00019999f, 0.5f, 0.251256f, 0.0898774f, 9.999e-05f, 0.479167f, 0.753769f, 0.226055f, 9.999e-05f,
      0.520833f, 0.753769f, 0.666667f, 1, 1, 0, 0, 0.753769f, 0.753769f, 0.229687f, 0.00249999f, 0.02f, 0.04f, 0.2f, 0.5f, 0,
      0.000834028f, 4, 0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/BeefySnare=Beefy Snare",
     {0, 0.291667f, 0.906945f, 0.395833f, 0.00136178f, 0.00019999f, 0.5f, 0.251256f, 0.0113936f, 0.00039999f, 0.583333f, 0.753769f,
      0.117022f, 0.00019999f, 0.629167f, 0.251256f, 0.258057f, 9.999e-05f, 0.395833f, 0.753769f, 0.580118f, 0.00019999f, 0.5f,
      0.251256f, 0.666667f, 1, 1, 0, 0, 0.753769f, 0.753769f, 0.229687f, 0.00249999f, 0.00677499f, 0.1299f, 0.5705f, 0.64f, 0,
      0.000834028f, 4, 0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/FullReset=Full Reset",
     {0.000907853f, 0.5f, 0.81616f, 0.5f, 0.00136178f, 0.00019999f, 0.5f, 0.251256f, 0.00817068f, 0.00019999f, 0.5f, 0.251256f,
      0.0354063f, 0.00019999f, 0.5f, 0.251256f, 0.144349f, 0.00019999f, 0.5f, 0.251256f, 0.580118f, 0.00019999f, 0.5f, 0.251256f,
      0.666667f, 1, 0, 0, 0, 0.753769f, 0.753769f, 0.229687f, 0.00249999f, 0.00999999f, 0.04f, 0.16f, 0.64f, 0, 0.000834028f, 4,
      0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/GenericHiPass=Generic Hi-Pass",
     {0, 0.0989583f, 0.986223f, 0.5f, 0.00408534f, 9.999e-05f, 0.520833f, 0.753769f, 0.00889696f, 0.00019999f, 0.5f, 0.251256f,
      0.0385384f, 0.00019999f, 0.5f, 0.251256f, 0.157104f, 0.00019999f, 0.5f, 0.251256f, 0.560054f, 0.00019999f, 0.5f, 0.251256f,
      0.666667f, 1, 1, 0, 0, 0.753769f, 0.251256f, 0.229687f, 0.011f, 0.0108f, 0.04345f, 0.17405f, 0.617899f, 0, 0.000834028f, 4,
      0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/GenericLowPass=Generic Low-Pass",
     {0.000907853f, 0.5f, 0.906945f, 0.1875f, 0.00136178f, 0.00019999f, 0.5f, 0.251256f, 0.00817068f, 0.00019999f, 0.5f, 0.251256f,
      0.0354063f, 0.00019999f, 0.5f, 0.251256f, 0.144349f, 0.00019999f, 0.5f, 0.251256f, 0.514526f, 0.00019999f, 0.5f, 0.251256f,
      0.666667f, 1, 0, 1, 0, 0.251256f, 0.753769f, 0.229687f, 0.00249999f, 0.00999999f, 0.04f, 0.16f, 0.56775f, 0, 0.000834028f, 4,
      0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/HeavyGuitar=Heavy Guitar",
     {0, 0.34375f, 0.81616f, 0.34375f, 0.00453926f, 9.999e-05f, 0.46875f, 0.753769f, 0.0197004f, 0.00039999f, 0.541667f, 0.753769f,
      0.0172946f, 0.00019999f, 0.5625f, 0.251256f, 0.132456f, 9.999e-05f, 0.46875f, 0.753769f, 0.580118f, 0.00019999f, 0.5f,
      0.251256f, 0.666667f, 1, 1, 1, 0, 0.753769f, 0.753769f, 0.229687f, 0.012f, 0.01135f, 0.02005f, 0.2938f, 0.64f, 0,
      0.000834028f, 4, 0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/Kick=Kick",
     {0, 0.40625f, 0.81616f, 0.291667f, 0.00272356f, 0.00019999f, 0.53125f, 0.753769f, 0.00453926f, 0.00039999f, 0.46875f, 0.753769f,
      0.0354063f, 0.00019999f, 0.5f, 0.251256f, 0.111394f, 0.00019999f, 0.541667f, 0.753769f, 0.580118f, 0.00019999f, 0.5f,
      0.251256f, 0.666667f, 1, 0, 0, 0, 0.753769f, 0.753769f, 0.229687f, 0.00399999f, 0.00299999f, 0.04f, 0.1237f, 0.64f, 0,
      0.000834028f, 4, 0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/LoudnessMaximizer=Loudness Maximizer",
     {0.00453926f, 0.53125f, 0.271448f, 0.5625f, 0.00136178f, 0.00019999f, 0.5f, 0.251256f, 0.00817068f, 0.00019999f, 0.5f,
      0.251256f, 0.0354063f, 0.00019999f, 0.5f, 0.251256f, 0.144349f, 0.00019999f, 0.5f, 0.251256f, 0.580118f, 0.00019999f, 0.5f,
      0.251256f, 0.666667f, 1, 1, 1, 0, 0.753769f, 0.753769f, 0.229687f, 0.00249999f, 0.00999999f, 0.04f, 0.16f, 0.64f, 0,
      0.000834028f, 4, 0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/OldTimeRadio=Old Time Radio",
     {0.000998638f, 0.447917f, 0.634589f, 0.270833f, 0.00272356f, 0.00039999f, 0.1875f, 0.753769f, 0.00817068f, 0.00039999f,
      0.364583f, 0.753769f, 0.029596f, 0.00039999f, 0.614583f, 0.753769f, 0.09133f, 0.00039999f, 0.375f, 0.753769f, 0.580118f,
      0.00039999f, 0.5f, 0.251256f, 0.645833f, 1, 0, 0, 0, 0.753769f, 0.753769f, 0.229687f, 0.00199999f, 0.00499999f, 0.0168f,
      0.0508f, 0.32f, 0, 0.000834028f, 4, 0, 0.749792f, 4, 1, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/RapVocals=Rap Vocals",
     {0.0041032f, 0.5625f, 0.987774f, 0.852632f, 0.00136178f, 0.00019999f, 0.5f, 0, 0.00817068f, 0.00019999f, 0.5f, 0, 0.0123231f,
      0.00014999f, 0.468421f, 1, 0.0644756f, 0.00019999f, 0.552632f, 1, 0.580118f, 0.00019999f, 0.5f, 1, 0.666667f, 1, 0, 0, 1, 1,
      1, 0.229687f, 0.00237801f, 0.00926814f, 0.0194319f, 0.0720198f, 0.588038f, 1, 0.00272356f, 4, 0, 0.81616f, 4, 0, 0}},
    {"$$$/zelaudiofilters/ParametricEQPresets/VocalEnhancer=Vocal Enhancer",
     {0.0041032f, 0.5625f, 0.79156f, 0.644737f, 0.00136178f, 0.00019999f, 0.5f, 0, 0.00817068f, 0.00019999f, 0.5f, 0, 0.0123231f,
      0.00014999f, 0.468421f, 1, 0.144349f, 0.00019999f, 0.5f, 1, 0.580118f, 0.00019999f, 0.5f, 1, 0.666667f, 1, 0, 0, 1, 1, 1,
      0.229687f, 0.00237801f, 0.00926814f, 0.0194319f, 0.147071f, 0.588038f, 1, 0.00272356f, 4, 0, 0.81616f, 4, 0, 1}},
};
constexpr int kPresetCount = static_cast<int>(std::size(kPresets));

bool IsBandQ(int index)
{
    return index >= 5 && index <= 21 && (index - 5) % 4 == 0;
}

bool IsBandwidth(int index)
{
    return index >= 32 && index <= 36;
}

bool IsSlope(int index)
{
    return index == ParametricEQ::kHighPassSlope || index == ParametricEQ::kLowPassSlope;
}

}  // namespace

ParametricEQ::ParametricEQ()
    : MultithreadedComponentBase(kParametricEQID, Localize(kTitleKey), 32),
      mNumChannels(static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()))),
      mSpectrumMeter(new dsp::spectrummeter::SpectrumMeterDSP(44100.0f, 2))
{
    SetupParameterInfos();
    // Values a load does not record start as the ones in use.
    for (int i = 0; i < kParameterCount; ++i) mPendingValues[static_cast<std::size_t>(i)] = GetParameter(i);
}

ParametricEQ::~ParametricEQ() = default;

std::size_t ParametricEQ::Channels() const
{
    return std::min(mNumChannels.load(std::memory_order_relaxed), GetComponentCount());
}

void ParametricEQ::AddGenericParameterInfo(const char* nameKey, const wchar_t* unit, int unitCode, int index, bool flagA,
                                           bool flagB, bool exposed)
{
    float lo = 0.0f, hi = 1.0f;
    if (!IsSlope(index) && index != kConstantQ) {
        dsp::parametric::Parametric probe;
        const dsp::parametric::Parametric& source = GetComponentCount() ? const_cast<ParametricEQ*>(this)->GetComponent(0) : probe;
        source.GetBounds(index, lo, hi);
    }
    auto info = std::make_shared<GenericParameterInfo>(Localize(nameKey), WString(unit), unitCode, index, lo, hi, flagA, flagB, 1, 6);
    info->SetExposed(exposed);
    AddParameterInfo(static_cast<std::size_t>(index), info);
}

void ParametricEQ::SetupParameterInfos()
{
    const WString on = Localize("$$$/Effects/ParametricEQ/On=On"), off = Localize("$$$/Effects/ParametricEQ/Off=Off");
    const WString second = Localize("$$$/Effects/ParametricEQ/SecondOrder=Second Order");
    const WString first = Localize("$$$/Effects/ParametricEQ/FirstOrder=First Order");
    auto toggle = [&](int index, const char* key, bool automatable, const WString& onText, const WString& offText) {
        AddParameterInfo(static_cast<std::size_t>(index),
                         std::make_shared<BoolParameterInfo>(Localize(key), WString(), onText, offText, automatable));
    };
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/LowShelfFrequency=Low Shelf Frequency", L"Hz", 1, 0, true, false, true);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/LowShelfAmp=Low Shelf Gain", L"dB", 2, 1, true, false, true);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/HighShelfCutoff=High Shelf Frequency", L"Hz", 1, 2, true, false, true);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/HighShelfAmp=High Shelf Gain", L"dB", 2, 3, true, false, true);
    static constexpr const char* kBand[5][4] = {
        {"$$$/Effects/ParametricEQ/Band1Freq=EQ Band 1 Center Frequency", "$$$/Effects/ParametricEQ/Band1Q=EQ Band 1 Q",
         "$$$/Effects/ParametricEQ/Band1Gain=EQ Band 1 Gain", "$$$/Effects/ParametricEQ/Band1Enable=EQ Band 1 Enable"},
        {"$$$/Effects/ParametricEQ/Band2Freq=EQ Band 2 Center Frequency", "$$$/Effects/ParametricEQ/Band2Q=EQ Band 2 Q",
         "$$$/Effects/ParametricEQ/Band2Gain=EQ Band 2 Gain", "$$$/Effects/ParametricEQ/Band2Enable=EQ Band 2 Enable"},
        {"$$$/Effects/ParametricEQ/Band3Freq=EQ Band 3 Center Frequency", "$$$/Effects/ParametricEQ/Band3Q=EQ Band 3 Q",
         "$$$/Effects/ParametricEQ/Band3Gain=EQ Band 3 Gain", "$$$/Effects/ParametricEQ/Band3Enable=EQ Band 3 Enable"},
        {"$$$/Effects/ParametricEQ/Band4Freq=EQ Band 4 Center Frequency", "$$$/Effects/ParametricEQ/Band4Q=EQ Band 4 Q",
         "$$$/Effects/ParametricEQ/Band4Gain=EQ Band 4 Gain", "$$$/Effects/ParametricEQ/Band4Enable=EQ Band 4 Enable"},
        {"$$$/Effects/ParametricEQ/Band5Freq=EQ Band 5 Center Frequency", "$$$/Effects/ParametricEQ/Band5Q=EQ Band 5 Q",
         "$$$/Effects/ParametricEQ/Band5Gain=EQ Band 5 Gain", "$$$/Effects/ParametricEQ/Band5Enable=EQ Band 5 Enable"},
    };
    for (int b = 0; b < 5; ++b) {
        const int base = 4 + 4 * b;
        AddGenericParameterInfo(kBand[b][0], L"Hz", 1, base, true, false, true);
        AddGenericParameterInfo(kBand[b][1], L"", 0, base + 1, true, false, true);
        AddGenericParameterInfo(kBand[b][2], L"dB", 2, base + 2, true, false, true);
        toggle(base + 3, kBand[b][3], true, on, off);
    }
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/Gain=Gain", L"dB", 2, 24, true, false, true);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/ConstantQ=ConstantQ", L"", 0, kConstantQ, false, false, true);
    toggle(26, "$$$/Effects/ParametricEQ/LowShelfOrder=Low Shelf Filter Order", true, second, first);
    toggle(27, "$$$/Effects/ParametricEQ/HighShelfOrder=High Shelf Filter Order", true, second, first);
    toggle(28, "$$$/Effects/ParametricEQ/UltraQuiet=Ultra-Quiet Mode", true, on, off);
    toggle(29, "$$$/Effects/ParametricEQ/LowShelfEnable=Low Shelf Enable", true, on, off);
    toggle(30, "$$$/Effects/ParametricEQ/HighShelfEnable=High Shelf Enable", true, on, off);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/OriginalSampleRate=Original Sample Rate", L"Hz", 1, kOriginalSampleRate,
                            false, false, false);
    static constexpr const char* kBandwidth[5] = {
        "$$$/Effects/ParametricEQ/Band1Bandwidth=EQ Band 1 Bandwidth", "$$$/Effects/ParametricEQ/Band2Bandwidth=EQ Band 2 Bandwidth",
        "$$$/Effects/ParametricEQ/Band3Bandwidth=EQ Band 3 Bandwidth", "$$$/Effects/ParametricEQ/Band4Bandwidth=EQ Band 4 Bandwidth",
        "$$$/Effects/ParametricEQ/Band5Bandwidth=EQ Band 5 Bandwidth"};
    for (int b = 0; b < 5; ++b) AddGenericParameterInfo(kBandwidth[b], L"Hz", 1, 32 + b, true, false, true);
    toggle(37, "$$$/Effects/ParametricEQ/HighPassEnable=High-Pass Filter Enable", false, on, off);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/HiPassFreq=High-Pass Cutoff Frequency", L"Hz", 1, 38, false, false, true);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/HiPassSlope=High-Pass Slope", L"dB/Octave", 6, kHighPassSlope, false, false, true);
    toggle(40, "$$$/Effects/ParametricEQ/LoPassEnable=Low-Pass Filter Enable", false, on, off);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/LoPassFreq=Low-Pass Cutoff Frequency", L"Hz", 1, 41, false, false, true);
    AddGenericParameterInfo("$$$/Effects/ParametricEQ/LoPassSlope=Low-Pass Slope", L"dB/Octave", 6, kLowPassSlope, false, false, true);
    toggle(kBypass, "$$$/Effects/ParametricEQ/Bypass=Bypass", true, on, off);
    toggle(44, "$$$/Effects/ParametricEQ/LowGraphRange=LowGraphRange", false, on, off);
}

int ParametricEQ::GetParameterCount()
{
    return kParameterCount;
}

ParameterInfoPtr ParametricEQ::GetParameterInfo(int index)
{
    if (index < 0) return nullptr;
    const auto& infos = GetParameterInfos();
    const auto it = infos.find(static_cast<std::size_t>(index));
    return it == infos.end() ? nullptr : it->second;
}

void ParametricEQ::SetParameter(int index, float value)
{
    if (IsLoadingSettings()) {
        if (index >= 0 && index < kParameterCount) mPendingValues[static_cast<std::size_t>(index)] = value;
        return;
    }
    if (IsSlope(index) && value <= 1.0f) value *= 10.0f;
    if (IsBandQ(index) && GetParameter(kConstantQ) < 0.5f) return;
    if (IsBandwidth(index) && GetParameter(kConstantQ) >= 0.5f) return;
    if (const auto info = GetParameterInfo(index)) {
        const float plain = info->FromNormalized(value);
        const std::size_t channels = Channels();
        for (std::size_t c = 0; c < channels; ++c) GetComponent(c).SetParameter(index, plain);
    }
    AudioFilter::SetParameter(index, value);
}

float ParametricEQ::GetParameter(int index)
{
    const auto info = GetParameterInfo(index);
    if (!info || GetComponentCount() == 0) return 0.0f;
    const float normalized = info->ToNormalized(GetComponent(0).GetParameter(index));
    return IsSlope(index) ? normalized / 10.0f : normalized;
}

WString ParametricEQ::GetParameterString(int index)
{
    const auto info = GetParameterInfo(index);
    if (!info) return {};
    return zel::string::NumberToString(static_cast<double>(info->FromNormalized(GetParameter(index))), 1, 2, {}, 31);
}

void ParametricEQ::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    MultithreadedComponentBase::SetSampleRate(rate);
    if (GetComponentCount() > 0) {
        for (int index : {0, 2, 4, 8, 12, 16, 20, 41, 38}) {
            float lo = 0.0f, hi = 0.0f;
            GetComponent(0).GetBounds(index, lo, hi);
            if (auto* info = dynamic_cast<GenericParameterInfo*>(GetParameterInfo(index).get())) info->SetHiBound(hi);
        }
    }
    mSpectrumMeter->SetSampleRate(rate);
}

void ParametricEQ::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    const SilenceFlags flags = inFlags;
    // Every channel runs, silent or not: the filters' tails ring out, each output is written,
    // and the result does not depend on how blocks fall around the parallel threshold.
    SilenceFlags none;
    MultithreadedComponentBase::Process(in, out, frames, none, outFlags);
    outFlags = flags;
    if (mMeterActive.load(std::memory_order_relaxed)) mSpectrumMeter->Process(out, frames, flags);
}

std::size_t ParametricEQ::GetCustomData(int which, std::size_t count, std::vector<float>& out)
{
    if (which != 0 || count == 0 || GetComponentCount() == 0) {
        out.clear();
        return 0;
    }
    auto& component = GetComponent(0);
    const float rate = GetSampleRate() > 40.0f ? GetSampleRate() : static_cast<float>(component.GetSampleRate());
    const float nyquist = rate * 0.5f;
    std::vector<float> curve;
    curve.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(count) * (nyquist - 20.0f) + 20.0f;
        const double f = std::pow(10.0, static_cast<double>((x - 20.0f) / (nyquist - 20.0f)) * std::log10(nyquist / 20.0) +
                                            std::log10(20.0));
        curve.push_back(static_cast<float>(20.0 * std::log10(component.ComputeFilterResponse(static_cast<float>(f)))));
    }
    out.swap(curve);
    return count;
}

int ParametricEQ::GetNumFactoryPresets()
{
    return kPresetCount;
}

WString ParametricEQ::GetFactoryPresetName(int index)
{
    if (index < 0 || index >= kPresetCount) return {};
    return Localize(kPresets[index].name);
}

void ParametricEQ::SetFactoryPreset(int index)
{
    if (index < 0 || index >= kPresetCount) return;
    const auto& row = kPresets[index].values;
    SetParameter(kConstantQ, row[kConstantQ]);
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kConstantQ) SetParameter(i, row[i]);
}

bool ParametricEQ::LoadSettings(const PresetData& data)
{
    StartLoadingSettings();
    const bool loaded = AudioFilter::LoadSettings(data);
    FinishLoadingSettings(loaded);
    // Bypass is cleared after every load, refused or not.
    SetParameterAutomated(kBypass, 0.0f);
    return loaded;
}

void ParametricEQ::StartLoadingSettings()
{
    // Entries the settings do not record keep the values in use.
    if (!IsLoadingSettings())
        for (int i = 0; i < kParameterCount; ++i) mPendingValues[static_cast<std::size_t>(i)] = GetParameter(i);
    AudioFilter::StartLoadingSettings();
}

void ParametricEQ::FinishLoadingSettings(bool success)
{
    AudioFilter::FinishLoadingSettings(success);
    SetParameter(kConstantQ, mPendingValues[kConstantQ]);
    if (success) {
        for (int i = 0; i < kParameterCount; ++i)
            if (i != kConstantQ && i != kOriginalSampleRate) SetParameter(i, mPendingValues[static_cast<std::size_t>(i)]);
        SetParameter(kOriginalSampleRate, mPendingValues[kOriginalSampleRate]);
        for (int i = 0; i < kParameterCount; ++i)
            if (i != kConstantQ && i != kOriginalSampleRate) mPendingValues[static_cast<std::size_t>(i)] = GetParameter(i);
    }
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kConstantQ && i != kOriginalSampleRate) SetParameterAutomated(i, mPendingValues[static_cast<std::size_t>(i)]);
}

void ParametricEQ::OnNumberOfChannelsChanged(std::size_t n)
{
    const float hostRate = GetSampleRate();
    const int rate = hostRate >= 1.0f && hostRate < 2147483520.0f ? static_cast<int>(hostRate) : 0;
    const std::size_t count = std::min<std::size_t>(n, 32);
    mNumChannels.store(count, std::memory_order_relaxed);
    StartLoadingSettings();
    MultithreadedComponentBase::OnNumberOfChannelsChanged(count);
    if (rate >= 1) {
        FinishLoadingSettings(false);
        for (std::size_t c = 0; c < GetComponentCount(); ++c) {
            GetComponent(c).SetChannels(1);
            GetComponent(c).SetSampleRate(rate);
        }
    } else {
        for (std::size_t c = 0; c < GetComponentCount(); ++c) GetComponent(c).SetChannels(1);
        AudioFilter::FinishLoadingSettings(false);
    }
    SetParameter(kBypass, 0.0f);
    mSpectrumMeter->SetChannelCount(static_cast<int>(count));
}

namespace {
const AudioFilterRegistrar sParametricEQRegistrar(CreateDescriptor, CreateEffect<ParametricEQ>);
}  // namespace

}  // namespace zelaudiofilters
