/*
 * Copies audio to the output and measures the input on the way. Process cuts a host buffer into
 * configured pieces, and MeasureBlock collects weighted squares in them until a 100 ms hop is
 * full. Each hop yields one mean square, which enters a ring of 30 that feeds the momentary and
 * short-term readings, and two histograms feed integrated loudness and range. True peak runs
 * beside this on the raw samples. Nothing is measured until Resume has reached UpdateAudioConfig,
 * which sizes the buffers. Results cross to other threads as relaxed atomics, with a change
 * counter that the messages poll.
 */
#include "zelaudiofilters/metering/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/vector.h"
#include "zelaudiodsp/loudness/Itu1770.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"
#include "zelaudiofilters/framework/PresetChunk.h"

namespace zelaudiofilters {

using zel::utility::Guid;

const WString kLoudnessMeterID = Guid(0x43F746B7, 0xB34E, 0x402B, 0x8F, 0xB4, 0x47, 0x9C, 0xF3, 0x46, 0x62, 0x64).AsString();
const Guid kLoudnessMeterGuid(0x635872F1, 0x4B9B, 0x4863, 0x8C, 0xDA, 0xEF, 0x8D, 0x90, 0xB2, 0x33, 0x0A);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/LoudnessMeterTitle=Loudness Meter";
constexpr std::uint32_t kLFELabel = zelmediatypes::kAudioChannelLabel_LFEScreen;
// The K-weighted mean square of -70 LUFS: blocks must lie strictly above it.
const double kAbsoluteGateMeanSquare = std::pow(10.0, -6.9309);

// Plain values, not normalized ones. Scale and unit are keys of the enum entries built in
// SetupParameterInfos, so scale 0 with unit 2 means "EBU +9" shown in "LU/LUFS".
struct Preset {
    const char* nameKey;
    float target, maxTruePeak, scale, unit, lowBelow;
};

// The position of a row is its factory preset index, and the constructor loads row 0. Reordering
// rows therefore changes which preset an index selects.
constexpr Preset kPresets[LoudnessMeter::kFactoryPresetCount] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", -23, -1, 1, 0, -18},
    {"$$$/zelaudiofilters/LoudnessMeter/Ebu128_9LU=EBU R128 +9 LU", -23, -1, 0, 2, -9},
    {"$$$/zelaudiofilters/LoudnessMeter/Ebu128_18LU=EBU R128 +18 LU", -23, -1, 1, 2, -18},
    {"$$$/zelaudiofilters/LoudnessMeter/Ebu128_9LUFS=EBU R128 +9 LUFS", -23, -1, 0, 0, -9},
    {"$$$/zelaudiofilters/LoudnessMeter/Ebu128_18LUFS=EBU R128 +18 LUFS", -23, -1, 1, 0, -18},
    {"$$$/zelaudiofilters/LoudnessMeter/ITU_BS1770_3=ITU BS.1770-3", -24, -1, 1, 1, -18},
    {"$$$/zelaudiofilters/LoudnessMeter/ATSC_A_85_LKFS=ATSC A/85 LKFS", -24, -2, 1, 1, -18},
    {"$$$/zelaudiofilters/LoudnessMeter/ATSC_A_85_LU=ATSC A/85 LU", -24, -2, 1, 3, -18},
    {"$$$/zelaudiofilters/LoudnessMeter/CD_Master=CD Master", -15, 0, 1, 1, -18},
    {"$$$/zelaudiofilters/LoudnessMeter/Cinema=Cinema", -24, 0, 1, 1, -18},
    {"$$$/zelaudiofilters/LoudnessMeter/Spotify=Spotify", -14, -1, 1, 0, -20},
    {"$$$/zelaudiofilters/LoudnessMeter/YouTube=YouTube", -14, -1, 1, 0, -20},
    {"$$$/zelaudiofilters/LoudnessMeter/Apple_Podcast=Apple Podcast", -16, -1, 1, 0, -21},
    {"$$$/zelaudiofilters/LoudnessMeter/Netflix=Netflix", -27, -2, 1, 0, -30},
};

// The ten plain values of a preset row: reset on playback off, the four meters shown.
std::array<float, LoudnessMeter::kParameterCount> RowValues(const Preset& p)
{
    // The order must match the indices given to AddParameterInfo, because SetFactoryPreset uses
    // the position in this array as the parameter index.
    return {p.target, p.maxTruePeak, p.scale, p.unit, p.lowBelow, 0, 1, 1, 1, 1};
}

