/*
 * A multichannel reverb effect that adapts a reverb processor to the filter framework. Two tables,
 * ordered by parameter index, supply the parameter labels and the normalized preset values.
 * Parameter infos built in the constructor convert between normalized and plain values; most
 * values live in the processor, but the channel count is kept here and reported from here. Audio
 * passes through a plane helper, which calls the processor back with the planes and frame count to
 * work on.
 */
#include "zelaudiofilters/spatial/StudioReverb.h"

#include <cmath>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

const WString kStudioReverbID =
    zel::utility::Guid(0x7EA99D31, 0xCA8F, 0x454F, 0xAC, 0xD7, 0x81, 0xA2, 0x58, 0xEF, 0xB3, 0x36).AsString();
const zel::utility::Guid kStudioReverbGuid(0x795D6579, 0x8327, 0x40C5, 0x96, 0x8E, 0x9D, 0x24, 0xCB, 0x11, 0xE1, 0x64);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/StudioReverbTitle=Studio Reverb";

// One row per parameter, holding what the processor's bounds do not supply. The fields are passed
// on unchanged to GenericParameterInfo.
struct ParameterRow {
    const char* nameKey;
    const wchar_t* unitLabel;
    int unit;
    bool firstFlag;
};

// A row's position is its parameter index, so the rows must keep the order of the index constants
// and of the value columns in the preset table.
constexpr ParameterRow kParameters[StudioReverb::kParameterCount] = {
    {"$$$/Effects/StudioReverb/LPCutoff=Low Frequency Cut", L"Hz", 1, true},
    {"$$$/Effects/StudioReverb/HPCutoff=High Frequency Cut", L"Hz", 1, true},
    {"$$$/Effects/StudioReverb/Room=Room Size", L"", 0, false},
    {"$$$/Effects/StudioReverb/Width=Width", L"", 0, true},
    {"$$$/Effects/StudioReverb/Diffusion=Diffusion", L"%", 4, true},
    {"$$$/Effects/StudioReverb/Damping=Damping", L"%", 4, true},
    {"$$$/Effects/StudioReverb/Decay=Decay", L"ms", 5, true},
    {"$$$/Effects/StudioReverb/EarlyReflections=Early Reflections", L"%", 4, true},
    {"$$$/Effects/StudioReverb/EarlyReflectionsDelay=Early Reflections Delay", L"%", 4, false},
    {"$$$/Effects/StudioReverb/Dry=Dry Output Level", L"%", 4, true},
    {"$$$/Effects/StudioReverb/Wet=Wet Output Level", L"%", 4, true},
    {"$$$/Effects/StudioReverb/IsProcessing=Is Processing", L"", 0, false},
    {"$$$/Effects/StudioReverb/channels=Number of Channels", L"", 0, false},
};

// Values are normalized and stand in the row order of kParameters.
struct Preset {
    const char* nameKey;
    float values[StudioReverb::kParameterCount];
};

