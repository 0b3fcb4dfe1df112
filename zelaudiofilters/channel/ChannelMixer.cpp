/*
 * Mixes up to eight input channels into up to eight outputs through a matrix of percentages. The
 * mixer_ member holds the gains and does the audio work, while this class translates between
 * normalised host values, percentages and gains, and names each cell after the channels it joins.
 * Index 0 is the channel count and indices 1 to 64 are the cells, grouped by output; presets,
 * parameter infos and the mixer all rely on that order. Infos must exist before gains are set,
 * because the conversion goes through them.
 */
#include "zelaudiofilters/channel/ChannelMixer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

// The ID is itself a GUID in text form, but a different one from kChannelMixerGuid below; the two
// can't stand in for each other.
const WString kChannelMixerID =
    zel::utility::Guid(0xC5CA9E29, 0xDF07, 0x42A6, 0x88, 0x00, 0xBA, 0x80, 0x32, 0x4E, 0x5C, 0xBC).AsString();

namespace {

const zel::utility::Guid kChannelMixerGuid(0x7BE5809E, 0x4B23, 0x4CB8, 0x8D, 0xB4, 0xBC, 0x2D, 0x3E, 0xE5, 0xCB, 0x50);
constexpr const char* kTitleKey = "$$$/zelaudiofilters/ChannelMixerTitle=Channel Mixer";

// One preset: a localisation key, looked up when the name is asked for, and a full row of
// normalised values in parameter order. A cell value v means 200 * v - 100 percent, so 0.75 is +50
// % and 0 is -100 %.
struct Preset {
    const char* name;
    std::array<float, ChannelMixer::kParameterCount> values;
};

// A row: the channel count value first, every cell 0.5 (0 %) unless set.
struct RowBuilder {
    Preset preset;
    RowBuilder(const char* name, float first) : preset{name, {}}
    {
        // Zero would mean -100 % and not silence, so the whole row has to be filled with 0.5
        // before single cells are set.
        preset.values.fill(0.5f);
        preset.values[0] = first;
    }
    // Input i to output o, both 1-based.
    RowBuilder& Cell(int i, int o, float v)
    {
        // Output is the slow index: input 1 to output 2 lands at 8 * 1 + 1 = 9, and input 8 to
        // output 8 at 64. Slot 0 holds the channel count, so the 1-based input needs no further
        // offset.
        preset.values[static_cast<std::size_t>(8 * (o - 1) + i)] = v;
        return *this;
    }
    RowBuilder& Diagonal(int from, int to, float v = 1.0f)
    {
        // Joins each channel in the range to the output of the same number, at full level by
        // default; presets use it to pass on the channels they don't remap.
        for (int k = from; k <= to; ++k) Cell(k, k, v);
        return *this;
    }
};

constexpr float kP70 = 0.853553f;  // +70.71 %
constexpr float kM70 = 0.146447f;  // -70.71 %

// Builds the preset table once, at load time. The names are pointers to string literals, so they
// stay valid when the rows are copied out of the local array.
std::array<Preset, ChannelMixer::kPresetCount> BuildPresets()
{
    // A row's position is its preset index, so inserting or moving one renumbers those after it.
    // Cell returns a reference to the temporary builder, which is copied into the array before the
    // temporary dies. The mid/side presets share one matrix because it is its own inverse: with
    // 0.7071 in the cells, M = 0.7071 * (L + R) and S = 0.7071 * (L - R), and applying it again to
    // M and S gives 0.5 * 2L = L.
    const RowBuilder rows[] = {
        RowBuilder("$$$/zelaudiofilters/DefaultPresetName=(Default)", 0.0f).Diagonal(1, 8),
        [] {
            RowBuilder r("$$$/zelaudiofilters/ChannelMixerPresets/AllChannels50=All Channels 50%", 1.0f);
            // All 64 cells are set to +50 %, so every output carries half the sum of the eight
            // inputs.
            for (int o = 1; o <= 8; ++o)
                for (int i = 1; i <= 8; ++i) r.Cell(i, o, 0.75f);
            return r;
        }(),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/AmbisonicTo51=Ambisonic B-Format to ITU 5.1", 0.75f)
            .Cell(1, 1, 0.5845f).Cell(2, 1, 0.53985f).Cell(3, 1, 0.45545f)
            .Cell(1, 2, 0.5845f).Cell(2, 2, 0.53985f).Cell(3, 2, 0.54455f)
            .Cell(1, 3, 0.58175f).Cell(2, 3, 0.54615f)
            .Cell(1, 5, 0.72815f).Cell(2, 5, 0.43705f).Cell(3, 5, 0.42285f)
            .Cell(1, 6, 0.72815f).Cell(2, 6, 0.43705f).Cell(3, 6, 0.57715f)
            .Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/AmbisonicToL_R_Ls_Rs=Ambisonic B-Format to [L R Ls Rs]", 0.75f)
            .Cell(1, 1, 0.67675f).Cell(2, 1, 0.588388f).Cell(3, 1, 0.411612f)
            .Cell(1, 2, 0.67675f).Cell(2, 2, 0.588388f).Cell(3, 2, 0.588388f)
            .Cell(1, 3, 0.67675f).Cell(2, 3, 0.411612f).Cell(3, 3, 0.411612f)
            .Cell(1, 4, 0.67675f).Cell(2, 4, 0.411612f).Cell(3, 4, 0.588388f)
            .Diagonal(5, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/DownmixToMono=Downmix to 1/0 (Mono)", 1.0f)
            .Cell(1, 1, kP70).Cell(2, 1, kP70).Cell(3, 1, 1.0f).Cell(5, 1, 0.75f).Cell(6, 1, 0.75f).Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/DownmixToStereo=Downmix to 2/0 (Stereo)", 1.0f)
            .Cell(1, 1, 1.0f).Cell(3, 1, kP70).Cell(5, 1, kP70)
            .Cell(2, 2, 1.0f).Cell(3, 2, kP70).Cell(6, 2, kP70).Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/DownmixToL_R_Cs=Downmix to 2/1 [L R Cs]", 1.0f)
            .Cell(1, 1, 1.0f).Cell(3, 1, kP70).Cell(2, 2, 1.0f).Cell(3, 2, kP70)
            .Cell(5, 3, kP70).Cell(6, 3, kP70).Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/DownmixToL_R_Ls_Rs=Downmix to 2/2 [L R Ls Rs]", 1.0f)
            .Cell(1, 1, 1.0f).Cell(3, 1, kP70).Cell(2, 2, 1.0f).Cell(3, 2, kP70)
            .Cell(5, 3, 1.0f).Cell(6, 4, 1.0f).Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/DownmixToL_R_C=Downmix to 3/0 [L R C]", 1.0f)
            .Cell(1, 1, 1.0f).Cell(5, 1, kP70).Cell(2, 2, 1.0f).Cell(6, 2, kP70).Cell(3, 3, 1.0f).Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/DownmixToL_R_C_Cs=Downmix to 3/1 [L R C Cs]", 1.0f)
            .Cell(1, 1, 1.0f).Cell(3, 1, kP70).Cell(2, 2, 1.0f).Cell(3, 2, kP70).Cell(3, 3, 1.0f)
            .Cell(5, 4, kP70).Cell(6, 4, kP70).Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/DownmixToMatrixedStereo=Downmix to Matrixed Stereo [Lt Rt]", 1.0f)
            .Cell(1, 1, 1.0f).Cell(3, 1, kP70).Cell(5, 1, kM70).Cell(6, 1, kM70)
            .Cell(2, 2, 1.0f).Cell(3, 2, kP70).Cell(5, 2, kP70).Cell(6, 2, kP70).Diagonal(7, 8),
        [] {
            RowBuilder r("$$$/zelaudiofilters/ChannelMixerPresets/FillLeft=Fill Right with Left", 1.0f);
            // Input 1 goes to all eight outputs, not just to the right channel, and the other
            // inputs are dropped.
            for (int o = 1; o <= 8; ++o) r.Cell(1, o, 1.0f);
            return r;
        }(),
        [] {
            RowBuilder r("$$$/zelaudiofilters/ChannelMixerPresets/FillRight=Fill Left with Right", 1.0f);
            // The same pattern with input 2 as the sole source.
            for (int o = 1; o <= 8; ++o) r.Cell(2, o, 1.0f);
            return r;
        }(),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/ITU51To51_Lt_Rt=ITU 5.1 to 5.1 + [Lt Rt]", 1.0f)
            .Diagonal(1, 6).Cell(1, 7, 1.0f).Cell(3, 7, kP70).Cell(5, 7, kM70).Cell(6, 7, kM70)
            .Cell(2, 8, 1.0f).Cell(3, 8, kP70).Cell(5, 8, kP70).Cell(6, 8, kP70),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/ITU51ToC_L_R_Ls_Rs_LFE=ITU 5.1 to [C L R Ls Rs LFE]", 1.0f)
            .Cell(3, 1, 1.0f).Cell(1, 2, 1.0f).Cell(2, 3, 1.0f).Cell(5, 4, 1.0f).Cell(6, 5, 1.0f).Cell(4, 6, 1.0f)
            .Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/ITU51ToL_C_R_Ls_Rs_LFE=ITU 5.1 to [L C R Ls Rs LFE]", 1.0f)
            .Cell(1, 1, 1.0f).Cell(3, 2, 1.0f).Cell(2, 3, 1.0f).Cell(5, 4, 1.0f).Cell(6, 5, 1.0f).Cell(4, 6, 1.0f)
            .Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/ITU51ToL_R_Ls_Rs_C_LFE=ITU 5.1 to [L R Ls Rs C LFE]", 1.0f)
            .Cell(1, 1, 1.0f).Cell(2, 2, 1.0f).Cell(5, 3, 1.0f).Cell(6, 4, 1.0f).Cell(3, 5, 1.0f).Cell(4, 6, 1.0f)
            .Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/MatrixedStereoToITU51=Matrixed Stereo [Lt Rt] to ITU 5.1", 1.0f)
            .Cell(1, 1, 1.0f).Cell(2, 2, 1.0f).Cell(1, 3, kP70).Cell(2, 3, kP70)
            .Cell(1, 5, kP70).Cell(2, 5, kM70).Cell(1, 6, kM70).Cell(2, 6, kP70).Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/MidSideToStereo=Mid/Side to Stereo", 1.0f)
            .Cell(1, 1, kP70).Cell(2, 1, kP70).Cell(1, 2, kP70).Cell(2, 2, kM70).Diagonal(3, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/StereoToMidSide=Stereo to Mid/Side", 1.0f)
            .Cell(1, 1, kP70).Cell(2, 1, kP70).Cell(1, 2, kP70).Cell(2, 2, kM70).Diagonal(3, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/SwapLeftRight=Swap Left & Right", 0.25f)
            .Cell(2, 1, 1.0f).Cell(1, 2, 1.0f).Diagonal(3, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/TypeIAFormatToAmbisonicBFormat=Type I A-Format to Ambisonic B-Format", 0.75f)
            .Cell(1, 1, 1.0f).Cell(2, 1, 1.0f).Cell(3, 1, 1.0f).Cell(4, 1, 1.0f)
            .Cell(1, 2, 1.0f).Cell(2, 2, 1.0f).Cell(3, 2, 0.0f).Cell(4, 2, 1.0f)
            .Cell(1, 3, 1.0f).Cell(2, 3, 0.0f).Cell(3, 3, 1.0f).Cell(4, 3, 0.0f)
            .Cell(1, 4, 1.0f).Cell(2, 4, 0.0f).Cell(3, 4, 0.0f).Cell(4, 4, 1.0f)
            .Diagonal(5, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/C_L_R_Ls_Rs_LFE_ToITU51=[C L R Ls Rs LFE] to ITU 5.1", 1.0f)
            .Cell(2, 1, 1.0f).Cell(3, 2, 1.0f).Cell(1, 3, 1.0f).Cell(6, 4, 1.0f).Cell(4, 5, 1.0f).Cell(5, 6, 1.0f)
            .Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/L_C_R_Ls_Rs_LFE_ToITU51=[L C R Ls Rs LFE] to ITU 5.1", 1.0f)
            .Cell(1, 1, 1.0f).Cell(3, 2, 1.0f).Cell(2, 3, 1.0f).Cell(6, 4, 1.0f).Cell(4, 5, 1.0f).Cell(5, 6, 1.0f)
            .Diagonal(7, 8),
        RowBuilder("$$$/zelaudiofilters/ChannelMixerPresets/L_R_Ls_Rs_C_LFE_ToITU51=[L R Ls Rs C LFE] to ITU 5.1", 1.0f)
            .Cell(1, 1, 1.0f).Cell(2, 2, 1.0f).Cell(5, 3, 1.0f).Cell(6, 4, 1.0f).Cell(3, 5, 1.0f).Cell(4, 6, 1.0f)
            .Diagonal(7, 8),
    };
    // Ties the table to the declared preset count: a row added or removed without changing
    // kPresetCount stops the build, where the loop below would otherwise skip rows or read past
    // the end.
    static_assert(std::size(rows) == ChannelMixer::kPresetCount);
    std::array<Preset, ChannelMixer::kPresetCount> presets{};
    for (std::size_t r = 0; r < presets.size(); ++r) presets[r] = rows[r].preset;
    return presets;
}

const std::array<Preset, ChannelMixer::kPresetCount> kFactoryPresets = BuildPresets();

// A channel's abbreviation in the layout, or its 1-based position when the layout has none.
WString ChannelLabel(const ChannelLayout& layout, std::size_t index)
{
    if (index < layout.size()) return zelmediatypes::AudioChannelLabelAbbreviations(layout[index].GetLabel());
    return zel::string::IntToString(static_cast<long long>(index + 1));
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    // Mono is not declared: it stays at the host's default.
    return MakeDescriptor({.titleKey = kTitleKey, .category = 28, .stereo = true, .surround51 = true, .multi = true},
                          kChannelMixerID, kChannelMixerGuid);
}

}  // namespace

// The order matters here. The mixer gets its channel counts first, because SetupParameterInfos
// reads them for the range of index 0; the infos come next, because SetParameter needs them to
// turn a value into a gain; the default preset comes last.
ChannelMixer::ChannelMixer() : MultiChannelAudioFilterBase(kChannelMixerID, Localize(kTitleKey), 8)
{
    // A negative count would turn into a huge number when cast to an unsigned type, so it is
    // raised to 0 first.
    mixer_.SetChannelCount(static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels())),
                           static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels())));
    SetupParameterInfos();
    const auto& row = kFactoryPresets[0].values;
    for (int k = 0; k < kParameterCount; ++k) SetParameterAutomated(k, row[static_cast<std::size_t>(k)]);
}

ChannelMixer::~ChannelMixer() = default;

// Rebuilds all 65 infos from the current bus layouts. Without a bus the layout is empty, so the
// labels fall back to positions such as "1 to 2" and no cell counts as present.
void ChannelMixer::SetupParameterInfos()
{
    ClearParameterInfos();
    const auto& inputs = GetInputBuses();
    const auto& outputs = GetOutputBuses();
    const ChannelLayout inLayout = inputs.empty() ? ChannelLayout{} : inputs.front().GetLayout();
    const ChannelLayout outLayout = outputs.empty() ? ChannelLayout{} : outputs.front().GetLayout();
    AddParameterInfo(0, std::make_shared<GenericParameterInfo>(Localize("$$$/Effects/ChannelMixer/ChannelCount=Channel Count"),
                                                               WString(), 0, 0, 1.0f,
                                                               static_cast<float>(mixer_.GetChannelCount().first), false,
                                                               false, 1, 6));
    const WString to = Localize("$$$/Effects/ChannelMixer/to=to");
    for (std::size_t o = 0; o < 8; ++o) {
        for (std::size_t i = 0; i < 8; ++i) {
            // The same numbering as RowBuilder::Cell, but from 0-based counters: o = 1 and i = 0
            // give 9, the cell from input 1 to output 2.
            const std::size_t index = 8 * o + i + 1;
            const WString name = ChannelLabel(inLayout, i) + L" " + to + L" " + ChannelLabel(outLayout, o);
            // True when both ends of the cell exist: with stereo on both sides that holds for
            // indices 1, 2, 9 and 10. The other cells still get an info, since SetParameter would
            // not pass their values to the mixer without one.
            const bool present = i < inLayout.size() && o < outLayout.size();
            AddParameterInfo(index, std::make_shared<GenericParameterInfo>(name, WString(), 0, static_cast<int>(index), -100.0f,
                                                                           100.0f, present, false, 1, 6));
        }
    }
}

void ChannelMixer::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
}

