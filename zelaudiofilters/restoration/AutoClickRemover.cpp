/*
 * Runs one click-removal processor per channel and converts the host's normalized values to and
 * from the processor's ranges. Parameter indexes serve directly as processor ids, so a single
 * index selects the info in infos_, the processor's parameter and the base class's stored value.
 * Writes go to each channel in use, and reads come from the first. Presets set just the threshold
 * and complexity, through the base class's automated path.
 */
#include "zelaudiofilters/restoration/AutoClickRemover.h"

#include <mutex>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

const WString kAutoClickRemoverID =
    zel::utility::Guid(0x433322B0, 0xD25A, 0x4CFA, 0xA4, 0xF1, 0x4A, 0x1A, 0xB2, 0xD7, 0x61, 0x5B).AsString();
const zel::utility::Guid kAutoClickRemoverGuid(0xE1A28F67, 0x2411, 0x46EB, 0x82, 0x71, 0xB6, 0xBE, 0xA4, 0x0C, 0x07, 0x1D);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/AutomaticClickRemoverTitle=Automatic Click Remover";

// The firstFlag value is handed on as the first of GenericParameterInfo's two bool arguments, and
// persisted goes to SetIsPersisted.
struct ParameterRow {
    const char* nameKey;
    int index;
    bool firstFlag;
    bool persisted;
};

// Rows must stay in index order, because SetupParameterInfos appends them as they stand and infos_
// is then looked up by index. The processing state is marked as not persisted, so it stays out of
// saved settings.
constexpr ParameterRow kParameterRows[] = {
    {"$$$/zelaudiofilters/AdaptiveNoise/Threshold=Threshold", AutoClickRemover::kThreshold, true, true},
    {"$$$/zelaudiofilters/AdaptiveNoise/Complexity=Complexity", AutoClickRemover::kComplexity, false, true},
    {"$$$/zelaudiofilters/AdaptiveNoiseProcessing=IsProcessing", AutoClickRemover::kIsProcessing, false, false},
};

struct AutoClickRemoverParameterTable {
    struct Entry {
        WString name;
        int index;
        bool firstFlag, persisted;
    };
    Entry entries[std::size(kParameterRows)];
};

// Built with its names localized by the first instance, shared by all later ones.
const AutoClickRemoverParameterTable& ParameterTable()
{
    static std::once_flag once;
    static AutoClickRemoverParameterTable table;
    // The names are localized during this one call. Threads that arrive meanwhile wait for it to
    // finish, so they get a complete table.
    std::call_once(once, [] {
        for (std::size_t i = 0; i < std::size(kParameterRows); ++i)
            table.entries[i] = {Localize(kParameterRows[i].nameKey), kParameterRows[i].index, kParameterRows[i].firstFlag,
                                kParameterRows[i].persisted};
    });
    return table;
}

struct PresetRow {
    const char* nameKey;
    float threshold, complexity;  // normalized
};

// Values are positions within the processor's range, written as steps of 1/99: the default
// threshold of 29/99 is about 0.293. They are converted to plain units only in SetParameter.
constexpr PresetRow kPresetRows[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 29.0f / 99.0f, 15.0f / 99.0f},
    {"$$$/zelaudiofilters/AutoClickRemoverPresets/HeavyReduction=Heavy Reduction", 12.0f / 99.0f, 94.0f / 99.0f},
    {"$$$/zelaudiofilters/AutoClickRemoverPresets/LightReduction=Light Reduction", 92.0f / 99.0f, 19.0f / 99.0f},
    {"$$$/zelaudiofilters/AutoClickRemoverPresets/MediumReduction=Medium Reduction", 49.0f / 99.0f, 55.0f / 99.0f},
};

bool IsPresetIndex(int index)
{
    // The cast makes a negative index huge, so this single test rejects it along with those past
    // the last row.
    return static_cast<unsigned>(index) < std::size(kPresetRows);
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 37};
    d.mono = d.stereo = true;
    return MakeDescriptor(d, kAutoClickRemoverID, kAutoClickRemoverGuid);
}

std::shared_ptr<AudioFilter> CreateFilter(const WString& id)
{
    return CreateEffect<AutoClickRemover>(id);
}

