#pragma once
// Common ground of the guitar-suite processors: reference counted, one state per channel of
// the layout they are given (up to kMaxChannels), processing planes in place. A plane whose
// silence flag is set is left untouched and its state does not advance.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "zelcore/flags.h"
#include "zelcore/refcounted.h"
#include "zelmediatypes/channellayout.h"

namespace dsp::guitarsuite {

using SilenceFlags = zel::utility::Flags<std::uint64_t>;
using ChannelLayout = zelmediatypes::AudioChannelLayout;

inline constexpr std::size_t kMaxChannels = 64;

inline std::size_t ChannelCountOf(const ChannelLayout& layout)
{
    return std::min(layout.size(), kMaxChannels);
}

// A sample rate the filters can be designed for: finite and positive, else the default.
inline double UsableSampleRate(double rate)
{
    return rate > 0.0 && rate < 1e7 ? rate : 44100.0;
}

class GuitarProcessor : public zel::RefCounted {
public:
    std::size_t GetNumChannels() const { return channels_; }

protected:
    explicit GuitarProcessor(const ChannelLayout& layout) : channels_(ChannelCountOf(layout)) {}
    std::size_t channels_;
};

}  // namespace dsp::guitarsuite
