#pragma once
// The simple band pass: one section around a centre frequency with a Q, 0 dB at the peak.
#include "zelaudiofilters/channel/OrvaneBandFilter.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioBandPassID;

namespace audiobandpass {

class ZELAUDIOFILTERS_EXPORT AudioBandpass : public OrvaneBandFilter {
public:
    AudioBandpass();
};

}  // namespace audiobandpass
}  // namespace zelaudiofilters
