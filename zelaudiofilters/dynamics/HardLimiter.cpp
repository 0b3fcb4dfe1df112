/*
 * Exposes a multichannel hard limiter as a host audio effect and registers it when the program
 * loads. Hosts work with normalized parameter values, while the limiter holds plain ones; the
 * parameter infos built in the constructor convert between the two. Presets and settings loading
 * go through the same automated setter. Channel changes are only requested as they arrive and take
 * effect at the start of the next processed block.
 */
#include "zelaudiofilters/dynamics/HardLimiter.h"

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

const zel::utility::Guid kHardLimiterGuid(0x12F6BE59, 0xFB15, 0x4C11, 0x8C, 0x1C, 0x0E, 0xDC, 0x22, 0xA6, 0xE8, 0x08);
// Given both to the descriptor and to the base constructor, so the registered effect and its
// instances carry the same ID.
const WString kHardLimiterID =
    zel::utility::Guid(0xE0B23F05, 0xF1A7, 0x4EF7, 0x9B, 0x50, 0x7E, 0xC3, 0xE3, 0x00, 0x20, 0x58).AsString();
const WString kHardLimiterIDLegacy =
    zel::utility::Guid(0x57C2006B, 0xD675, 0x40BC, 0xA1, 0xAA, 0xF7, 0x76, 0x4E, 0xF7, 0x99, 0x59).AsString();

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/HardLimiterTitle=Hard Limiter";

// A row's position is its parameter index. Reordering rows would also shift the preset columns and
// the literal indices 4, 5 and 6 used below.
struct ParameterRow {
    const char* nameKey;
    const wchar_t* unitLabel;
    int unit;
    bool automatable;
};

constexpr ParameterRow kParameters[HardLimiter::kParameterCount] = {
    {"$$$/Effects/HardLimiter/MaximumAmplitude=Maximum Amplitude", L"dB", 2, true},
    {"$$$/Effects/HardLimiter/InputBoost=Input Boost", L"dB", 2, true},
    {"$$$/Effects/HardLimiter/LookAheadTime=Look-Ahead Time", L"ms", 5, true},
    {"$$$/Effects/HardLimiter/ReleaseTime=Release Time", L"ms", 5, true},
    {"$$$/Effects/HardLimiter/LinkChannels=Link Channels", L"", 0, true},
    {"$$$/Effects/HardLimiter/DecayToCeiling=Decay to Ceiling", L"", 0, false},
    {"$$$/Effects/HardLimiter/LimitTruePeak=Limit True Peak", L"", 0, false},
};

// Values are normalized and in parameter index order. SetParameter turns them into plain units, so
// Light's leading 0.97 is a position within the amplitude range, not a dB figure.
struct Preset {
    const char* nameKey;
    float values[HardLimiter::kParameterCount];
};

constexpr Preset kFactoryPresets[HardLimiter::kFactoryPresetCount] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", {0.999f, 0.666667f, 0.133333f, 0.375f, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/Distorted=Distorted", {0.99f, 0.866667f, 0, 0, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/Heavy=Heavy", {0.99f, 0.766667f, 0.133333f, 0.375f, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/Light=Light", {0.97f, 0.686667f, 0.133333f, 0.375f, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/LimitTo-.1dB=Limit to -.1dB", {0.999f, 0.706667f, 0.133333f, 0.375f, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/LimitTo-3dB=Limit to -3dB", {0.97f, 0.706667f, 0.133333f, 0.375f, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/LimitTo-6dB=Limit to -6dB", {0.94f, 0.686667f, 0.133333f, 0.375f, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/Medium=Medium", {0.98f, 0.706667f, 0.133333f, 0.375f, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/DeadHorse=That's one DEAD horse", {0.99f, 1, 0.333333f, 0, 1, 1, 0}},
    {"$$$/zelaudiofilters/HardLimiterPresets/TruePeak=True Peak", {0.99f, 0.666667f, 0.466667f, 1, 1, 1, 1}},
};

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 28}, kHardLimiterID, kHardLimiterGuid);
}

}  // namespace

// The clamp comes before the cast because a negative count would turn into a huge size_t. The
// infos are built in the body, since they ask the already constructed limiter for its bounds.
HardLimiter::HardLimiter()
    : MultiChannelAudioFilterBase(kHardLimiterID, Localize(kTitleKey), 32),
      channelCount_(static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()))),
      limiter_(true)
{
    SetupParameterInfos();
}

HardLimiter::~HardLimiter() = default;

