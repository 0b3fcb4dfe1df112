#pragma once
// The registration every effect makes at load time: a descriptor callable and a filter
// callable handed to the host's factory through one AudioFilterRegistrar.
#include <memory>

#include "zelaudiofilters/framework/HostTypes.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/guid.h"

namespace zelaudiofilters {

struct EffectDescription {
    const char* titleKey;
    int category;
    bool mono = true, stereo = true, surround51 = false, multi = false;
    bool hidden = false;
    int initializationType = 0;
    bool secondFlag = false;
    int renderContext = 0;
};

inline std::shared_ptr<AudioFilterDescriptor> MakeDescriptor(const EffectDescription& d, const WString& id,
                                                             const zel::utility::Guid& guid)
{
    auto descriptor = std::make_shared<AudioFilterDescriptor>(Localize(d.titleKey), 1, d.category, id, guid, false,
                                                              d.initializationType, d.secondFlag, d.renderContext);
    descriptor->SetSupportsMono(d.mono);
    descriptor->SetSupportsStereo(d.stereo);
    descriptor->SetSupports51(d.surround51);
    descriptor->SetSupportsMulti(d.multi);
    if (d.hidden) descriptor->SetHidden(true);
    return descriptor;
}

// The filter callable: a new effect made with make_shared (so shared_from_this works); the
// requested ID is ignored.
template <class Effect>
std::shared_ptr<AudioFilter> CreateEffect(const WString&)
{
    return std::make_shared<Effect>();
}

}  // namespace zelaudiofilters
