/*
 * Holds the history buffer and parameter infos for the recursive filters and decides when they are
 * renewed. Derived classes supply ResetCache and SetupParameterInfos, which Reset and
 * SetSampleRate call.
 */
#include "zelaudiofilters/channel/OrvaneSectionFilter.h"

#include "zelaudiofilters/channel/SimpleFilterSupport.h"

namespace zelaudiofilters {
using namespace simplefilter;

// Only sizes the buffer. Derived constructors call Reset themselves, since ResetCache cannot be
// dispatched from here.
OrvaneSectionFilter::OrvaneSectionFilter(const WString& id, const WString& title,
                                         const OrvaneAudioFilterPresets& presets, std::size_t stateValuesPerChannel)
    : OrvaneAudioFilterBase(id, title, 32, presets),
      channelCount_(static_cast<std::size_t>(GetNumberOfOutputChannels())),
      stateValues_(stateValuesPerChannel)
{
    state_.Init(channelCount_, stateValues_);
}

OrvaneSectionFilter::~OrvaneSectionFilter() = default;

void OrvaneSectionFilter::Reset()
{
    ResetCache();
    state_.Zero();
}

void OrvaneSectionFilter::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    // The rate is set before SetupParameterInfos, whose overrides may read GetSampleRate for their
    // ranges.
    AudioFilter::SetSampleRate(rate);
    Reset();
    SetupParameterInfos();
}

void OrvaneSectionFilter::Suspend()
{
    Reset();
    AudioFilter::Suspend();
}

void OrvaneSectionFilter::Resume()
{
    AudioFilter::Resume();
}

ParameterInfoPtr OrvaneSectionFilter::GetParameterInfo(int index)
{
    return IsIndexBelow(index, infos_.size()) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString OrvaneSectionFilter::GetParameterString(int index)
{
    return FormatParameterValue(GetParameterInfo(index), GetParameter(index));
}

bool OrvaneSectionFilter::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    SendPresetChanged();
    return result;
}

void OrvaneSectionFilter::OnNumberOfChannelsChanged(std::size_t count)
{
    OrvaneAudioFilterBase::OnNumberOfChannelsChanged(count);
    channelCount_ = count;
    // The buffer is sized for the new count first, so Reset zeroes the new layout and no channel
    // inherits another's history.
    state_.Init(count, stateValues_);
    Reset();
}

}  // namespace zelaudiofilters