void ChannelMixer::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // The bus counts are read again for each block and handed over with the silence flags, so the
    // mixer works with the current configuration.
    mixer_.Process(in, out, frames, inFlags, outFlags, static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels())),
                   static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels())));
}

void ChannelMixer::Suspend()
{
    AudioFilter::Suspend();
}

void ChannelMixer::Resume()
{
    AudioFilter::Resume();
}

int ChannelMixer::GetParameterCount()
{
    return kParameterCount;
}

// Converts a normalised value to a percentage and then to a gain: 0.75 becomes +50 % and is stored
// as 0.5. The mixer counts its cells from 0, so index 9 here is its parameter 8.
void ChannelMixer::SetParameter(int index, float value)
{
    if (index < 0) return;
    const auto info = MultiChannelAudioFilterBase::GetParameterInfo(index);
    // Without an info there is no range to convert with, so the mixer is left alone and just the
    // base class gets the value.
    if (!info) {
        AudioFilter::SetParameter(index, value);
        return;
    }
    // The channel count can't be set this way; it comes from the bus configuration. Neither the
    // mixer nor the base class is told of the write.
    if (index == 0) return;
    // A value that is not finite leaves the mixer's gain as it was; the host still hears of it.
    if (std::isfinite(value)) mixer_.SetParameter(index - 1, info->FromNormalized(value) / 100.0f);
    AudioFilter::SetParameter(index, value);
}

