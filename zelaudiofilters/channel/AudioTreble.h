#pragma once
// The simple treble control: a high shelf around 4000 Hz.
#include "zelaudiofilters/channel/OrvaneShelfFilter.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioTrebleID;

namespace audiotreble {

class ZELAUDIOFILTERS_EXPORT AudioTreble : public OrvaneShelfFilter {
public:
    AudioTreble();
};

}  // namespace audiotreble
}  // namespace zelaudiofilters
