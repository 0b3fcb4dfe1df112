#pragma once
// The simple fourth-order high pass.
#include "zelaudiofilters/channel/OrvanePassFilter.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioHighPassID;

namespace audiohighpass {

class ZELAUDIOFILTERS_EXPORT AudioHighpass : public OrvanePassFilter {
public:
    AudioHighpass();
};

}  // namespace audiohighpass
}  // namespace zelaudiofilters