// Reads the gain back from the mixer, which holds the one copy, and reverses the conversion in
// SetParameter: a gain of 0.5 is +50 % and returns 0.75. An index that is out of range or has no
// info gives 0, which for a cell would otherwise mean -100 %.
float ChannelMixer::GetParameter(int index)
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    const auto info = MultiChannelAudioFilterBase::GetParameterInfo(index);
    if (!info) return 0.0f;
    // Input channels as a fraction of eight: 2 gives 0.25, 6 gives 0.75 and 8 gives 1.0, the scale
    // used for the first value of most preset rows.
    if (index == 0) return static_cast<float>(mixer_.GetChannelCount().first) * 0.125f;
    return info->ToNormalized(mixer_.GetParameter(index - 1) * 100.0f);
}

ParameterInfoPtr ChannelMixer::GetParameterInfo(int index)
{
    if (index < 0) return nullptr;
    return MultiChannelAudioFilterBase::GetParameterInfo(index);
}

WString ChannelMixer::GetParameterString(int index)
{
    const auto info = GetParameterInfo(index);
    if (!info) return {};
    // The value makes a round trip from gain to normalised to percentage, so the text shows what
    // the mixer holds.
    return zel::string::NumberToString(static_cast<double>(info->FromNormalized(GetParameter(index))), 1, 2, {}, 31);
}

