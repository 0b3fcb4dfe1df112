/*
 * Runs a dsp::Graphic equaliser inside an audio filter and lets it be replaced while sound is
 * playing. Most parameter writes go straight to the live equaliser, but a running change of
 * accuracy, a preset or a needed filter length builds a complete second one. That one travels in a
 * SetUpdateGraphicMessage: the process thread swaps the pointer, and the main thread then frees
 * the old equaliser and reports a new latency. Until that is finished, shadow_ holds the current
 * values and replacementsInFlight_ tells readers to use them.
 */
#include "zelaudiofilters/filters/GraphicEQBase.h"

#include <algorithm>
#include <string>

#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {
namespace {

// Length of the one-sample frames, with one slot per channel. OnNumberOfChannelsChanged caps the
// channel count to it so that indexing stays inside the buffers.
constexpr std::size_t kFrameSize = 32;

struct SharedRow {
    const char* nameKey;
    const wchar_t* units;
    int unit;
    bool automated;
};
// A row's position is its parameter index, in the same order as the first four preset columns. The
// 20 and 30 band effects use these GraphicEQ10 keys too.
constexpr SharedRow kSharedRows[4] = {
    {"$$$/zelaudiofilters/GraphicEQ10/Accuracy=Accuracy", L"points", 0, false},
    {"$$$/zelaudiofilters/GraphicEQ10/Gain_EquitableLanguage=Gain", L"dB", 2, true},
    {"$$$/zelaudiofilters/GraphicEQ10/Range=Range", L"dB", 2, true},
    {"$$$/zelaudiofilters/GraphicEQ10/Reset=Reset", L"", 0, false},
};

}  // namespace

void BuildPresetList(std::vector<GraphicEQPreset>& list, const GraphicEQPresetRow* table, int rowCount, int valueCount)
{
    list.clear();
    // Keeps the copy inside a row's 34 values: ten bands ask for 14, thirty bands for the full 34.
    // A negative count gives presets with no values.
    valueCount = std::clamp(valueCount, 0, 34);
    for (int r = 0; r < rowCount; ++r)
        list.push_back({table[r].nameKey, std::vector<float>(table[r].values, table[r].values + valueCount)});
}

GraphicEQBase::GraphicEQBase(int bandCount, const WString& id, const WString& title, int maxChannelCount,
                             int isProcessingIndex, const std::vector<GraphicEQPreset>* presets)
    : MultiChannelAudioFilterBase(id, title, maxChannelCount),
      numBands_(bandCount),
      factoryPresets_(presets),
      isProcessingIndex_(isProcessingIndex),
      graphic_(new dsp::Graphic(bandCount))
{
    numChannels_ = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    inputFrame_.assign(kFrameSize, 0.0f);
    outputFrame_.assign(kFrameSize, 0.0f);
    for (int i = 0; i < 4; ++i) {
        float lo = 0.0f, hi = 1.0f;
        // Reset gets a fixed range of 0 to 1; the equaliser is asked only for the bounds of the
        // other three.
        if (i == 3) {
            lo = 0.0f, hi = 1.0f;
        } else {
            Live().GetBounds(i, lo, hi);
        }
        const SharedRow& row = kSharedRows[i];
        parameterInfos_.push_back(std::make_shared<GenericParameterInfo>(Localize(row.nameKey), WString(row.units),
                                                                         row.unit, i, lo, hi, row.automated, false, 1, 6));
    }
}

GraphicEQBase::~GraphicEQBase()
{
    delete graphic_.load(std::memory_order_acquire);
}

// Derived constructors call this because their key names are not known to the base constructor.
// List position must equal parameter index, so the bands follow the four shared infos and the
// status comes last.
void GraphicEQBase::AddBandParameterInfos(const char* area, const char* word, const char* isProcessingArea)
{
    for (int k = 1; k <= numBands_; ++k) {
        const std::string key = std::string("$$$/zelaudiofilters/") + area + "/" + word + std::to_string(k) +
                                "=EQ Band " + std::to_string(k);
        const int index = 3 + k;
        float lo = 0.0f, hi = 1.0f;
        Live().GetBounds(index, lo, hi);
        parameterInfos_.push_back(
            std::make_shared<GenericParameterInfo>(Localize(key.c_str()), WString(L"dB"), 2, index, lo, hi, true, false, 1, 6));
    }
    const std::string key = std::string("$$$/zelaudiofilters/") + isProcessingArea + "/IsProcessing=Is Processing";
    auto info = std::make_shared<GenericParameterInfo>(Localize(key.c_str()), WString(), 0, isProcessingIndex_, 0.0f,
                                                       1.0f, false, false, 1, 6);
    // The status is derived from Resume and Suspend, and SetParameter ignores it, so storing it
    // would serve no purpose.
    info->SetIsPersisted(false);
    parameterInfos_.push_back(info);
}

