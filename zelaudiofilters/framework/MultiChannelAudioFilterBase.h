#pragma once
// Base of most effects: parameter infos by index, a maximum channel count, an optional
// key-frame source, the side-chain channel count and the standard bus negotiation.
#include <cstddef>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters {

// Host-supplied source of key-frame parameter values. Whoever installs it owns it.
class ZELAUDIOFILTERS_EXPORT AudioParamInterface {
public:
    AudioParamInterface() = default;
    AudioParamInterface(const AudioParamInterface&) {}
    AudioParamInterface& operator=(const AudioParamInterface&) { return *this; }
    virtual bool GetKeyFrameParameter(unsigned index, float& value);

protected:
    ~AudioParamInterface() = default;
};

class ZELAUDIOFILTERS_EXPORT MultiChannelAudioFilterBase : public AudioFilter {
public:
    using ParameterInfoMap = zel::Map<std::size_t, ParameterInfoPtr>;

    // Starts with one stereo main input bus and one stereo main output bus.
    MultiChannelAudioFilterBase(const WString& id, const WString& title, int maxChannelCount);
    ~MultiChannelAudioFilterBase() override;

    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    // Main thread. Adopts the requested buses (one input, two with side chaining; one
    // output) or hands a request above the maximum to RequestIOConfiguration.
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override;
    // Main thread. Standard layouts for min(channels, maximum).
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;

    virtual bool GetKeyFrameParameter(unsigned index, float& value);
    // Main thread, after the buses were rebuilt; effects resize their processing state here.
    virtual void OnNumberOfChannelsChanged(std::size_t mainChannelCount);
    virtual void OnChannelLayoutChanged(const ChannelLayout& layout);

    // Keeps an existing info under the index.
    void AddParameterInfo(std::size_t index, const ParameterInfoPtr& info);
    void ClearParameterInfos();
    const ParameterInfoMap& GetParameterInfos() const { return parameterInfos_; }

    int GetMaxChannelCount() const { return maxChannelCount_; }
    int GetNumberOfSideChainChannels() const { return sideChainChannels_; }
    void SetNumberOfSideChainChannels(int count) { sideChainChannels_ = count; }
    void SetAudioParamInterface(AudioParamInterface* source) { keyFrameSource_ = source; }

private:
    ParameterInfoMap parameterInfos_;
    int maxChannelCount_;
    AudioParamInterface* keyFrameSource_ = nullptr;
    int sideChainChannels_ = 0;
};

// The localized bus names for a standard layout of n channels.
WString StandardInputBusName(std::size_t channels);
WString StandardOutputBusName(std::size_t channels);
// The standard layout for n channels: mono, stereo, 5.1 or multichannel.
ChannelLayout StandardLayout(std::size_t channels);

}  // namespace zelaudiofilters