// Keeps the channel order of the layout, so two lists compare equal only when the same labels
// stand in the same places.
zel::Vector<std::uint32_t> LabelsOf(const ChannelLayout& layout)
{
    zel::Vector<std::uint32_t> labels;
    for (const auto& channel : layout) labels.push_back(static_cast<std::uint32_t>(channel.GetLabel()));
    return labels;
}

// Any count other than 1 or 6 becomes stereo, so a request for 4 channels yields 2. Callers must
// go on with the size of the returned layout, not with the count they passed.
ChannelLayout LoudnessLayout(std::size_t channels)
{
    if (channels == 1) return zelmediatypes::CreateMonoChannelLayout();
    if (channels == 6) return zelmediatypes::Create51ChannelLayout();
    return zelmediatypes::CreateStereoChannelLayout();
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 40, .mono = true, .stereo = true, .surround51 = true},
                          kLoudnessMeterID, kLoudnessMeterGuid);
}

// Saving and loading both take the row from here, so the two cannot drift apart.
const PresetChunkRow& Row() { return GetPresetChunkRow(PresetChunkUser::kLoudnessMeter); }

}  // namespace

LoudnessMeter::LoudnessMeter()
    : MultiChannelAudioFilterBase(kLoudnessMeterID, Localize(kTitleKey), 6),
      channelCount_(static_cast<std::size_t>(std::max(GetNumberOfOutputChannels(), 0)))
{
    // Until a layout is requested the meter measures the default buses' channels.
    if (!GetInputBuses().empty()) channelLabels_ = LabelsOf(GetInputBuses()[0].GetLayout());
    // Gives the values a defined start before infos exist; the preset loaded below then supplies
    // the defaults.
    for (auto& p : parameters_) p.store(0.0f, std::memory_order_relaxed);
    SetupParameterInfos();
    // Must follow SetupParameterInfos: the preset values are converted through the parameter
    // infos, and a parameter without one is skipped.
    SetFactoryPreset(0);
}

LoudnessMeter::~LoudnessMeter() = default;

// The first argument of AddParameterInfo is also the slot in parameters_ and the position in a
// preset row. Moving a parameter means changing all three together.
void LoudnessMeter::SetupParameterInfos()
{
    const WString on = Localize("$$$/Effects/LoudnessMeter/On=On");
    const WString off = Localize("$$$/Effects/LoudnessMeter/Off=Off");
    const auto generic = [](const char* key, const wchar_t* label, int unit, int index, float lo, float hi) {
        return std::make_shared<GenericParameterInfo>(Localize(key), WString(label), unit, index, lo, hi, false, false,
                                                      1, 6);
    };
    const auto toggle = [&](const char* key) {
        return std::make_shared<BoolParameterInfo>(Localize(key), WString(), on, off, false);
    };
    // The map keys are the plain values stored for these two parameters, so they have to agree
    // with the scale and unit columns of kPresets.
    EnumParameterInfo::Entries scale, unit;
    scale[0] = L"EBU +9";
    scale[1] = L"EBU +18";
    unit[0] = L"LUFS";
    unit[1] = L"LKFS";
    unit[2] = L"LU/LUFS";
    unit[3] = L"LU/LKFS";
    AddParameterInfo(0, generic("$$$/Effects/LoudnessMeter/TargetLevel=Target Level", L"LUFS", 0, 0, -36, -6));
    AddParameterInfo(1, generic("$$$/Effects/LoudnessMeter/MaximumTruePeak=Maximum True Peak", L"dBTP", 2, 1, -12, 3));
    AddParameterInfo(2, std::make_shared<EnumParameterInfo>(Localize("$$$/Effects/LoudnessMeter/Scale=Scale"), WString(),
                                                            scale, false));
    AddParameterInfo(3, std::make_shared<EnumParameterInfo>(Localize("$$$/Effects/LoudnessMeter/Unit=Unit"), WString(),
                                                            unit, false));
    AddParameterInfo(4, generic("$$$/Effects/LoudnessMeter/LowBelowLevel=Low Below Level", L"LU", 0, 4, -30, -6));
    AddParameterInfo(5, toggle("$$$/Effects/LoudnessMeter/ResetOnPlayback=Reset on Playback"));
    AddParameterInfo(6, toggle("$$$/Effects/LoudnessMeter/ShowInputMeter=Show Input Meter"));
    AddParameterInfo(7, toggle("$$$/Effects/LoudnessMeter/ShowShortTermMeter=Show Short-Term Meter"));
    AddParameterInfo(8, toggle("$$$/Effects/LoudnessMeter/ShowIntegratedMeter=Show Integrated Meter"));
    AddParameterInfo(9, toggle("$$$/Effects/LoudnessMeter/ShowMomentaryMeter=Show Momentary Meter"));
}

