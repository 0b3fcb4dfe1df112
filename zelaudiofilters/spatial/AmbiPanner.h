#pragma once
// Turns a first-order ambisonic B-format sound field by yaw ("Pan"), pitch ("Tilt") and roll,
// over dsp::ambi::AmbisonicsPanner. Presets are a 28-byte chunk of its own: signature, count 3,
// version 1 and the three angles in degrees.
#include <memory>

#include "zelaudiodsp/ambi/AmbisonicsPanner.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"
#include "zelaudiofilters/spatial/AmbiOrientation.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kAmbisonicsPannerID;

namespace ambisonics::panner {

inline constexpr std::uint64_t kAmbiChunkSignature = 0x5F610D460B5724FFull;

class ZELAUDIOFILTERS_EXPORT AmbiPanner : public OrientationEffect<AmbiPanner, HXAudioFilterBase, dsp::ambi::AmbisonicsPanner,
                                                                 kAmbiChunkSignature> {
public:
    AmbiPanner();
    ~AmbiPanner() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    // Always one B-format input and one B-format output bus.
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;
};

}  // namespace ambisonics::panner
}  // namespace zelaudiofilters