// Each row carries a value for every parameter, including the two that are not sound settings. The
// last column is the channel count over 32, as GetParameter reports it: 0.0625 * 32 is 2 channels.
constexpr Preset kStudioReverbPresetTable[StudioReverb::kFactoryPresetCount] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)",
     {0.21608f, 0.68969f, 0.69697f, 0.25f, 0.5f, 0.5f, 0.234694f, 0.52f, 0.5f, 0.75f, 0.25f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/DrumPlateLarge=Drum Plate (large)",
     {0.00753769f, 0.68969f, 0.69697f, 0.25f, 0.5f, 0.5f, 0.234694f, 0.52f, 0.5f, 0.65f, 0.35f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/DrumPlateMedium=Drum Plate (medium)",
     {0.120603f, 0.5996f, 0.79798f, 1, 0.3f, 0.3f, 0.336735f, 0.5f, 0.5f, 0.7f, 0.3f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/DrumPlateSmall=Drum Plate (small)",
     {0.126884f, 0.6997f, 0.59596f, 0.6f, 0, 0.2f, 0.183673f, 0.3f, 0.5f, 0.6f, 0.4f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/GreatHall=Great Hall",
     {0.0703518f, 0.199199f, 0.69697f, 0.85f, 0.7f, 1, 0.591837f, 0.2f, 0.5f, 0.6f, 0.4f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/GuitarAmpMono=Guitar Amp Verb (mono)",
     {0.120603f, 1, 0.191919f, 0.09f, 0, 0, 0.336735f, 0, 0.5f, 0.7f, 0.3f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/GuitarAmpStereo=Guitar Amp Verb (stereo)",
     {0.120603f, 0.724725f, 0.191919f, 1, 0, 0, 0.336735f, 0.6f, 0.5f, 0.7f, 0.3f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/MasteringReverb=Mastering Reverb",
     {0.145729f, 0.69975f, 0.292929f, 0.4f, 0.2f, 0.4f, 0.0306122f, 0.3f, 0.5f, 0.8f, 0.2f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/OutsideClub=Outside Club",
     {0.0917085f, 0.0438939f, 1, 0.5f, 0.2f, 0.8f, 0.183673f, 1, 0.5f, 0, 0.8f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/RoomAmbience1=Room Ambience 1",
     {0.0577889f, 0.449449f, 0.494949f, 0.9f, 0.1f, 0.15f, 0.0816327f, 0.4f, 0.5f, 0.8f, 0.2f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/RoomAmbience2=Room Ambience 2",
     {0.0515075f, 0.324324f, 0.292929f, 0.3f, 0.2f, 0, 0.142857f, 0.4f, 0.5f, 0.7f, 0.3f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/SwirlyReverb=Swirly Reverb",
     {0.19598f, 0.68969f, 0.69697f, 0.25f, 0.5f, 0.5f, 0.234694f, 0.52f, 0.5f, 0.75f, 0.25f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/VocalReverbLarge=Vocal Reverb (large)",
     {0.133166f, 0.299299f, 1, 0.96f, 0.85f, 0.5f, 0.515306f, 0.3f, 0.5f, 0.5f, 0.5f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/VocalReverbMedium=Vocal Reverb (medium)",
     {0.0829146f, 0.289289f, 0.89899f, 0.9f, 0.7f, 0.35f, 0.336735f, 0.4f, 0.5f, 0.6f, 0.4f, 0, 0.0625f}},
    {"$$$/zelaudiofilters/StudioReverbPresets/VocalReverbSmall=Vocal Reverb (small)",
     {0.0954774f, 0.299299f, 0.0909091f, 1, 1, 0.8f, 0.22449f, 0.6f, 0.5f, 0.7f, 0.3f, 0, 0.0625f}},
};

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    // Only the title and category are named; the remaining fields keep their defaults.
    return MakeDescriptor({.titleKey = kTitleKey, .category = 39}, kStudioReverbID, kStudioReverbGuid);
}

}  // namespace

StudioReverb::StudioReverb()
    : MultiChannelAudioFilterBase(kStudioReverbID, Localize(kTitleKey), 32),
      channelCount_(static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels())))
{
    SetupParameterInfos();
}

StudioReverb::~StudioReverb() = default;

// Builds the list in a local vector and swaps it in when complete, so an exception halfway leaves
// infos_ as it was. Later lookups use the parameter index as position, which is why the rows are
// added in index order.
void StudioReverb::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    for (int i = 0; i < kParameterCount; ++i) {
        const ParameterRow& p = kParameters[i];
        // These limits hold for the channel parameter, whose range is not asked from the
        // processor. The upper one is at least 1, so the range never runs backwards: 0 channels
        // give 1 to 1, 6 give 1 to 6.
        float lo = 1.0f, hi = static_cast<float>(std::max<std::size_t>(channelCount_, 1));
        if (i < kChannels) dsp::StudioVerb::GetBounds(i, lo, hi);
        auto info = std::make_shared<GenericParameterInfo>(Localize(p.nameKey), p.unitLabel, p.unit, i, lo, hi,
                                                           p.firstFlag, false, 1, 6);
        // The processing state is a run-time condition, so it is marked as not to be stored.
        if (i == kIsProcessing) info->SetIsPersisted(false);
        infos.push_back(info);
    }
    infos_.swap(infos);
}

ParameterInfoPtr StudioReverb::GetParameterInfo(int index)
{
    return IsIndex(index) ? infos_[static_cast<std::size_t>(index)] : ParameterInfoPtr();
}

// Converts to the plain value for the processor and gives the base the normalized one. Writes to
// kIsProcessing are ignored, although GetParameter still reads that state from the processor.
void StudioReverb::SetParameter(int index, float normalized)
{
    if (!IsIndex(index) || index == kIsProcessing) return;
    reverb_.SetParameter(index, infos_[static_cast<std::size_t>(index)]->FromNormalized(normalized));
    AudioFilter::SetParameter(index, normalized);
}

float StudioReverb::GetParameter(int index)
{
    if (!IsIndex(index)) return 0.0f;
    // The factor is 1/32, matching the 32 passed to the base constructor: 2 channels give 0.0625
    // and 32 give 1. The count comes from channelCount_, so a write through SetParameter does not
    // alter what is reported.
    if (index == kChannels) return static_cast<float>(channelCount_) * 0.03125f;
    return infos_[static_cast<std::size_t>(index)]->ToNormalized(reverb_.GetParameter(index));
}

WString StudioReverb::GetParameterString(int index)
{
    if (!IsIndex(index)) return {};
    // Goes back from normalized to plain, so the text shows the value in the parameter's own
    // range. The unit label is not appended.
    const float plain = infos_[static_cast<std::size_t>(index)]->FromNormalized(GetParameter(index));
    return zel::string::NumberToString(static_cast<double>(plain), 1, 2, {}, 31);
}

WString StudioReverb::GetFactoryPresetName(int index)
{
    // The unsigned cast covers both ends with one test: -1 becomes 4294967295 and fails it like
    // any index past the end.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kFactoryPresetCount)) return {};
    return Localize(kStudioReverbPresetTable[index].nameKey);
}

void StudioReverb::SetFactoryPreset(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kFactoryPresetCount)) return;
    // Goes through the automated setter for each parameter in index order, rather than writing to
    // the processor directly.
    for (int p = 0; p < kParameterCount; ++p) SetParameterAutomated(p, kStudioReverbPresetTable[index].values[p]);
}

void StudioReverb::SetSampleRate(float rate)
{
    // An unchanged rate stops here, so the processor is not given the same rate again.
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    // Truncated toward zero; rates outside the integers are left to the processor to refuse.
    const double r = static_cast<double>(rate);
    // NaN, infinities, rates below 1 and rates from 2147483647 up are passed as 0, because
    // converting them directly could be undefined or lose the value: 0.5 gives 0, 48000 stays
    // 48000.
    reverb_.SetSampleRate(std::isfinite(r) && r >= 1.0 && r < 2147483647.0 ? static_cast<int>(r) : 0);
}

// Keeps three holders of the count in step: the base, channelCount_, which GetParameter and
// Process use, and the processor.
void StudioReverb::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    channelCount_ = count;
    reverb_.SetChannels(static_cast<int>(count));
}

// The base changes state before the processor, here and in Resume.
void StudioReverb::Suspend()
{
    AudioFilter::Suspend();
    reverb_.Suspend();
}

void StudioReverb::Resume()
{
    AudioFilter::Resume();
    reverb_.Resume();
}

void StudioReverb::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    // Takes the smaller of the two counts, so that neither side is asked for planes it does not
    // have: with 6 channels here and 2 in the processor, 2 are processed. The silence flags are
    // neither read nor written.
    planes_.Process(std::min<std::size_t>(channelCount_, static_cast<std::size_t>(reverb_.GetChannels())), in, out,
                    frames, GetNumberOfInputChannels(), GetNumberOfOutputChannels(),
                    [&](const float* const* i, float* const* o, int n) {
                        // The helper hands out pointers to const plane arrays while the processor
                        // takes plain float**, so the casts only adapt the type. The length to use
                        // is n, the callback's own, not the frames of the outer call.
                        reverb_.Process(const_cast<float**>(i), const_cast<float**>(o), n);
                    });
}

namespace {
// Built during static initialization, after the ID and GUID above it in this source file, which
// CreateDescriptor needs.
const AudioFilterRegistrar sStudioReverbRegistrar(CreateDescriptor, CreateEffect<StudioReverb>);
}  // namespace

}  // namespace zelaudiofilters
