#pragma once
// Channel names for parameter infos, taken from a bus layout.
#include <cstddef>

#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters {

// The display name of channel index of the layout; beyond the layout, the name of the
// discrete channel of that index.
inline WString ChannelName(const ChannelLayout& layout, std::size_t index)
{
    if (index < layout.size()) return zelmediatypes::GetChannelName(layout[index].GetLabel());
    return zelmediatypes::GetChannelName(
        zelmediatypes::kAudioChannelLabel_Discrete_0 + static_cast<zelmediatypes::AudioChannelLabel>(index));
}

// The layout of the first input bus; empty without one.
inline ChannelLayout FirstInputLayout(const AudioFilter& filter)
{
    const auto& buses = filter.GetInputBuses();
    return buses.empty() ? ChannelLayout{} : buses.front().GetLayout();
}

}  // namespace zelaudiofilters