// Has to come after the ID and the Guid, which CreateDescriptor uses, as objects at this level are
// initialized in order of definition.
const AudioFilterRegistrar sAutoClickRemoverRegistrar(CreateDescriptor, CreateFilter);

}  // namespace

AutoClickRemover::AutoClickRemover()
    : MultithreadedComponentBase(kAutoClickRemoverID, Localize(kTitleKey), 32),
      channelCount_(static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels())))
{
    SetProcessesSilentChannels(true);
    AudioFilter::SetHasHighCPU(true);
    SetupParameterInfos();
}

AutoClickRemover::~AutoClickRemover() = default;

void AutoClickRemover::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    for (const auto& row : ParameterTable().entries) {
        float low = 0.0f, high = 1.0f;
        // Overwrites the 0 to 1 defaults with the processor's own limits, which FromNormalized and
        // ToNormalized then work with.
        if (GetComponentCount() > 0) GetComponent(0).GetBounds(row.index, low, high);
        auto info = std::make_shared<GenericParameterInfo>(row.name, WString(), 0, row.index, low, high, row.firstFlag,
                                                           false, 1, 6);
        info->SetIsPersisted(row.persisted);
        infos.push_back(info);
    }
    // Added outside the shared table, with a fixed name that is not localized and a fixed range of
    // 0 to 1. It comes last, so its position in infos_ has to equal kReset.
    infos.push_back(std::make_shared<GenericParameterInfo>(WString(L"Reset"), WString(), 0, kReset, 0.0f, 1.0f, false,
                                                           false, 1, 6));
    // The list is completed locally and then swapped in, so infos_ never holds a partial set.
    infos_.swap(infos);
}

// Each processor gets the value in plain units, while the base class keeps the normalized one the
// host sent. Indexes out of range are ignored.
void AutoClickRemover::SetParameter(int index, float value)
{
    if (!IsIndex(index)) return;
    const float plain = infos_[static_cast<std::size_t>(index)]->FromNormalized(value);
    const std::size_t n = std::min(channelCount_, GetComponentCount());
    for (std::size_t c = 0; c < n; ++c) GetComponent(c).SetParameter(index, plain);
    AudioFilter::SetParameter(index, value);
}

float AutoClickRemover::GetParameter(int index)
{
    // Without a component there is nothing to ask, so the answer is 0 and not the value last
    // stored in the base class.
    if (!IsIndex(index) || GetComponentCount() == 0) return 0.0f;
    return infos_[static_cast<std::size_t>(index)]->ToNormalized(GetComponent(0).GetParameter(index));
}

ParameterInfoPtr AutoClickRemover::GetParameterInfo(int index)
{
    return IsIndex(index) ? infos_[static_cast<std::size_t>(index)] : ParameterInfoPtr();
}

WString AutoClickRemover::GetParameterString(int index)
{
    if (!IsIndex(index)) return {};
    // GetParameter returns a normalized number, so it is converted back to plain units before it
    // is turned into text.
    return zel::string::NumberToString(infos_[static_cast<std::size_t>(index)]->FromNormalized(GetParameter(index)), 1, 2,
                                       {}, 31);
}

int AutoClickRemover::GetNumFactoryPresets()
{
    return static_cast<int>(std::size(kPresetRows));
}

WString AutoClickRemover::GetFactoryPresetName(int index)
{
    return IsPresetIndex(index) ? Localize(kPresetRows[index].nameKey) : WString();
}

// An unknown index leaves the current settings as they are. The processing state and Reset are not
// part of a preset.
void AutoClickRemover::SetFactoryPreset(int index)
{
    if (!IsPresetIndex(index)) return;
    SetParameterAutomated(kThreshold, kPresetRows[index].threshold);
    SetParameterAutomated(kComplexity, kPresetRows[index].complexity);
}

void AutoClickRemover::OnNumberOfChannelsChanged(std::size_t n)
{
    // Updated ahead of the base call, so a SetParameter made from within it would already cover
    // the new number of channels.
    channelCount_ = n;
    MultithreadedComponentBase::OnNumberOfChannelsChanged(n);
}

}  // namespace zelaudiofilters
