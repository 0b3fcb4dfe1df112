#pragma once
// The simple bass control: a low shelf around 200 Hz.
#include "zelaudiofilters/channel/OrvaneShelfFilter.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioBassID;

namespace audiobass {

class ZELAUDIOFILTERS_EXPORT AudioBass : public OrvaneShelfFilter {
public:
    AudioBass();
};

}  // namespace audiobass
}  // namespace zelaudiofilters