void GraphicEQBase::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    // Must come before any replacement is built, because PostReplacement reads the new rate back
    // through GetSampleRate.
    AudioFilter::SetSampleRate(rate);
    // Rates the equaliser cannot take (not finite, below 1, beyond an int) leave it as it was.
    if (rate >= 1.0f && rate < 2.0e9f) {
        dsp::Graphic& g = Live();
        const int r = static_cast<int>(rate);
        g.SetSampleRate(r);
        // The bands need a filter length that grows with the rate. While running, a new length
        // comes with a new equaliser built here (the live one redesigns at its own length for
        // the new rate until the swap).
        if (!IsSuspended() && zelaudiofilterhost::CurrentThreadIDIsMainThreadID() &&
            g.LengthFor(CurrentPlain(0), r) != g.GetFilterLength()) {
            std::vector<float> values(static_cast<std::size_t>(GetParameterCount()));
            for (int i = 0; i < GetParameterCount(); ++i) values[static_cast<std::size_t>(i)] = CurrentPlain(i);
            PostReplacement(values, true);
        }
    }
    impulsesDirty_.store(true, std::memory_order_release);
}

void GraphicEQBase::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    numChannels_ = std::min(count, kFrameSize);
    Live().SetChannels(static_cast<int>(numChannels_));
    impulsesDirty_.store(true, std::memory_order_release);
}

void GraphicEQBase::Resume()
{
    dsp::Graphic& g = Live();
    g.Resume();
    // The exchange clears the flag as it reads it, so one change leads to one recalculation, here
    // or in Process, whichever comes first.
    if (impulsesDirty_.exchange(false, std::memory_order_acq_rel)) g.UpdateImpulses();
    isProcessing_.store(true, std::memory_order_relaxed);
    AudioFilter::Resume();
}

void GraphicEQBase::Suspend()
{
    AudioFilter::Suspend();
    Live().Suspend();
    isProcessing_.store(false, std::memory_order_relaxed);
}

void GraphicEQBase::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    dsp::Graphic& g = Live();
    if (impulsesDirty_.exchange(false, std::memory_order_acq_rel)) g.UpdateImpulses();
    if (frames <= 0) return;
    const std::size_t inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const std::size_t outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    // With 2 inputs, 6 outputs and 6 equaliser channels this is 2: two channels are copied through
    // and outputs 2 to 5 are zeroed after the loop.
    const std::size_t channels = std::min({numChannels_, inputs, outputs});
    float* inFrame = inputFrame_.data();
    float* outFrame = outputFrame_.data();
    // Equaliser channels the input buses do not have are fed silence.
    std::fill(inputFrame_.begin(), inputFrame_.end(), 0.0f);
    for (int t = 0; t < frames; ++t) {
        // All channels of a sample are read before any is written, so input and output may share
        // buffers.
        for (std::size_t c = 0; c < channels; ++c) inFrame[c] = in[c][t];
        g.ProcessOneSample(inFrame, outFrame);
        for (std::size_t c = 0; c < channels; ++c) out[c][t] = outFrame[c];
    }
    for (std::size_t c = channels; c < outputs; ++c) std::fill_n(out[c], frames, 0.0f);
}

