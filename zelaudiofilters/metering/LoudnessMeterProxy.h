#pragma once
// Stand-in for the loudness radar component: it passes audio through and keeps whatever
// settings it is loaded with, giving them back unchanged when saved. It is never registered;
// only its ID (kVORuvovMeterComponentID) is in use.
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT LoudnessMeterProxy : public MultiChannelAudioFilterBase {
public:
    static constexpr int kMaxChannels = 6;

    LoudnessMeterProxy();
    ~LoudnessMeterProxy() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    bool LoadSettings(const PresetData& data) override;
    bool SaveSettings(PresetData& data) override;
    // As the loudness meter, with the channel count first held at 6: one channel gives mono
    // buses, six or more 5.1, two to five stereo.
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override;
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;

private:
    void ApplyIOConfiguration(std::size_t channels);

    PresetData settings_;
};

}  // namespace zelaudiofilters
