/*
 * Translates between the host's normalized parameter values and the units of the per-channel
 * processors. The infos_ list, indexed by parameter, does the conversion with ranges asked of the
 * first processor, and kDSPParameterIDs gives the id each parameter has there. SetParameter writes
 * the same value to each channel in use, so GetParameter needs to read only the first. The FFT
 * size takes its own path, because it may arrive either as a fraction or in samples.
 */
#include "zelaudiofilters/restoration/AdaptiveNoise.h"

#include <mutex>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

const WString kAdaptiveNoiseReductionID =
    zel::utility::Guid(0xF83AD984, 0x04C6, 0x4474, 0xB8, 0xC0, 0xE3, 0x1D, 0x98, 0x87, 0x5C, 0xFE).AsString();
const zel::utility::Guid kAdaptiveNoiseGuid(0x2E073D17, 0x150E, 0x4B92, 0x89, 0xE1, 0xA7, 0x0B, 0x4F, 0x1C, 0x59, 0x26);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/AdaptiveNoiseReductionTitle=Adaptive Noise Reduction";

// Indexed by the Parameter enum, whose order differs from the processor's ids: kNoisiness, index
// 1, is id 4, while id 1 belongs to kFineTuneNoiseFloor. Reordering the enum means reordering this
// list.
constexpr int kDSPParameterIDs[AdaptiveNoise::kParameterCount] = {0, 4, 1, 2, 10, 6, 7, 11, 13};

struct ParameterRow {
    const char* nameKey;
    const wchar_t* unitLabel;
    int unit;
    int index;
};

// The rows whose ranges come from the processor.
constexpr ParameterRow kParameterRows[] = {
    {"$$$/zelaudiofilters/AdaptiveNoise/ReduceNoiseBy=Reduce Noise By", L"dB", 2, AdaptiveNoise::kReduceNoiseBy},
    {"$$$/zelaudiofilters/AdaptiveNoise/Noisiness=Noisiness", L"%", 4, AdaptiveNoise::kNoisiness},
    {"$$$/zelaudiofilters/AdaptiveNoise/FineTuneNoiseFloor=Fine Tune Noise Floor", L"dB", 2,
     AdaptiveNoise::kFineTuneNoiseFloor},
    {"$$$/zelaudiofilters/AdaptiveNoise/SignalThreshold=Signal Threshold", L"dB", 2, AdaptiveNoise::kSignalThreshold},
    {"$$$/zelaudiofilters/AdaptiveNoise/SpectralDecayRate=Spectral Decay Rate", L"ms/(60 dB)", 0,
     AdaptiveNoise::kSpectralDecayRate},
    {"$$$/zelaudiofilters/AdaptiveNoise/BroadbandPreservation=Broadband Preservation", L"Hz", 1,
     AdaptiveNoise::kBroadbandPreservation},
};

struct AdaptiveNoiseParameterTable {
    struct Entry {
        WString name, unitLabel;
        int unit, index;
    };
    Entry entries[std::size(kParameterRows)];
};

// Built with its names localized by the first instance, shared by all later ones.
const AdaptiveNoiseParameterTable& ParameterTable()
{
    // Instances created at the same time on several threads wait here until the fill is done, so
    // none can see a half-built table.
    static std::once_flag once;
    static AdaptiveNoiseParameterTable table;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < std::size(kParameterRows); ++i)
            table.entries[i] = {Localize(kParameterRows[i].nameKey), kParameterRows[i].unitLabel, kParameterRows[i].unit,
                                kParameterRows[i].index};
    });
    return table;
}

struct PresetRow {
    const char* nameKey;
    float values[AdaptiveNoise::kParameterCount];  // normalized; the FFT size in samples
};

// Columns follow the Parameter enum. SetFactoryPreset turns the seventh, in samples, into the
// host's fraction; the last one is kIsProcessing, which SetParameter ignores.
constexpr PresetRow kPresetRows[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", {0.5f, 0.3f, 0.6f, 0.5625f, 0.164384f, 0.2f, 512, 0, 0}},
    {"$$$/zelaudiofilters/AdaptiveNoisePresets/DeReverbSingleSource=DeReverb Single Source",
     {0.252294f, 0, 0.5f, 0.499083f, 0, 0.202202f, 512, 1, 1}},
    {"$$$/zelaudiofilters/AdaptiveNoisePresets/HeavyNoiseReduction=Heavy Noise Reduction",
     {0.6f, 0.4f, 0.5f, 0.5f, 0.246575f, 0.6f, 2048, 0, 1}},
    {"$$$/zelaudiofilters/AdaptiveNoisePresets/LightNoiseReduction=Light Noise Reduction",
     {0.375f, 0.2f, 0.6f, 0.5625f, 0.109589f, 0.3f, 512, 0, 0}},
};

bool IsPresetIndex(int index)
{
    // One comparison covers both ends, because a negative index wraps to a large unsigned number:
    // -1 becomes 4294967295 with a 32-bit int.
    return static_cast<unsigned>(index) < std::size(kPresetRows);
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 37};
    d.mono = d.stereo = true;
    return MakeDescriptor(d, kAdaptiveNoiseReductionID, kAdaptiveNoiseGuid);
}

std::shared_ptr<AudioFilter> CreateFilter(const WString& id)
{
    return CreateEffect<AdaptiveNoise>(id);
}

const AudioFilterRegistrar sAdaptiveNoiseRegistrar(CreateDescriptor, CreateFilter);

}  // namespace

