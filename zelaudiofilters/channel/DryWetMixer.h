#pragma once
// A hidden effect that blends two signals of the same layout: input bus 0 carries the dry
// signal, input bus 1 the wet one, and the output is wet * g + dry * (1 - g), where g follows
// the Mix parameter through a 5 ms gain ramp.
//
// Threads: SetParameter stores the mix atomically from any thread; Process reads it once per
// block. The bus configuration, channel count and gain buffers are taken at Resume.
#include <atomic>
#include <memory>

#include "zelaudiodsp/GainRamp.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kDryWetMixerID;

class ZELAUDIOFILTERS_EXPORT DryWetMixer : public MultiChannelAudioFilterBase {
public:
    // The gain buffers hold at most this many frames; longer blocks are mixed in pieces.
    static constexpr std::size_t kMaxPiece = 8192;

    DryWetMixer();
    ~DryWetMixer() override;

    // Input planes: the channels of bus 0 (dry) then those of bus 1 (wet). An output plane may
    // be the same memory as its dry or its wet plane.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    // Two input buses and one output bus, every layout with the same channel count.
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override;
    bool CanUseChannelMap() override;

private:
    void Mix(float** in, float** out, std::size_t wetBase, std::size_t channels, std::size_t offset, std::size_t frames,
             const float* wetGain, const float* dryGain, float constantGain) const;

    zel::Vector<ParameterInfoPtr> infos_;
    std::atomic<float> mix_{0.0f};
    std::size_t inputBusCount_ = 0;
    std::size_t channelCount_ = 0;
    std::shared_ptr<dsp::GainRamp> ramp_;
    zel::Vector<float> wetGains_;
    zel::Vector<float> dryGains_;
};

}  // namespace zelaudiofilters
