#pragma once
// One stereo-only class registered as three effects: swap the two channels, fill both from the
// right input, fill both from the left input. No parameters, presets or signal state; bus
// requests change nothing.
#include <cstdint>

#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioSwapChannelID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioFillLeftID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioFillRightID;

enum StereoFieldMode : std::uint32_t {
    kStereoFieldSwap = 0,       // left out = right in, right out = left in
    kStereoFieldFillLeft = 1,   // both outputs = right input
    kStereoFieldFillRight = 2,  // both outputs = left input
};

class ZELAUDIOFILTERS_EXPORT AudioStereoField : public OrvaneAudioFilterBase {
public:
    AudioStereoField(const WString& id, const WString& title, StereoFieldMode mode);
    ~AudioStereoField() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override;
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;

    StereoFieldMode GetMode() const { return mode_; }

    // Input and output planes may be the same memory, also crossed (out[0] == in[1]).
    virtual void ProcessSwap(float** in, float** out, int frames);
    virtual void ProcessFillRight(float** in, float** out, int frames);
    virtual void ProcessFillLeft(float** in, float** out, int frames);

private:
    StereoFieldMode mode_;
};

}  // namespace zelaudiofilters