// ---- Host operations ----

void LoudnessMeter::SetSampleRate(float rate)
{
    // The hop length and the filter taps still follow the old rate after this call; they are
    // recomputed in UpdateAudioConfig, which Resume calls.
    if (rate != GetSampleRate()) AudioFilter::SetSampleRate(rate);
}

void LoudnessMeter::SetBlockSize(int frames)
{
    // The measuring buffers keep their size until the next UpdateAudioConfig. Until then Process
    // splits by appliedBlockSize_, not by this new value, so a larger host block cannot overrun
    // them.
    if (frames != GetBlockSize()) AudioFilter::SetBlockSize(frames);
}

void LoudnessMeter::Suspend() { AudioFilter::Suspend(); }

void LoudnessMeter::Resume()
{
    AudioFilter::Resume();
    // Returns early when labels, channel count, rate and block size are unchanged, so a plain
    // suspend and resume does not restart the integrated measurement here.
    UpdateAudioConfig();
}

// Takes a normalized value and stores the plain one. An index out of range, or one without an
// info, stores nothing here but is still passed to the base class.
void LoudnessMeter::SetParameter(int index, float value)
{
    if (index >= 0 && index < kParameterCount) {
        const auto& infos = GetParameterInfos();
        const auto it = infos.find(static_cast<std::size_t>(index));
        if (it != infos.end() && it->second)
            parameters_[static_cast<std::size_t>(index)].store(it->second->FromNormalized(value), std::memory_order_relaxed);
    }
    AudioFilter::SetParameter(index, value);
}

// The inverse of SetParameter: the stored plain value goes back out normalized. An unknown index
// reads as 0.
float LoudnessMeter::GetParameter(int index)
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    const auto& infos = GetParameterInfos();
    const auto it = infos.find(static_cast<std::size_t>(index));
    if (it == infos.end() || !it->second) return 0.0f;
    return it->second->ToNormalized(parameters_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed));
}

WString LoudnessMeter::GetFactoryPresetName(int index)
{
    if (index < 0 || index >= kFactoryPresetCount) return {};
    return Localize(kPresets[index].nameKey);
}

void LoudnessMeter::SetFactoryPreset(int index)
{
    // An invalid index leaves the current parameters untouched.
    if (index < 0 || index >= kFactoryPresetCount) return;
    const auto values = RowValues(kPresets[index]);
    const auto& infos = GetParameterInfos();
    for (int p = 0; p < kParameterCount; ++p) {
        const auto it = infos.find(static_cast<std::size_t>(p));
        if (it != infos.end() && it->second)
            SetParameterAutomated(p, it->second->ToNormalized(values[static_cast<std::size_t>(p)]));
    }
}

bool LoudnessMeter::SaveChunkData(PresetData& data) const
{
    auto& self = const_cast<LoudnessMeter&>(*this);  // GetParameter is a host operation, not const
    // The chunk holds normalized values as GetParameter returns them, which is the form
    // LoadChunkData hands back to SetParameter.
    SaveParameterRowChunk(data, Row(), kChunkCount, kParameterCount, self.GetCurrentPresetVersion(),
                          [&self](int i) { return self.GetParameter(i); });
    return true;
}

bool LoudnessMeter::LoadChunkData(const PresetData& data)
{
    return LoadParameterRowChunk(
        data, Row(), kChunkCount, kParameterCount, 0, [this](int i, float v) { SetParameter(i, v); },
        [](const zel::Vector<std::uint8_t>&, std::size_t) { return false; },
        [](const zel::Vector<std::uint8_t>&) { return false; });
}

// ---- Buses ----

void LoudnessMeter::RequestBusConfiguration(const BusList& inputs, const BusList& outputs)
{
    // Only the first bus on either side is considered, and further ones are ignored.
    if (inputs.empty() || outputs.empty()) return;
    const ChannelLayout& in = inputs[0].GetLayout();
    const ChannelLayout& out = outputs[0].GetLayout();
    if (in.size() != out.size()) return;  // refused: the buses stay, nothing is announced
    // The old buses are copied before they are cleared, since the comparison at the end needs them
    // to tell whether anything really changed.
    BusList oldInputs, oldOutputs;
    GetBusConfiguration(oldInputs, oldOutputs);
    ClearBusConfiguration();
    // Only the channel count of the request survives. The labels come from LoudnessLayout, so an
    // unusual two-channel layout ends up as plain stereo.
    ApplyIOConfiguration(in.size());
    if (GetInputBuses() != oldInputs || GetOutputBuses() != oldOutputs) SendBusConfigurationChanged();
}

