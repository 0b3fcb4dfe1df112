/*
 * Connects the framework's normalised parameters, presets and audio buses to a time-stretch engine
 * that holds the plain parameter values. Ranges are fetched from the engine at construction, and
 * later conversions between normalised and plain values go through the resulting info list.
 * Process hands the host's buffers straight to the engine when they cover its channels, and
 * otherwise feeds it in pieces through spare planes sized when the channel count changes. Factory
 * presets and old parameter lists are applied value by value through SetParameterAutomated.
 */
#include "zelaudiofilters/creative/PitchShift.h"

#include <algorithm>
#include <cmath>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilterhost/AudioFilter.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {
namespace {

using zel::utility::Guid;

// Length of one spare plane and the largest piece passed to the engine when spare planes are in
// use.
constexpr std::size_t kSpareFrames = 1024;

const Guid kPitchShiftGuid(0x01630C6F, 0x5882, 0x47C5, 0x9E, 0x47, 0x5A, 0xBF, 0x6F, 0xED, 0xEA, 0x9F);

struct ParameterRow {
    const char* nameKey;
    const wchar_t* units;
    int unit;
    bool firstFlag;
};
// Row i is paired with engine parameter i in SetupParameterInfos and with values[i] of each
// preset, so the rows cannot be reordered on their own.
constexpr ParameterRow kParameterRows[PitchShift::kParameterCount] = {
    {"$$$/zelaudiofilters/PitchShift/TransposeRatio=Transpose Ratio", L"", 0, true},
    {"$$$/zelaudiofilters/PitchShift/Precision=Precision", L"", 0, false},
    {"$$$/zelaudiofilters/PitchShift/Frequency=Frequency", L"Hz", 1, false},
    {"$$$/zelaudiofilters/PitchShift/Overlapping=Overlapping", L"", 0, false},
    {"$$$/zelaudiofilters/PitchShift/UseDefaultSetting=Use Default Setting", L"", 0, false},
    {"$$$/zelaudiofilters/PitchShift/UsePositiveCents=Use Positive Cents", L"", 0, false},
};

}  // namespace

const WString kPitchShiftID = Guid(0x164B4E8A, 0x7105, 0x406B, 0xB2, 0x3B, 0x1E, 0xF2, 0xCC, 0x4D, 0x89, 0x57).AsString();

// Row 0 has a second use: LoadParams takes from it the values that a short old preset does not
// hold.
const PitchShift::Preset PitchShift::kFactoryPresets[5] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", {0.33333334f, 1.0f, 0.03030303f, 0.2f, 1.0f, 1.0f}},
    {"$$$/zelaudiofilters/PitchShift/AngryGerbil=Angry Gerbil", {1.0f, 1.0f, 0.11353535f, 0.612f, 1.0f, 1.0f}},
    {"$$$/zelaudiofilters/PitchShift/DeathlyIll=Deathly Ill", {0.29593334f, 1.0f, 0.04040404f, 0.8f, 0.0f, 1.0f}},
    {"$$$/zelaudiofilters/PitchShift/Stretch=Stretch", {0.07233333f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f}},
    {"$$$/zelaudiofilters/PitchShift/TheDarkLord=The Dark Lord", {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f}},
};

PitchShift::PitchShift()
    : MultiChannelAudioFilterBase(kPitchShiftID, Localize("$$$/zelaudiofilters/PitchShiftTitle=Pitch Shifter"), 32)
{
    SetupParameterInfos();
}

PitchShift::~PitchShift() = default;

void PitchShift::SetupParameterInfos()
{
    zel::Vector<std::shared_ptr<GenericParameterInfo>> infos;
    for (int i = 0; i < kParameterCount; ++i) {
        float lo = 0.0f, hi = 1.0f;
        // The range comes from the engine, so the conversions in SetParameter and GetParameter use
        // the limits that the engine itself reports.
        engine_.GetBounds(i, lo, hi);
        const ParameterRow& row = kParameterRows[i];
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(row.nameKey), WString(row.units), row.unit, i,
                                                               lo, hi, row.firstFlag, false, 1, 6));
    }
    infos_.swap(infos);
}

void PitchShift::SetSampleRate(float rate)
{
    // An unchanged rate ends here, before the base class or the engine is touched.
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    // Rates the engine cannot take (not finite, not positive, beyond an int) stop here.
    if (rate >= 1.0f && rate < 2.0e9f) engine_.SetSampleRate(static_cast<int>(rate));
}

void PitchShift::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    engine_.SetChannels(count);
    // Each channel owns two neighbouring planes, input then output: 2 channels need 2 * 2 * 1024 =
    // 4096 floats. Allocating here lets Process use the planes without allocating.
    spare_.assign(2 * count * kSpareFrames, 0.0f);
    spareIn_.assign(count, nullptr);
    spareOut_.assign(count, nullptr);
}

void PitchShift::Resume()
{
    AudioFilter::Resume();
    // The duration is handed over before Initialize, so the engine already has it when it is
    // rebuilt.
    engine_.SetDuration(GetCurrentDuration());
    engine_.Initialize();
    engine_.Resume();
}

void PitchShift::Suspend()
{
    AudioFilter::Suspend();
    engine_.Suspend();
}

