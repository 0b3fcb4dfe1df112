#pragma once
// Names of the host, core and media-type libraries used throughout the effects.
#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Message.h"
#include "zelaudiofilterhost/ParameterInfo.h"
#include "zelaudiofilterhost/PresetData.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelmediatypes/channellayout.h"

namespace zelaudiofilters {

using zel::WString;
using zelaudiofilterhost::AudioBusDescription;
using zelaudiofilterhost::AudioChannelDescription;
using zelaudiofilterhost::AudioFilter;
using zelaudiofilterhost::AudioFilterDescriptor;
using zelaudiofilterhost::AudioFilterParameterInfo;
using zelaudiofilterhost::AudioFilterRegistrar;
using zelaudiofilterhost::BusList;
using zelaudiofilterhost::ChannelLayout;
using zelaudiofilterhost::GenericParameterInfo;
using zelaudiofilterhost::LayoutList;
using zelaudiofilterhost::Message;
using zelaudiofilterhost::PresetData;
using zelaudiofilterhost::SilenceFlags;
using ParameterInfoPtr = std::shared_ptr<AudioFilterParameterInfo>;

}  // namespace zelaudiofilters