void LoudnessMeter::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    // Two input layouts pass only when side chaining is possible, and the second one is not used:
    // a single main input bus is built in either case.
    if (!(inputs.size() == 1 || (CanUseSideChaining() && inputs.size() == 2))) return;
    if (outputs.size() != 1) return;
    const auto& in = GetInputBuses();
    const auto& out = GetOutputBuses();
    // Buses that already match label for label are left alone, which avoids rebuilding them.
    if (in.size() == 1 && out.size() == 1 && LabelsOf(in[0].GetLayout()) == LabelsOf(inputs[0]) &&
        LabelsOf(out[0].GetLayout()) == LabelsOf(outputs[0]))
        return;
    if (inputs[0].size() != outputs[0].size()) return;
    ClearBusConfiguration();
    ApplyIOConfiguration(inputs[0].size());
}

// The old buses must have been cleared first, because this adds to the lists. The buses are added
// before the channel callbacks run, as OnNumberOfChannelsChanged reads its labels from input bus
// 0.
void LoudnessMeter::ApplyIOConfiguration(std::size_t channels)
{
    const ChannelLayout layout = LoudnessLayout(channels);
    AddInputBus(AudioBusDescription(StandardInputBusName(layout.size()), layout, AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(StandardOutputBusName(layout.size()), layout, AudioBusDescription::kMain));
    OnNumberOfChannelsChanged(layout.size());
    OnChannelLayoutChanged(layout);
}

void LoudnessMeter::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    // Without an input bus there are no labels to read, so the previous labels and count stay in
    // force.
    if (GetInputBuses().empty()) return;
    zel::Vector<std::uint32_t> labels = LabelsOf(GetInputBuses()[0].GetLayout());
    if (labels != channelLabels_) {
        // Only the wanted configuration changes here. The channel records and resamplers keep
        // their old number until UpdateAudioConfig, which is why the processing loops also check
        // the sizes of channels_ and resamplers_.
        channelLabels_ = std::move(labels);
        channelCount_ = count;
    }
}

// ---- Configuration ----

