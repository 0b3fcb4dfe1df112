#pragma once
// The graphic equalisers of 10, 20 and 30 bands: one class over dsp::Graphic, which filters
// every channel at once, frame by frame. Parameters: Accuracy (FIR length), Gain, Range,
// Reset, one gain per band, and a read-only Is Processing flag.
//
// Changes reach the equaliser directly while the host has the effect suspended, and for every
// parameter but Accuracy also while it runs (the equaliser takes them while it processes).
// A new Accuracy, a preset or loaded settings while running build a complete new equaliser on
// the main thread, which a SetUpdateGraphicMessage swaps in on the processing thread; the host
// hears of the latency change it brings.
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "zelaudiodsp/graphic/Graphic.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

struct GraphicEQPreset {
    const char* nameKey;
    std::vector<float> values;  // normalized, in parameter order (no Is Processing)
};

// A constant table row: its name key and up to 4 + 30 normalized values.
struct GraphicEQPresetRow {
    const char* nameKey;
    float values[34];
};

// Fills list with the first valueCount values of each of rowCount rows.
void BuildPresetList(std::vector<GraphicEQPreset>& list, const GraphicEQPresetRow* table, int rowCount, int valueCount);

class SetUpdateGraphicMessage;

class ZELAUDIOFILTERS_EXPORT GraphicEQBase : public MultiChannelAudioFilterBase {
public:
    GraphicEQBase(int bandCount, const WString& id, const WString& title, int maxChannelCount, int isProcessingIndex,
                  const std::vector<GraphicEQPreset>* presets);
    ~GraphicEQBase() override;

    void SetSampleRate(float rate) override;
    // Processing thread.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override { return static_cast<int>(parameterInfos_.size()); }
    void SetParameter(int index, float normalized) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override { return static_cast<int>(factoryPresets_->size()); }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    int GetInitialDelay() override;
    bool LoadParams(const PresetData& preset) override;
    // Lists of 1 up to the parameter count values load; missing values keep a new
    // equaliser's. An empty list holds nothing to load and is refused.
    bool ValidateParamCount(std::size_t count) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;
    // Main thread: builds the equaliser for an Accuracy that arrived on another thread.
    void OnUITimerTick() override;

    std::shared_ptr<SetUpdateGraphicMessage> CreateUpdateGraphicMessage(std::unique_ptr<dsp::Graphic> graphic);
    // Processing thread: puts graphic in place and answers the one it replaces.
    std::unique_ptr<dsp::Graphic> ExchangeGraphic(std::unique_ptr<dsp::Graphic> graphic);
    // Main thread: a swap message has finished.
    void ReplacementDone() { replacementsInFlight_.fetch_sub(1, std::memory_order_acq_rel); }

    int GetNumBands() const { return numBands_; }
    const dsp::Graphic& GetGraphic() const { return *graphic_.load(std::memory_order_acquire); }

protected:
    // The band gains' infos (keys "$$$/zelaudiofilters/<area>/<word><k>=EQ Band <k>") and the
    // Is Processing info ("$$$/zelaudiofilters/<isProcessingArea>/IsProcessing=Is Processing").
    void AddBandParameterInfos(const char* area, const char* word, const char* isProcessingArea);

private:
    bool IsValidIndex(int index) const { return index >= 0 && static_cast<std::size_t>(index) < parameterInfos_.size(); }
    dsp::Graphic& Live() const { return *graphic_.load(std::memory_order_acquire); }
    // A new equaliser at the current rate and channel count, with DSP parameter i set to
    // plain[i] (in index order, or the accuracy last); resumed and posted in a swap message.
    void PostReplacement(const std::vector<float>& plain, bool accuracyLast);
    // The plain value a parameter reads: the live equaliser's, or while a replacement is on
    // its way the value it carries.
    float CurrentPlain(int index) const;
    void PostReplacementFromNormalized(const std::vector<float>& values);

    int numBands_;
    std::vector<std::shared_ptr<GenericParameterInfo>> parameterInfos_;
    const std::vector<GraphicEQPreset>* factoryPresets_;
    std::vector<float> inputFrame_;
    std::vector<float> outputFrame_;
    std::size_t numChannels_;
    int isProcessingIndex_;
    std::atomic<bool> impulsesDirty_{false};
    std::atomic<bool> isProcessing_{false};
    std::atomic<dsp::Graphic*> graphic_;
    // While replacements are on their way, the values they carry (and direct writes made
    // meanwhile) are what the parameters read; the swap hands the latest to the new equaliser.
    std::array<std::atomic<float>, dsp::Graphic::kFirstBand + dsp::Graphic::kMaxBands + 1> shadow_{};
    std::atomic<int> replacementsInFlight_{0};
    // An Accuracy set while running on a thread other than the main thread (plain value).
    std::atomic<bool> accuracyPending_{false};
    std::atomic<float> pendingAccuracy_{0.0f};
};

class SetUpdateGraphicMessage : public Message {
public:
    SetUpdateGraphicMessage(std::shared_ptr<AudioFilter> owner, std::unique_ptr<dsp::Graphic> graphic);
    ~SetUpdateGraphicMessage() override;
    // Swaps the equaliser in; answers false.
    bool ExecuteOnProcessThread() override;
    // Retires the old equaliser and tells the host of a latency change; answers true.
    bool ExecuteOnMainThread() override;

private:
    std::shared_ptr<AudioFilter> owner_;
    std::unique_ptr<dsp::Graphic> graphic_;
    int fftSize_;
    int latency_;
};

}  // namespace zelaudiofilters
