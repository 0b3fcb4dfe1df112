#pragma once
// What the recursive simple filters (band, pass and shelf) share: a per-channel state buffer of
// a fixed number of values, infos rebuilt when the sample rate changes, state and coefficient
// cache cleared on a new rate, a suspend or a channel change, and loads announced as preset
// changes. Each filter adds its values, its coefficients and its Process.
#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT OrvaneSectionFilter : public OrvaneAudioFilterBase {
public:
    OrvaneSectionFilter(const WString& id, const WString& title, const OrvaneAudioFilterPresets& presets,
                        std::size_t stateValuesPerChannel);
    ~OrvaneSectionFilter() override;

    // A new rate clears the state and rebuilds the infos; the rate already held changes nothing.
    void SetSampleRate(float rate) override;
    void Suspend() override;
    void Resume() override;
    // Empty until the first SetSampleRate with a new rate has built the infos.
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

protected:
    // Marks the coefficient cache stale and zeroes the state.
    void Reset();

    dsp::AudioBuffer state_;
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;

private:
    virtual void ResetCache() = 0;
    // Builds the infos for the current sample rate into infos_.
    virtual void SetupParameterInfos() = 0;

    std::size_t stateValues_;
};

}  // namespace zelaudiofilters