void LoudnessMeter::UpdateAudioConfig()
{
    // Compares the wanted configuration with the applied one and rebuilds filters, buffers and
    // resamplers on a difference. It allocates and resizes memory that Process writes to, so the
    // two must not overlap.
    const float rate = GetSampleRate();
    const auto block = static_cast<std::uint32_t>(std::max(GetBlockSize(), 0));
    if (configured_ && channelLabels_ == appliedLabels_ && channelCount_ == appliedChannelCount_ &&
        rate == appliedSampleRate_ && block == appliedBlockSize_)
        return;
    configured_ = true;
    appliedLabels_ = channelLabels_;
    appliedChannelCount_ = channelCount_;
    appliedSampleRate_ = rate;
    appliedBlockSize_ = block;

    // A rate that is zero, negative or not finite becomes 0. That gives a hop of 0, which switches
    // the loudness part off while audio and sample peaks still pass through.
    const double wideRate = std::isfinite(rate) && rate > 0.0f ? static_cast<double>(rate) : 0.0;
    // One hop is 100 ms rounded down to whole samples: 4800 at 48000 Hz, 1102 at 11025 Hz.
    const double hop = std::floor(wideRate * 0.1);
    // The limit lies below 2^32, since converting a larger double to this type would be undefined.
    // The 2.0e9 limit below does the same for int.
    hop_ = hop < 4.0e9 ? static_cast<std::uint32_t>(hop) : 0;
    const int intRate = wideRate < 2.0e9 ? static_cast<int>(wideRate) : 0;

    // Puts one second-order section in the order the filter expects: three numerator taps, the
    // leading denominator tap fixed at 1, then the two remaining denominator taps.
    const auto taps = [](const dsp::SecondOrderIIRCoefficients& c) {
        return std::array<float, 6>{static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2), 1.0f,
                                    static_cast<float>(c.a1), static_cast<float>(c.a2)};
    };
    const auto taps1 = taps(dsp::Itu1770::CalculatePrefilterCoefficients(wideRate));
    const auto taps2 = taps(dsp::Itu1770::CalculateRLBfilterCoefficients(wideRate));

    channels_.resize(channelLabels_.size());
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        LoudnessMeterChannel& record = channels_[c];
        record.label = channelLabels_[c];
        // The LFE channel does not count towards loudness, so it needs no filters or buffers. The
        // other loops over the records skip it by the same label.
        if (record.label == kLFELabel) continue;
        // Surround channels count with 1.41 times their energy, about +1.5 dB, as BS.1770 asks.
        // The weight applies to squares, not to samples.
        record.weight = record.label == zelmediatypes::kAudioChannelLabel_LeftSurround ||
                                record.label == zelmediatypes::kAudioChannelLabel_RightSurround
                            ? 1.41f
                            : 1.0f;
        const auto setStage = [](accelerate::filter::IIRFilter<float>& stage, const std::array<float, 6>& t) {
            // Resizing keeps existing records, so a filter from an earlier configuration is reused
            // with new taps, and only a record without one creates it.
            if (stage) {
                accelerate::filter::IIRSetDlyLine(stage.Get(), nullptr);
                accelerate::filter::IIRSetTaps(stage.Get(), t.data());
                accelerate::filter::IIRSetDlyLine(stage.Get(), nullptr);
            } else {
                stage = accelerate::filter::IIRFilter<float>(t.data(), 1);
            }
        };
        setStage(record.stage1, taps1);
        setStage(record.stage2, taps2);
        record.filtered.resize(block, 0.0f);
        // At most hop_ - 1 squares are left over when a new piece arrives, and a piece adds at
        // most one block. At 48000 Hz with blocks of 512 that is 4799 + 512 = 5311, within the
        // 5312 reserved.
        record.squares.resize(static_cast<std::size_t>(hop_) + block, 0.0f);
    }

    // Cleared before resizing so that no resampler carries state over from the previous
    // configuration.
    resamplers_.clear();
    resamplers_.resize(channelCount_);
    for (auto& resampler : resamplers_) resampler.Init(block, intRate);
    oversampleFactor_ = dsp::GetTruePeakOversampleFactor(intRate);
    // One buffer serves all channels, because ProcessTruePeak reduces each channel to its peak
    // before it resamples the next.
    truePeakScratch_.resize(static_cast<std::size_t>(oversampleFactor_) * block, 0.0f);
    // Old squares, ring entries and histograms belong to the former rate and layout, and the old
    // fill_ might not fit the new buffers.
    Reset();
}

// Drops everything measured but keeps the configuration and the buffers. It writes plain members
// that Process uses too, so it belongs on the processing thread or where processing is stopped.
// The change count is not moved here; it moves again with the next measured block.
void LoudnessMeter::Reset()
{
    for (auto& record : channels_) {
        if (record.stage1) accelerate::filter::IIRSetDlyLine(record.stage1.Get(), nullptr);
        if (record.stage2) accelerate::filter::IIRSetDlyLine(record.stage2.Get(), nullptr);
    }
    integratedHistogram_.Clear();
    rangeHistogram_.Clear();
    ring_.fill(0.0f);
    ringIndex_ = 0;
    shortTermValid_.store(false, std::memory_order_relaxed);
    integratedValid_.store(false, std::memory_order_relaxed);
    loudnessRangeValid_.store(false, std::memory_order_relaxed);
    momentary_.store(kMinusInfDB, std::memory_order_relaxed);
    shortTerm_.store(kMinusInfDB, std::memory_order_relaxed);
    maxShortTerm_.store(kMinusInfDB, std::memory_order_relaxed);
    maxMomentary_.store(kMinusInfDB, std::memory_order_relaxed);
    integrated_.store(kMinusInfDB, std::memory_order_relaxed);
    loudnessRange_.store(0.0f, std::memory_order_relaxed);
    truePeak_.store(kMinusInfDB, std::memory_order_relaxed);
    // This is enough to discard the waiting squares: they are overwritten from the start before
    // they are summed.
    fill_ = 0;
    for (auto& resampler : resamplers_) resampler.Reset();
}

// ---- Processing ----

