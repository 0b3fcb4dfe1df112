#pragma once
// The pitch shifter: a thin shell over the dsp::Stretch engine. Its six parameters are the
// engine's, with the engine's ranges; presets are parameter lists; the engine's latency is
// the effect's. Parameter writes from the main thread go straight to the engine; writes from
// any other thread (automation on the processing thread) are recorded without a lock or an
// allocation and reach the engine at the main thread's next timer tick (or the next rebuild on Resume).
#include "zelaudiodsp/stretch/Stretch.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kPitchShiftID;

class ZELAUDIOFILTERS_EXPORT PitchShift : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 6;
    struct Preset {
        const char* nameKey;
        float values[kParameterCount];  // normalized
    };
    static const Preset kFactoryPresets[5];

    PitchShift();
    ~PitchShift() override;

    void SetSampleRate(float rate) override;
    // Processing thread.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override { return kParameterCount; }
    // Indices outside 0..5 (negative ones too) are ignored.
    void SetParameter(int index, float normalized) override;
    void OnUITimerTick() override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    float GetCurrentPresetVersion() override { return 2.0f; }
    int GetNumFactoryPresets() override { return 5; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    int GetInitialDelay() override { return engine_.GetLatency(); }
    // Presets older than 2.0 hold up to six values; the missing ones come from row 0.
    bool LoadParams(const PresetData& preset) override;
    bool ValidatePresetVersion(float version) override { return version <= 2.0f; }
    void OnNumberOfChannelsChanged(std::size_t count) override;

    const dsp::Stretch& GetEngine() const { return engine_; }

private:
    void SetupParameterInfos();
    static bool IsValidIndex(int index) { return index >= 0 && index < kParameterCount; }

    zel::Vector<std::shared_ptr<GenericParameterInfo>> infos_;
    dsp::Stretch engine_;
    // Planes standing in for inputs or outputs the host's buses do not have.
    zel::Vector<float> spare_;
    zel::Vector<float*> spareIn_, spareOut_;
};

}  // namespace zelaudiofilters