int ChannelMixer::GetNumFactoryPresets()
{
    return kPresetCount;
}

WString ChannelMixer::GetFactoryPresetName(int index)
{
    // The cast covers both ends with one comparison: -1 becomes the largest unsigned value and
    // fails like any index past the table.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kPresetCount)) return {};
    return Localize(kFactoryPresets[static_cast<std::size_t>(index)].name);
}

// Writes the complete row, so no cell keeps a value from the preset before it; an invalid index
// changes nothing.
void ChannelMixer::SetFactoryPreset(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kPresetCount)) return;
    const auto& row = kFactoryPresets[static_cast<std::size_t>(index)].values;
    for (int k = 0; k < kParameterCount; ++k) SetParameterAutomated(k, row[static_cast<std::size_t>(k)]);
}

zel::Vector<float> ChannelMixer::GetFactoryPresetValues(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kPresetCount)) return {};
    const auto& row = kFactoryPresets[static_cast<std::size_t>(index)].values;
    // The caller gets its own vector, so changing it doesn't touch the shared table.
    return zel::Vector<float>(row.begin(), row.end());
}

// Accepts exactly one input and one output layout and ignores other requests, leaving the
// configuration as it was. Longer layouts are cut to their first eight channels, the size of the
// matrix, so a 16-channel request goes on to the base class as its channels 1 to 8.
void ChannelMixer::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    if (inputs.size() != 1 || outputs.size() != 1) return;
    auto cut = [](const ChannelLayout& layout) {
        return layout.size() > 8 ? ChannelLayout(layout.begin(), layout.begin() + 8) : layout;
    };
    LayoutList in, out;
    in.push_back(cut(inputs[0]));
    out.push_back(cut(outputs[0]));
    MultiChannelAudioFilterBase::RequestIOConfiguration(in, out);
}

// Makes the matrix square with the new count on both sides. If the mixer already has that size,
// neither it nor the infos are touched; if just one side differs, as it can after construction
// with unequal buses, both are set.
void ChannelMixer::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    const auto [inputs, outputs] = mixer_.GetChannelCount();
    if (inputs == count && outputs == count) return;
    // The resize comes first because SetupParameterInfos takes the upper limit of the channel
    // count parameter from the mixer.
    mixer_.SetChannelCount(count, count);
    SetupParameterInfos();
}

namespace {
// Registers the effect at load time and stands last in the file, so the ID, GUID and preset table
// are already initialised.
const AudioFilterRegistrar sChannelMixerRegistrar(CreateDescriptor, CreateEffect<ChannelMixer>);
}  // namespace

}  // namespace zelaudiofilters
