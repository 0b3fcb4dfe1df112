#pragma once
// The simple band reject (notch) around a centre frequency with a Q.
#include "zelaudiofilters/channel/OrvaneBandFilter.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioBandRejectID;

namespace audiobandreject {

class ZELAUDIOFILTERS_EXPORT AudioBandreject : public OrvaneBandFilter {
public:
    AudioBandreject();
};

}  // namespace audiobandreject
}  // namespace zelaudiofilters