void LoudnessMeter::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // The audio leaves unchanged, so a channel that was silent on input is silent on output.
    outFlags = inFlags;
    if (frames <= 0 || !in || !out) return;
    const auto total = static_cast<unsigned>(frames);
    // The smallest of the three counts, so that no pointer beyond the host's arrays is read while
    // the buses and the measured count differ. Negative counts become 0 before the unsigned cast.
    const std::size_t planes = std::min({channelCount_, static_cast<std::size_t>(std::max(GetNumberOfInputChannels(), 0)),
                                         static_cast<std::size_t>(std::max(GetNumberOfOutputChannels(), 0))});
    // Outputs without an input are zeroed, never left with stale samples.
    const auto outputs = static_cast<std::size_t>(std::max(GetNumberOfOutputChannels(), 0));
    for (std::size_t c = planes; c < outputs; ++c)
        if (out[c]) accelerate::Zero(total, out[c]);
    // The early return also protects the loop below, which would never advance with pieces of 0
    // frames.
    if (appliedBlockSize_ == 0) {  // not configured yet: pass the audio on only
        for (std::size_t c = 0; c < planes; ++c)
            if (in[c] && out[c]) accelerate::Copy(total, in[c], out[c]);
        return;
    }
    // Blocks larger than the configured size are measured in pieces of that size.
    std::array<float*, 6> inPiece{}, outPiece{};
    // With a configured size of 512, a host block of 1200 frames is handled as 512, 512 and 176.
    for (unsigned done = 0; done < total;) {
        const unsigned n = std::min(total - done, appliedBlockSize_);
        for (std::size_t c = 0; c < planes; ++c) {
            // A null plane stays null instead of becoming a bogus offset, so the null checks
            // further down keep working.
            inPiece[c] = in[c] ? in[c] + done : nullptr;
            outPiece[c] = out[c] ? out[c] + done : nullptr;
        }
        MeasureBlock(inPiece.data(), outPiece.data(), n, inFlags, planes);
        done += n;
    }
}

// Expects frames to be no larger than the applied block size, as the buffers are sized for that.
void LoudnessMeter::MeasureBlock(float** in, float** out, unsigned frames, const SilenceFlags& flags, std::size_t planes)
{
    ProcessInputData(in, out, frames, flags, planes);
    ProcessTruePeak(frames, in, planes);
    if (hop_ == 0 || fill_ < hop_) return;
    AddChange();
    // One piece can complete several hops. With a hop of 4800 and 10000 waiting squares, two are
    // measured and 400 stay. The order matters: the ring is written before the momentary step
    // reads it, the range uses the short-term value just stored, and the shift comes last because
    // the mean is taken from the front of the buffer.
    while (fill_ >= hop_) {
        const double meanSquare = CalculateMeanSquareValue();
        ProcessShortTerm(meanSquare);
        // ProcessShortTerm has already advanced the index, so 4 means that four hops, a full 400
        // ms, are in the ring. The flag stays set when the index later wraps to 0.
        if (ringIndex_ >= 4) integratedValid_.store(true, std::memory_order_relaxed);
        ProcessMomentaryAndIntegrated(meanSquare);
        UpdateLoudnessRange();
        ShiftLoudnessInputBuffer();
    }
}

void LoudnessMeter::ProcessInputData(float** in, float** out, unsigned frames, const SilenceFlags& flags,
                                     std::size_t planes)
{
    for (std::size_t c = 0; c < planes; ++c) {
        if (!in[c]) continue;
        if (out[c]) accelerate::Copy(frames, in[c], out[c]);
        // A channel without a record is still copied to the output, just not measured.
        if (c >= channels_.size()) continue;
        LoudnessMeterChannel& record = channels_[c];
        if (record.label == kLFELabel || hop_ == 0) continue;
        float* squares = record.squares.data() + fill_;
        // A flagged channel contributes zero energy without running the filters, whose state stays
        // as it was before the silence.
        if (flags.IsSet(c)) {
            accelerate::Zero(frames, squares);
            continue;
        }
        // The pre-filter runs first, then the high-pass. The result goes to a separate buffer, so
        // the input stays intact for the true peak pass that follows.
        accelerate::filter::IIRState<float>* stages[2] = {record.stage1.Get(), record.stage2.Get()};
        accelerate::filter::IIRCascade(frames, in[c], record.filtered.data(), stages, 2);
        accelerate::Sqr(frames, record.filtered.data(), squares);
    }
    // Advanced once after the loop, because all channels write their squares at the same offset.
    if (hop_ != 0) fill_ += frames;
}

