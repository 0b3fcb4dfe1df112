#pragma once
// The script wrapper of one effect instance: its names, parameters, buses and channel
// mapping. A derived class names the effect it wraps; the object creates that effect through
// the factory when it is made, with a host of its own, and keeps it for its lifetime.
#include <map>
#include <memory>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelscripting/ScriptDefinitions.h"

namespace zelaudiofilterhost::scripting {

class AudioFilterObject : public zelscripting::ScriptObject {
public:
    AudioFilterObject(std::string className, zel::WString effectID);
    ~AudioFilterObject() override;

    void Finalize() override;
    // The wrapped effect; with `required` a missing effect throws InternalErrorException.
    std::shared_ptr<AudioFilter> GetAudioFilter(bool required) const;

    // The members every wrapper shares, defined in this order after the namespaces
    // "zelaudiofilterhost" and className.
    static void DefineAudioFilterMembers(zelscripting::ScriptDefinitionContext& context, const std::string& className);

    zel::WString GetDisplayName() const;
    zel::WString GetID() const;
    int GetParameterCount() const;
    float GetParameter(int index) const;
    bool SetParameter(int index, float value);
    zelscripting::ValueList GetInputBuses() const;
    zelscripting::ValueList GetOutputBuses() const;
    bool RequestBusConfiguration(zelscripting::ValueList inputs, zelscripting::ValueList outputs);
    int GetFilterChannelForTarget(bool isInput, int targetChannel) const;
    bool AssignChannelMapping(bool isInput, int filterChannel, int targetChannel);
    bool RemoveChannelMapping(bool isInput, int filterChannel);

private:
    zelscripting::ValueList Buses(const BusList& buses) const;

    zel::WString effectID_;
    AudioFilterHost host_;
    std::shared_ptr<AudioFilter> filter_;
    std::map<int, int> inputMap_, outputMap_;  // filter channel -> target channel
};

}  // namespace zelaudiofilterhost::scripting
