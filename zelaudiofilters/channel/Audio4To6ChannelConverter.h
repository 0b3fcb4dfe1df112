#pragma once
// The identity of the four-to-six channel converter that older projects may name. No effect is
// registered under it; the library only keeps the ID and maps the legacy one onto it.
#include "zelaudiofilters/framework/Export.h"
#include "zelcore/immutablestring.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudio4To6ChannelConverterID;

}  // namespace zelaudiofilters