// Covers all measured planes, the LFE included, and works on the unweighted input.
void LoudnessMeter::ProcessTruePeak(unsigned frames, float** in, std::size_t planes)
{
    float peak = 0.0f;
    const std::size_t oversampled = static_cast<std::size_t>(frames) * oversampleFactor_;
    for (std::size_t c = 0; c < planes && c < resamplers_.size(); ++c) {
        if (!in[c]) continue;
        // The plain sample peak is taken as well, so the reading cannot fall below it whatever the
        // resampler returns.
        const float a = accelerate::MaxAbs(in[c], frames);
        resamplers_[c].Process(in[c], truePeakScratch_.data(), frames);
        const float b = accelerate::MaxAbs(truePeakScratch_.data(), oversampled);
        peak = std::max({peak, a, b});
    }
    // The floor of 1e-15 corresponds to -300 dB, the same as kMinusInfDB, and keeps the logarithm
    // finite. A peak of 0.5 gives about -6.02 dBTP.
    const float dbtp = 20.0f * std::log10(std::max(peak, 1e-15f));
    if (truePeak_.load(std::memory_order_relaxed) < dbtp) truePeak_.store(dbtp, std::memory_order_relaxed);
    // Counted for each piece, even when the held peak did not rise.
    AddChange();
}

double LoudnessMeter::CalculateMeanSquareValue() const
{
    double sum = 0.0;
    for (const auto& record : channels_) {
        if (record.label == kLFELabel) continue;
        sum += static_cast<double>(accelerate::Sum(hop_, record.squares.data()) * record.weight);
    }
    return sum / static_cast<double>(hop_);
}

void LoudnessMeter::ProcessShortTerm(double meanSquare)
{
    ring_[ringIndex_] = static_cast<float>(meanSquare);
    ++ringIndex_;
    // Once the ring has been filled, all 30 entries count and their order does not matter to the
    // sum. Before that only the written ones do, so after five hops the mean covers entries 0 to
    // 4. The index was already advanced, so n is at least 1.
    std::size_t n = kNum100msBinsForShortTerm;
    if (ringIndex_ == kNum100msBinsForShortTerm) {
        ringIndex_ = 0;
        shortTermValid_.store(true, std::memory_order_relaxed);
    } else if (!shortTermValid_.load(std::memory_order_relaxed)) {
        n = ringIndex_;
    }
    const float mean = accelerate::Sum(n, ring_.data()) / static_cast<float>(n);
    // Exact silence reads as -300. The constant -0.691 is the BS.1770 offset that turns K-weighted
    // energy into loudness.
    const float shortTerm = mean > 0.0f ? 10.0f * std::log10(std::max(mean, 1e-15f)) - 0.691f : kMinusInfDB;
    shortTerm_.store(shortTerm, std::memory_order_relaxed);
    // Only full 3 s windows count for the maximum.
    if (shortTermValid_.load(std::memory_order_relaxed) && maxShortTerm_.load(std::memory_order_relaxed) < shortTerm)
        maxShortTerm_.store(shortTerm, std::memory_order_relaxed);
}

void LoudnessMeter::ProcessMomentaryAndIntegrated(double meanSquare)
{
    // Until four hops exist, the momentary reading rests on the latest hop alone.
    double x = meanSquare;
    const bool integratedValid = integratedValid_.load(std::memory_order_relaxed);
    if (integratedValid) {
        // The index points at the next slot to write, so the four slots behind it hold the last
        // 400 ms. With an index of 2 these are 28, 29, 0 and 1. As this runs once per hop,
        // successive windows overlap by 300 ms.
        const std::size_t i = ringIndex_;
        x = (static_cast<double>(ring_[(i + 26) % 30]) + ring_[(i + 27) % 30] + ring_[(i + 28) % 30] +
             ring_[(i + 29) % 30]) *
            0.25;
        if (x > kAbsoluteGateMeanSquare) {
            // Windows at or below the absolute gate never enter the histogram, and the integrated
            // value then keeps its last result. The -10 is the relative gate in LU.
            integratedHistogram_.AddMeanSquare(static_cast<float>(x));
            integrated_.store(integratedHistogram_.GetGatedLoudness(-10.0f), std::memory_order_relaxed);
        }
    }
    const float xf = static_cast<float>(x);
    const float momentary = x > 0.0 ? 10.0f * std::log10(std::max(xf, 1e-15f)) - 0.691f : kMinusInfDB;
    momentary_.store(momentary, std::memory_order_relaxed);
    if (integratedValid && maxMomentary_.load(std::memory_order_relaxed) < momentary)
        maxMomentary_.store(momentary, std::memory_order_relaxed);
}

