#pragma once
// Base of the simple channel filters ("Internal ..." IDs): a maximum channel count, a table of
// factory presets named "(Default)", stereo buses at construction and the negotiation of
// channel layouts. The filters keep their parameters as the normalised values the host sets.
//
// Threads: SetParameter may come from any host thread and only stores a value (atomically);
// Process runs on the processing thread and picks changes up at its next comparison point.
// Configuration (rate, buses, Suspend) comes on the main thread while not processing.
#include <cstddef>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelcore/guid.h"
#include "zelcore/immutablestring.h"

namespace zelaudiofilters {

// One factory-preset row: a normalised value per parameter, then the name key.
struct OrvaneAudioFilterPreset {
    zel::Vector<float> values;
    const char* name;
};
using OrvaneAudioFilterPresets = zel::Vector<OrvaneAudioFilterPreset>;

// The name key of every row.
inline constexpr const char* kOrvaneDefaultPresetKey =
    "$$$/zelaudiofilters/filters/orvane/OrvaneAudioFilterBase/DefaultPreset=(Default)";

class ZELAUDIOFILTERS_EXPORT OrvaneAudioFilterBase : public AudioFilter {
public:
    static constexpr int kAudioChannelMaxLayoutSize = 32;

    OrvaneAudioFilterBase(const WString& id, const WString& title, std::size_t maxChannelCount,
                          const OrvaneAudioFilterPresets& presets);
    ~OrvaneAudioFilterBase() override;

    int GetNumFactoryPresets() override;
    // The localized "(Default)" whatever the index.
    WString GetFactoryPresetName(int index) override;
    // Applies a row through SetParameterAutomated when it exists and holds exactly
    // GetParameterCount() values.
    void SetFactoryPreset(int index) override;
    bool CanUseChannelMap() override;
    // Main thread. One main bus each side: handed to RequestIOConfiguration with their
    // layouts, so that the filter learns its channel count (a change is announced with
    // SendBusConfigurationChanged); anything else is refused.
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override;
    // Main thread. One layout each side with equal channel counts; above the maximum the
    // filter is configured mono. Calls OnNumberOfChannelsChanged and OnChannelLayoutChanged.
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;

    virtual bool GetKeyFrameParameter(unsigned index, float& value);
    virtual void OnNumberOfChannelsChanged(std::size_t count);
    virtual void OnChannelLayoutChanged(const ChannelLayout& layout);

protected:
    int GetMaxChannelCount() const { return static_cast<int>(maxChannelCount_); }

    // The display text of the simple filters: NumberToString of the info's plain value with
    // (1, 2, no flags, 31); empty without an info.
    static WString FormatParameterValue(const ParameterInfoPtr& info, float normalized);
    // Parameter indices compare as unsigned, so a negative index is outside every range.
    static bool IsIndexBelow(int index, std::size_t count) { return static_cast<unsigned>(index) < count; }
    // How many of count channels Process may touch: no more than the main buses hand over.
    std::size_t ChannelsToProcess(std::size_t count) const;
    // The channel count of the layout the filter renders to (that of GetTargetChannelLayout),
    // read without copying the layout.
    std::size_t TargetChannelCount() const;
    // Zeroes the output planes from first up to the output bus's channel count.
    void ZeroOutputsFrom(float** out, std::size_t first, int frames) const;

private:
    std::size_t maxChannelCount_;
    OrvaneAudioFilterPresets presets_;
};

// Registration of a simple filter: the descriptor of category 45 with initialization type 1.
struct OrvaneDescription {
    bool secondFlag = true;
    bool mono = true, stereo = true, surround51 = true, multi = true;
};
std::shared_ptr<AudioFilterDescriptor> MakeOrvaneDescriptor(const WString& title, const WString& id,
                                                            const zel::utility::Guid& guid,
                                                            const OrvaneDescription& description);
// Maps each legacy text to the current ID; answers true so that it can seed a static.
bool AddLegacyIDs(const WString& currentID, std::initializer_list<const wchar_t*> legacyIDs);
// The four legacy variants " Mono", " Stereo", " 5.1" and " 16 Channel" of a base text.
bool AddLegacyVariants(const WString& currentID, const WString& baseText);

}  // namespace zelaudiofilters
