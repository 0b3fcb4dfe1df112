#pragma once
// The simple fourth-order low pass.
#include "zelaudiofilters/channel/OrvanePassFilter.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioLowPassID;

namespace audiolowpass {

class ZELAUDIOFILTERS_EXPORT AudioLowpass : public OrvanePassFilter {
public:
    AudioLowpass();
};

}  // namespace audiolowpass
}  // namespace zelaudiofilters
