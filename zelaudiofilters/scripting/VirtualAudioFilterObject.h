#pragma once
// The script classes of the virtual audio filter: "VirtualAudioFilter", the wrapper of one
// effect instance that binds its input and output to wave files and sets its latency, and
// "VirtualAudioFilterEvent", whose constants name the events the effect queues.
#include "zelaudiofilterhost/IVirtualAudioFilterSupport.h"
#include "zelaudiofilterhost/scripting/AudioFilterObject.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelscripting/ScriptEvents.h"

namespace zelaudiofilters::scripting {

class ZELAUDIOFILTERS_EXPORT VirtualAudioFilterObject : public zelaudiofilterhost::scripting::AudioFilterObject {
public:
    VirtualAudioFilterObject();
    static std::string GetClassname() { return "VirtualAudioFilter"; }
    static std::string GetDescription() { return "An object representing a VirtualAudioFilter to be used for automated testing."; }
    static void DefineObject(zelscripting::ScriptDefinitionContext& context);

    bool SetInputFile(const WString& filePath);
    bool ResetInputFile();
    bool SetOutputFile(const WString& filePath);
    bool ResetOutputFile();
    int GetLatency() const;
    // A negative script value is refused (false) rather than wrapped to a huge frame count.
    bool SetLatency(std::int64_t frames);

    // Throws InternalErrorException when the wrapped effect offers no such interface.
    zelaudiofilterhost::IVirtualAudioFilterSupport* GetVirtualAudioFilterSupport() const;
};

class ZELAUDIOFILTERS_EXPORT VirtualAudioFilterEvent : public zelscripting::ScriptEventObject {
public:
    VirtualAudioFilterEvent() : ScriptEventObject(GetClassname()) {}
    static std::string GetClassname() { return "VirtualAudioFilterEvent"; }
    static std::string GetDescription() { return "This event propagates state changes in virtual audio filters."; }
    static void DefineObject(zelscripting::ScriptDefinitionContext& context);
};

}  // namespace zelaudiofilters::scripting