void LoudnessMeter::UpdateLoudnessRange()
{
    const float shortTerm = shortTerm_.load(std::memory_order_relaxed);
    // Partly filled windows and those at or below -70 LUFS are left out. The negated comparison
    // also rejects a NaN, which would fail any direct test.
    if (!shortTermValid_.load(std::memory_order_relaxed) || !(shortTerm > -70.0f)) return;
    rangeHistogram_.AddLoudness(shortTerm);
    float range = 0.0f;
    const bool valid = rangeHistogram_.GetLoudnessRange(-20.0f, range);
    loudnessRangeValid_.store(valid, std::memory_order_relaxed);
    // Without a valid range the previous number stays in place, so readers should look at the
    // validity flag first.
    if (valid) loudnessRange_.store(range, std::memory_order_relaxed);
}

// Requires fill_ to be at least hop_, because the subtraction is unsigned. Move is used since
// source and target overlap when more than one hop is left over: 10000 waiting squares with a hop
// of 4800 leave 5200 to shift.
void LoudnessMeter::ShiftLoudnessInputBuffer()
{
    if (fill_ > hop_) {
        for (auto& record : channels_)
            if (record.label != kLFELabel) accelerate::Move(fill_ - hop_, record.squares.data() + hop_, record.squares.data());
    }
    fill_ -= hop_;
}

// ---- Readings ----

float LoudnessMeter::GetTruePeak()
{
    // Reading and restarting happen in one atomic step. Several readers therefore share the peaks
    // between them: what one has taken, the next does not see.
    const float peak = truePeak_.exchange(kMinusInfDB, std::memory_order_relaxed);
    // The restart alters the held reading, so it counts as a change as well.
    AddChange();
    return peak;
}

// The readings are loaded one by one, so a call from another thread may mix values of neighbouring
// hops. It also consumes the held true peak through GetTruePeak.
LoudnessMeterValues LoudnessMeter::GetLoudnessMeterValues()
{
    LoudnessMeterValues v;
    v.momentary = GetMomentaryLoudness();
    v.shortTerm = GetShortTermLoudness();
    v.maxShortTerm = GetMaxShortTermLoudness();
    v.integrated = GetIntegratedLoudness();
    v.loudnessRange = GetLoudnessRange();
    v.shortTermValid = IsShortTermLoudnessValid();
    v.integratedValid = IsIntegratedLoudnessValid();
    v.loudnessRangeValid = IsLoudnessRangeValid();
    v.truePeak = GetTruePeak();
    return v;
}

// ---- Messages ----

LoudnessMeterMessage::LoudnessMeterMessage(LoudnessMeter* meter) : meter_(meter) {}

boost::signals2::connection LoudnessMeterMessage::ConnectMeterDataChanged(const Signal::slot_type& slot)
{
    return meterDataChanged_.connect(slot);
}

bool LoudnessMeterMessage::ExecuteOnProcessThread()
{
    if (!meter_) return false;
    // Taken before the values are copied, so a change during the copy is noticed in the next pass.
    // The meter starts at 1 and lastSeen_ at 0, which makes the first pass copy.
    const std::uint32_t count = meter_->GetMeterChangeCount();
    if (count == lastSeen_.load(std::memory_order_relaxed)) return false;
    lastSeen_.exchange(count, std::memory_order_acq_rel);
    values_ = meter_->GetLoudnessMeterValues();  // moves the change count on and restarts the true peak
    return false;
}

bool LoudnessMeterMessage::ExecuteOnMainThread()
{
    if (meterDataChanged_.empty()) return true;
    const std::uint32_t seen = lastSeen_.load(std::memory_order_acquire);
    // Several copies between two main passes lead to a single notification. Testing for inequality
    // keeps this working when the counter wraps around.
    if (seen == lastFired_) return false;
    meterDataChanged_();
    lastFired_ = seen;
    return false;
}

boost::signals2::connection LoudnessMeterResetMessage::ConnectResetCompleted(const Signal::slot_type& slot)
{
    return resetCompleted_.connect(slot);
}

bool LoudnessMeterResetMessage::ExecuteOnProcessThread()
{
    // Running here keeps the reset from colliding with Process, which uses the same plain members.
    if (meter_) meter_->Reset();
    return false;
}

bool LoudnessMeterResetMessage::ExecuteOnMainThread()
{
    // Listeners are told once, even if the meter pointer was null and nothing was reset.
    resetCompleted_();
    return true;
}

// Objects in one source file are initialised in the order of their definition, so this must stay
// below the two identifiers that CreateDescriptor uses.
const AudioFilterRegistrar sLoudnessMeterRegistrar(CreateDescriptor, CreateEffect<LoudnessMeter>);

}  // namespace zelaudiofilters
