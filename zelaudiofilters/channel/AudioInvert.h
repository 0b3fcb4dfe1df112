#pragma once
// Turns the polarity of every channel. No parameters, no presets, no signal state.
#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioInvertID;

class ZELAUDIOFILTERS_EXPORT AudioInvert : public OrvaneAudioFilterBase {
public:
    explicit AudioInvert(const WString& id);
    ~AudioInvert() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

private:
    std::size_t channelCount_;
};

}  // namespace zelaudiofilters