void HardLimiter::SetupParameterInfos()
{
    // Clearing first keeps each info at the position equal to its index, even if setup runs again.
    infos_.clear();
    for (int i = 0; i < kParameterCount; ++i) {
        const ParameterRow& p = kParameters[i];
        float lo = 0.0f, hi = 1.0f;
        // The first four ranges come from the limiter itself; the remaining three parameters are
        // switches and keep 0 to 1.
        if (i < 4) limiter_.GetBounds(i, lo, hi);
        infos_.push_back(std::make_shared<GenericParameterInfo>(Localize(p.nameKey), p.unitLabel, p.unit, i, lo, hi,
                                                                p.automatable, false, 1, 6));
    }
}

ParameterInfoPtr HardLimiter::GetParameterInfo(int index)
{
    if (index < 0 || index >= kParameterCount) return {};
    return infos_[static_cast<std::size_t>(index)];
}

void HardLimiter::SetParameter(int index, float normalized)
{
    // The limiter receives the plain value and the base class the normalized one. An index outside
    // the table skips the limiter but still reaches the base class.
    if (index >= 0 && index < kParameterCount)
        limiter_.SetParameter(index, infos_[static_cast<std::size_t>(index)]->FromNormalized(normalized));
    AudioFilter::SetParameter(index, normalized);
}

// Reads back from the limiter rather than from the base class, so the result reflects what the
// limiter actually holds.
float HardLimiter::GetParameter(int index)
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return infos_[static_cast<std::size_t>(index)]->ToNormalized(limiter_.GetParameter(index));
}

WString HardLimiter::GetParameterString(int index)
{
    if (index < 0 || index >= kParameterCount) return {};
    const float plain = infos_[static_cast<std::size_t>(index)]->FromNormalized(GetParameter(index));
    return zel::string::NumberToString(static_cast<double>(plain), 1, 2, {}, 31);
}

WString HardLimiter::GetFactoryPresetName(int index)
{
    // The unsigned cast lets one comparison reject both ends: -1 becomes a very large number and
    // fails like any index past the end.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kFactoryPresetCount)) return {};
    return Localize(kFactoryPresets[index].nameKey);
}

void HardLimiter::SetFactoryPreset(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kFactoryPresetCount)) return;
    for (int p = 0; p < kParameterCount; ++p) SetParameterAutomated(p, kFactoryPresets[index].values[p]);
}

void HardLimiter::StartLoadingSettings()
{
    // Both switches go to 0 before loading begins, so one that the loaded settings don't set ends
    // up off instead of keeping its earlier value, such as the 1 that the default preset gives
    // index 5.
    SetParameterAutomated(5, 0.0f);
    SetParameterAutomated(6, 0.0f);
    AudioFilter::StartLoadingSettings();
}

// Accepts presets up to the current version. The small margin absorbs float rounding: with a
// current version of 1.0, 1.0000005 passes and 1.1 is refused.
bool HardLimiter::ValidatePresetVersion(float version) { return GetCurrentPresetVersion() + 0.000001f >= version; }

void HardLimiter::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    // Truncated toward zero; rates outside the integers are left to the limiter to refuse.
    const double r = static_cast<double>(rate);
    // The range test keeps the int cast defined, as converting NaN or an oversized value would not
    // be. 44100.5 becomes 44100, while 0.5 or NaN becomes 0.
    limiter_.SetSampleRate(std::isfinite(r) && r >= 1.0 && r < 2147483647.0 ? static_cast<int>(r) : 0);
}

void HardLimiter::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    channelCount_ = count;
    // This only hands over the request; Process picks it up through ApplyConfiguration.
    limiter_.SetChannels(static_cast<int>(count));
}

void HardLimiter::Suspend()
{
    AudioFilter::Suspend();
    limiter_.Suspend();
}

void HardLimiter::Resume()
{
    AudioFilter::Resume();
    limiter_.Resume();
}

void HardLimiter::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // The limiter's own channel count: a new count takes effect here, never in mid-block.
    const auto channels = static_cast<std::size_t>(limiter_.ApplyConfiguration());
    // The limiter's channel count can differ from the effect's input and output counts, so all
    // three are passed. The const_casts only adapt pointer types to the limiter's signature and
    // copy no samples.
    planes_.Process(channels, in, out, frames, GetNumberOfInputChannels(), GetNumberOfOutputChannels(),
                    [&](const float* const* i, float* const* o, int n) {
                        limiter_.ProcessConfigured(const_cast<float**>(i), const_cast<float**>(o), n, inFlags);
                    });
    // The output is the look-ahead-delayed signal: a silent input block still carries the end
    // of earlier audio, so no output channel is reported silent.
    outFlags = SilenceFlags();
}

namespace {
// Defined last because objects in one source file are initialized in order: the ID and GUID that
// CreateDescriptor reads already exist when the registrar is constructed.
const AudioFilterRegistrar sHardLimiterRegistrar(CreateDescriptor, CreateEffect<HardLimiter>);
}  // namespace

}  // namespace zelaudiofilters
