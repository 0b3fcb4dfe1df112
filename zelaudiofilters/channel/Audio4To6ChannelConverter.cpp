/*
 * Defines the converter's ID and, while statics initialise, maps the legacy name onto it; the ID
 * comes first because the mapping reads it.
 */
#include "zelaudiofilters/channel/Audio4To6ChannelConverter.h"

#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

const zel::utility::ImmutableString kAudio4To6ChannelConverterID =
    zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Audio 4To6 Converter");

namespace {
[[maybe_unused]] const bool sLegacyID = AddLegacyIDs(kAudio4To6ChannelConverterID, {L"Internal 4To6 Converter"});
}  // namespace

}  // namespace zelaudiofilters
