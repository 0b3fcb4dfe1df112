#pragma once
// Stereo balance from -100 (left) to +100 (right): the opposite channel is attenuated
// linearly, the favoured one passes untouched. Stereo only; bus requests change nothing.
#include <atomic>

#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioBalanceID;

class ZELAUDIOFILTERS_EXPORT AudioBalance : public OrvaneAudioFilterBase {
public:
    AudioBalance();
    ~AudioBalance() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    int GetParameterCount() override;
    // Stores index 0; nothing goes on to the host.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override;
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;

private:
    virtual void SetupParameterInfos();

    float cached_ = -1.0f;
    std::atomic<float> balance_{0.5f};
    float leftGain_ = 1.0f, rightGain_ = 1.0f;
    zel::Vector<ParameterInfoPtr> infos_;
};

}  // namespace zelaudiofilters