AdaptiveNoise::AdaptiveNoise()
    : MultithreadedComponentBase(kAdaptiveNoiseReductionID, Localize(kTitleKey), 32),
      channelCount_(static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels())))
{
    SetProcessesSilentChannels(true);
    AudioFilter::SetHasHighCPU(true);
    SetupParameterInfos();
}

AdaptiveNoise::~AdaptiveNoise() = default;

// The 0 returned for a bad index is also the id of kReduceNoiseBy, so it can't serve as an error
// sign; SetParameter and GetParameter check the index beforehand.
int AdaptiveNoise::GetDSPParameterID(int index)
{
    return IsIndex(index) ? kDSPParameterIDs[index] : 0;
}

// The order of the pushes matters, since infos_ is looked up by parameter index: the six table
// rows take 0 to 5, then come the FFT size, the quality mode and the processing status as 6, 7 and
// 8.
void AdaptiveNoise::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    const auto& table = ParameterTable();
    for (const auto& row : table.entries) {
        float low = 0.0f, high = 1.0f;
        // Bounds are asked for by processor id, not by parameter index. With no component yet, the
        // range stays at 0 to 1.
        if (GetComponentCount() > 0) GetComponent(0).GetBounds(GetDSPParameterID(row.index), low, high);
        infos.push_back(std::make_shared<GenericParameterInfo>(row.name, row.unitLabel, row.unit,
                                                               GetDSPParameterID(row.index), low, high, true, false, 1, 6));
    }
    infos.push_back(std::make_shared<GenericParameterInfo>(Localize("$$$/zelaudiofilters/AdaptiveNoise/FFTSize=FFT Size"),
                                                           WString(), 0, GetDSPParameterID(kFFTSize), 0.0f, 1.0f, false,
                                                           false, 1, 6));
    infos.push_back(std::make_shared<GenericParameterInfo>(
        Localize("$$$/zelaudiofilters/AdaptiveNoise/HighQualityMode=High Quality Mode (slower)"), WString(), 3,
        GetDSPParameterID(kHighQualityMode), 0.0f, 1.0f, false, false, 1, 6));
    auto processing = std::make_shared<GenericParameterInfo>(
        Localize("$$$/zelaudiofilters/AdaptiveNoise/IsProcessing=Is Processing"), WString(), 3,
        GetDSPParameterID(kIsProcessing), 0.0f, 1.0f, false, false, 1, 6);
    // This is a status reported by the processor, so it is kept out of saved settings.
    processing->SetIsPersisted(false);
    infos.push_back(processing);
    infos_.swap(infos);
}

// Processors receive the plain value and the base class the host's form. For the FFT size,
// 0.0078125 is multiplied up to 512 before conversion and stored as it came; 512 goes to the
// conversion directly and is stored as 0.0078125. Exactly 1 counts as a fraction and means 65536.
void AdaptiveNoise::SetParameter(int index, float value)
{
    if (!IsIndex(index) || index == kIsProcessing) return;
    const auto& info = infos_[static_cast<std::size_t>(index)];
    float plain = 0.0f, stored = value;
    if (index == kFFTSize) {
        // Up to 1 the value is the size over 65536; above, the size in samples.
        if (value <= 1.0f) {
            plain = info->FromNormalized(value * kFFTSizeScale);
        } else {
            plain = info->FromNormalized(value);
            stored = value / kFFTSizeScale;
        }
    } else {
        plain = info->FromNormalized(value);
    }
    // The channel count and the number of components can differ, so the smaller one bounds the
    // loop.
    const std::size_t n = std::min(channelCount_, GetComponentCount());
    for (std::size_t c = 0; c < n; ++c) GetComponent(c).SetParameter(GetDSPParameterID(index), plain);
    AudioFilter::SetParameter(index, stored);
}

// The FFT size is divided back down here, so the host reads a fraction even if it wrote the size
// in samples.
float AdaptiveNoise::GetParameter(int index)
{
    if (!IsIndex(index) || GetComponentCount() == 0) return 0.0f;
    float x = GetComponent(0).GetParameter(GetDSPParameterID(index));
    if (index == kFFTSize) x /= kFFTSizeScale;
    return infos_[static_cast<std::size_t>(index)]->ToNormalized(x);
}

ParameterInfoPtr AdaptiveNoise::GetParameterInfo(int index)
{
    return IsIndex(index) ? infos_[static_cast<std::size_t>(index)] : ParameterInfoPtr();
}

WString AdaptiveNoise::GetParameterString(int index)
{
    if (!IsIndex(index)) return {};
    return zel::string::NumberToString(infos_[static_cast<std::size_t>(index)]->FromNormalized(GetParameter(index)), 1, 2,
                                       {}, 31);
}

int AdaptiveNoise::GetNumFactoryPresets()
{
    return static_cast<int>(std::size(kPresetRows));
}

WString AdaptiveNoise::GetFactoryPresetName(int index)
{
    return IsPresetIndex(index) ? Localize(kPresetRows[index].nameKey) : WString();
}

void AdaptiveNoise::SetFactoryPreset(int index)
{
    if (!IsPresetIndex(index)) return;
    for (int k = 0; k < kParameterCount; ++k) {
        float value = kPresetRows[index].values[k];
        // SetParameter would take either form, but the fraction is what GetParameter reports: 2048
        // becomes 0.03125.
        if (k == kFFTSize && value > 1.0f) value /= kFFTSizeScale;
        SetParameterAutomated(k, value);
    }
}

void AdaptiveNoise::OnNumberOfChannelsChanged(std::size_t n)
{
    // Stored before the base handler runs, so anything that handler calls back into here already
    // sees the new count.
    channelCount_ = n;
    MultithreadedComponentBase::OnNumberOfChannelsChanged(n);
}

}  // namespace zelaudiofilters