void PitchShift::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    if (frames <= 0) return;
    const std::size_t channels = engine_.GetChannels();
    // Negative counts are raised to 0 before the cast, since -1 would turn into a huge unsigned
    // number.
    const std::size_t inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const std::size_t outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    const std::size_t total = static_cast<std::size_t>(frames);
    // Outputs beyond the engine's channels are cleared, as nothing below writes them. With no
    // engine channels at all, this silences every output before the return.
    for (std::size_t c = channels; c < outputs; ++c) std::fill_n(out[c], total, 0.0f);
    if (channels == 0) return;
    if (inputs >= channels && outputs >= channels) {
        engine_.Process(in, out, frames);
        return;
    }
    // The buses do not cover every engine channel: missing inputs are silence and missing
    // outputs are dropped, through spare planes, in pieces.
    if (spareIn_.size() != channels) return;
    float* spare = spare_.data();
    // Splits the block to fit the spare planes: 2500 frames run as 1024, 1024 and 452.
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(kSpareFrames, total - done);
        for (std::size_t c = 0; c < channels; ++c) {
            // Channel 1 has its input plane at offset 2048 and its output plane at 3072.
            float* spareIn = spare + 2 * c * kSpareFrames;
            float* spareOut = spareIn + kSpareFrames;
            if (c < inputs) {
                // A channel that the host does supply is used in place, moved forward by the
                // frames already done, without a copy.
                spareIn_[c] = in[c] + done;
            } else {
                // Cleared again for each piece, so the engine gets silence whatever the plane
                // held.
                std::fill_n(spareIn, n, 0.0f);
                spareIn_[c] = spareIn;
            }
            spareOut_[c] = c < outputs ? out[c] + done : spareOut;
        }
        engine_.Process(spareIn_.data(), spareOut_.data(), static_cast<int>(n));
        done += n;
    }
}

void PitchShift::SetParameter(int index, float normalized)
{
    if (!IsValidIndex(index)) return;
    // Callers send normalised values while the engine works in plain ones, so the value is
    // converted for the engine and the original is passed to the base class.
    const float value = infos_[static_cast<std::size_t>(index)]->FromNormalized(normalized);
    // Off the main thread (host automation on the processing thread) the engine only records
    // the value; the main thread hands it to SoundTouch at its next timer tick.
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID())
        engine_.SetParameter(index, value);
    else
        engine_.SetParameterDeferred(index, value);
    AudioFilter::SetParameter(index, normalized);
}

void PitchShift::OnUITimerTick()
{
    AudioFilter::OnUITimerTick();
    // Hands over what SetParameter recorded on other threads; until then those values wait in the
    // engine.
    engine_.ApplyPendingSettings();
}

float PitchShift::GetParameter(int index)
{
    if (!IsValidIndex(index)) return 0.0f;
    return infos_[static_cast<std::size_t>(index)]->ToNormalized(engine_.GetParameter(index));
}

ParameterInfoPtr PitchShift::GetParameterInfo(int index)
{
    if (!IsValidIndex(index)) return {};
    return infos_[static_cast<std::size_t>(index)];
}

WString PitchShift::GetParameterString(int index)
{
    if (!IsValidIndex(index)) return {};
    // GetParameter returns a normalised value, so it is converted back to plain units before it is
    // printed.
    const float plain = infos_[static_cast<std::size_t>(index)]->FromNormalized(GetParameter(index));
    return zel::string::NumberToString(static_cast<double>(plain), 1, 2, {}, 31);
}

WString PitchShift::GetFactoryPresetName(int index)
{
    if (index < 0 || index >= GetNumFactoryPresets()) return {};
    return Localize(kFactoryPresets[index].nameKey);
}

void PitchShift::SetFactoryPreset(int index)
{
    if (index < 0 || index >= GetNumFactoryPresets()) return;
    // Each value takes the automated route, and the preset change is announced once, after the
    // last of them.
    for (int p = 0; p < kParameterCount; ++p) SetParameterAutomated(p, kFactoryPresets[index].values[p]);
    SendPresetChanged();
}

bool PitchShift::LoadParams(const PresetData& preset)
{
    const float version = preset.GetVersion();
    bool result;
    if (2.0f > version) {
        const auto& values = preset.GetParamList();
        // A list of more than six values is refused before any parameter is written.
        result = values.size() <= static_cast<std::size_t>(kParameterCount);
        if (result) {
            const int count = static_cast<int>(values.size());
            for (int i = 0; i < count; ++i) SetParameterAutomated(i, values[static_cast<std::size_t>(i)]);
            // Fills the tail: a preset with four values gets parameters 4 and 5 from row 0, both
            // 1.0.
            for (int i = count; i < kParameterCount; ++i) SetParameterAutomated(i, kFactoryPresets[0].values[i]);
        }
    } else {
        result = AudioFilter::LoadParams(preset);
    }
    // Sent on every path, including a refused list.
    SendPresetChanged();
    return result;
}

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{"$$$/zelaudiofilters/PitchShiftTitle=Pitch Shifter", 42};
    return MakeDescriptor(d, kPitchShiftID, kPitchShiftGuid);
}

// Built after the ID and the GUID above it, which CreateDescriptor reads.
const AudioFilterRegistrar sPitchShiftRegistrar(CreateDescriptor, CreateEffect<PitchShift>);

}  // namespace

}  // namespace zelaudiofilters