// Takes one of three routes. Anything but accuracy, or any change while suspended, is applied
// directly. Accuracy on a running filter needs a replacement, built at once on the main thread or
// left for OnUITimerTick when called from another thread.
void GraphicEQBase::SetParameter(int index, float normalized)
{
    if (!IsValidIndex(index) || index == isProcessingIndex_) return;
    const float plain = parameterInfos_[static_cast<std::size_t>(index)]->FromNormalized(normalized);
    if (IsSuspended() || index != 0) {
        dsp::Graphic& g = Live();
        g.SetParameter(index, plain);
        // Stores what the equaliser reports back, not the requested value. ExchangeGraphic later
        // copies from here, so a write made during a pending swap is not lost.
        shadow_[static_cast<std::size_t>(index)].store(g.GetParameter(index), std::memory_order_relaxed);
        AudioFilter::SetParameter(index, normalized);
        if (index == 0) {
            // The suspended equaliser takes on the new accuracy at once.
            g.Resume();
            g.Suspend();
        }
        return;
    }
    if (!zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        // Building an equaliser allocates: it waits for the main thread's next tick.
        pendingAccuracy_.store(plain, std::memory_order_relaxed);
        // Set after the value and with release order, so the tick that sees the flag also sees the
        // accuracy. Several writes before a tick collapse into the last one.
        accuracyPending_.store(true, std::memory_order_release);
        AudioFilter::SetParameter(0, normalized);
        return;
    }
    std::vector<float> values(static_cast<std::size_t>(GetParameterCount()));
    for (int i = 1; i < GetParameterCount(); ++i) values[static_cast<std::size_t>(i)] = CurrentPlain(i);
    values[0] = plain;
    PostReplacement(values, true);
    AudioFilter::SetParameter(0, normalized);
}

// While a swap is pending the live equaliser is out of date, so the answer comes from shadow_,
// which already describes the newest replacement.
float GraphicEQBase::CurrentPlain(int index) const
{
    if (replacementsInFlight_.load(std::memory_order_acquire) > 0)
        return shadow_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
    return Live().GetParameter(index);
}

void GraphicEQBase::OnUITimerTick()
{
    if (!accuracyPending_.exchange(false, std::memory_order_acq_rel)) return;
    if (IsSuspended()) {
        Live().SetParameter(0, pendingAccuracy_.load(std::memory_order_relaxed));
        return;
    }
    std::vector<float> values(static_cast<std::size_t>(GetParameterCount()));
    for (int i = 1; i < GetParameterCount(); ++i) values[static_cast<std::size_t>(i)] = CurrentPlain(i);
    values[0] = pendingAccuracy_.load(std::memory_order_relaxed);
    PostReplacement(values, true);
}

// Does the expensive work on the calling thread, leaving only a few parameter writes and a pointer
// exchange to the process thread. With accuracyLast, three values are applied in the order 1, 2,
// 0; otherwise 0, 1, 2.
void GraphicEQBase::PostReplacement(const std::vector<float>& plain, bool accuracyLast)
{
    auto g = std::make_unique<dsp::Graphic>(numBands_);
    const float rate = GetSampleRate();
    if (rate >= 1.0f && rate < 2.0e9f) g->SetSampleRate(static_cast<int>(rate));
    g->SetChannels(static_cast<int>(numChannels_));
    const std::size_t count = plain.size();
    for (std::size_t i = accuracyLast ? 1 : 0; i < count; ++i) g->SetParameter(static_cast<int>(i), plain[i]);
    if (accuracyLast && count > 0) g->SetParameter(0, plain[0]);
    g->Resume();
    const int parameters = std::min(GetParameterCount(), static_cast<int>(shadow_.size()));
    for (int i = 0; i < parameters; ++i)
        shadow_[static_cast<std::size_t>(i)].store(g->GetParameter(i), std::memory_order_relaxed);
    // Raised after shadow_ is filled, so a reader that sees the count also sees the new values,
    // and before Post, so the message cannot finish uncounted.
    replacementsInFlight_.fetch_add(1, std::memory_order_acq_rel);
    Post(CreateUpdateGraphicMessage(std::move(g)));
}

void GraphicEQBase::PostReplacementFromNormalized(const std::vector<float>& values)
{
    // Parameter i takes list value i, in list order.
    const std::size_t count = std::min(values.size(), parameterInfos_.size());
    std::vector<float> plain(count);
    for (std::size_t i = 0; i < count; ++i) plain[i] = parameterInfos_[i]->FromNormalized(values[i]);
    PostReplacement(plain, false);
}

float GraphicEQBase::GetParameter(int index)
{
    if (!IsValidIndex(index)) return 0.0f;
    if (index == isProcessingIndex_) return isProcessing_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    return parameterInfos_[static_cast<std::size_t>(index)]->ToNormalized(CurrentPlain(index));
}

ParameterInfoPtr GraphicEQBase::GetParameterInfo(int index)
{
    if (!IsValidIndex(index)) return {};
    return parameterInfos_[static_cast<std::size_t>(index)];
}

WString GraphicEQBase::GetParameterString(int index)
{
    if (!IsValidIndex(index)) return {};
    const float plain = parameterInfos_[static_cast<std::size_t>(index)]->FromNormalized(GetParameter(index));
    return zel::string::NumberToString(static_cast<double>(plain), 1, 2, {}, 31);
}

WString GraphicEQBase::GetFactoryPresetName(int index)
{
    if (index < 0 || index >= GetNumFactoryPresets()) return {};
    return Localize((*factoryPresets_)[static_cast<std::size_t>(index)].nameKey);
}

void GraphicEQBase::SetFactoryPreset(int index)
{
    if (index < 0 || index >= GetNumFactoryPresets()) return;
    const auto& values = (*factoryPresets_)[static_cast<std::size_t>(index)].values;
    // Suspended, the values are set one by one. Running, they arrive together in one replacement,
    // so no half-applied preset is heard.
    if (IsSuspended()) {
        for (std::size_t j = 0; j < values.size(); ++j) SetParameterAutomated(static_cast<int>(j), values[j]);
        return;
    }
    PostReplacementFromNormalized(values);
}

int GraphicEQBase::GetInitialDelay()
{
    return Live().GetLatency();
}

bool GraphicEQBase::LoadParams(const PresetData& preset)
{
    if (IsSuspended()) return AudioFilter::LoadParams(preset);
    const auto& list = preset.GetParamList();
    // An empty or overlong list is refused before anything changes. A true result means the
    // replacement was posted, not that it is already live.
    if (!ValidateParamCount(list.size())) return false;
    PostReplacementFromNormalized(std::vector<float>(list.begin(), list.end()));
    return true;
}

bool GraphicEQBase::ValidateParamCount(std::size_t count)
{
    return count >= 1 && count <= static_cast<std::size_t>(GetParameterCount());
}

std::shared_ptr<SetUpdateGraphicMessage> GraphicEQBase::CreateUpdateGraphicMessage(std::unique_ptr<dsp::Graphic> graphic)
{
    // The message shares ownership of the filter, which therefore cannot be destroyed while a swap
    // is pending. The filter must already be held by a shared_ptr, so this cannot be used during
    // construction.
    return std::make_shared<SetUpdateGraphicMessage>(shared_from_this(), std::move(graphic));
}

std::unique_ptr<dsp::Graphic> GraphicEQBase::ExchangeGraphic(std::unique_ptr<dsp::Graphic> graphic)
{
    // Writes that reached the old equaliser after this one was built carry over.
    const int parameters = std::min(GetParameterCount(), static_cast<int>(shadow_.size()));
    // Starts at 1 because the replacement was built for its own accuracy. A gain written to the
    // old equaliser during the wait is in shadow_ and is copied here.
    for (int i = 1; i < parameters; ++i)
        graphic->SetParameter(i, shadow_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed));
    return std::unique_ptr<dsp::Graphic>(graphic_.exchange(graphic.release(), std::memory_order_acq_rel));
}

// Notes the new equaliser's size and latency now, since after the swap graphic_ holds the old one.
SetUpdateGraphicMessage::SetUpdateGraphicMessage(std::shared_ptr<AudioFilter> owner, std::unique_ptr<dsp::Graphic> graphic)
    : owner_(std::move(owner)),
      graphic_(std::move(graphic)),
      fftSize_(graphic_->GetFFTSize()),
      latency_(graphic_->GetLatency())
{
}

SetUpdateGraphicMessage::~SetUpdateGraphicMessage() = default;

bool SetUpdateGraphicMessage::ExecuteOnProcessThread()
{
    // The old equaliser comes back into the message, so it is not freed on the process thread.
    graphic_ = static_cast<GraphicEQBase&>(*owner_).ExchangeGraphic(std::move(graphic_));
    return false;
}

// Expects the swap to have happened: graphic_ is then the old equaliser, and comparing it with the
// stored figures shows whether the latency changed.
bool SetUpdateGraphicMessage::ExecuteOnMainThread()
{
    auto& owner = static_cast<GraphicEQBase&>(*owner_);
    bool latencyChanged = false;
    if (graphic_) {
        if (!graphic_->IsSuspended()) graphic_->Suspend();
        // The latency follows the filter length as well as the transform size.
        latencyChanged = graphic_->GetFFTSize() != fftSize_ || graphic_->GetLatency() != latency_;
        graphic_.reset();
    }
    owner.ReplacementDone();
    owner.BumpParameterDirtyCount();
    // Sent last, when GetInitialDelay already answers from the new equaliser.
    if (latencyChanged && zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) owner.SendLatencyChanged();
    return true;
}

}  // namespace zelaudiofilters
