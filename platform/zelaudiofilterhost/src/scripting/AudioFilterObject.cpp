/*
 * Exposes one audio filter to scripts. The object stores an effect ID, and Finalize uses its own
 * host to create the filter; after that, the bound getters and methods pass through
 * GetAudioFilter, which throws when there is no filter. Channel mappings are separate: they live
 * in two maps inside this object, one for inputs and one for outputs, and need no filter.
 */
#include "zelaudiofilterhost/scripting/AudioFilterObject.h"

#include "zelmediatypes/scripting/AudioChannelLayoutObject.h"

namespace zelaudiofilterhost::scripting {

using namespace zelscripting;

AudioFilterObject::AudioFilterObject(std::string className, zel::WString effectID)
    : ScriptObject(std::move(className), 0), effectID_(std::move(effectID))
{
}

AudioFilterObject::~AudioFilterObject()
{
    // Releases this object's reference before the members are destroyed, while host_ is still
    // there for a filter that points to it.
    filter_.reset();
}

// Creates the filter once; later calls keep the existing one. An ID that yields no filter raises
// no error here, but the first member that needs the filter throws.
void AudioFilterObject::Finalize()
{
    if (!filter_) filter_ = host_.CreateFilter(effectID_);
}

// With required false, the caller accepts a null result and must check for it.
std::shared_ptr<AudioFilter> AudioFilterObject::GetAudioFilter(bool required) const
{
    if (!filter_ && required) throw InternalErrorException("no audio filter is attached to this " + GetClassName());
    return filter_;
}

// Only binds member functions, so it needs no filter; a missing one shows up when a script uses a
// member.
void AudioFilterObject::DefineAudioFilterMembers(ScriptDefinitionContext& context, const std::string& className)
{
    constexpr unsigned kFlags = 0x80000;
    context.AddNamespace("zelaudiofilterhost", 0);
    context.AddNamespace(className, 0x10000);
    context.DefineProperty("displayName", PropertyType<zel::WString>(), BindGetter(&AudioFilterObject::GetDisplayName), {},
                           "The display name of this audio filter.", kFlags);
    context.DefineProperty("ID", PropertyType<zel::WString>(), BindGetter(&AudioFilterObject::GetID), {},
                           "The ID of the audio filter.", kFlags);
    context.DefineProperty("parameterCount", PropertyType<int>(), BindGetter(&AudioFilterObject::GetParameterCount), {},
                           "Return the number of parameters.", kFlags);
    context.DefineMethod("getParameter", {ParameterType<int>("index")}, ValueKind::kNumber, Bind(&AudioFilterObject::GetParameter),
                         "Return the value of the parameter at <index>.", 0, kFlags);
    context.DefineMethod("setParameter", {ParameterType<int>("index"), ParameterType<float>("value")}, ValueKind::kBool,
                         Bind(&AudioFilterObject::SetParameter), "Set the value of the parameter at <index>.", 0, kFlags);
    context.DefineProperty("inputBuses", PropertyType<ValueList>(), BindGetter(&AudioFilterObject::GetInputBuses), {},
                           "The input buses of the audio filter.", kFlags);
    context.DefineProperty("outputBuses", PropertyType<ValueList>(), BindGetter(&AudioFilterObject::GetOutputBuses), {},
                           "The output buses of the audio filter.", kFlags);
    context.DefineMethod("requestBusConfiguration", {ParameterType<ValueList>("inputs"), ParameterType<ValueList>("outputs")},
                         ValueKind::kBool, Bind(&AudioFilterObject::RequestBusConfiguration),
                         "Requests the input/output bus configuration from the audio filter.", 0, kFlags);
    context.DefineMethod("getFilterChannelForTarget", {ParameterType<bool>("isInput"), ParameterType<int>("targetChannel")},
                         ValueKind::kInteger, Bind(&AudioFilterObject::GetFilterChannelForTarget),
                         "Returns the channel index for a target bus channel.", 0, kFlags);
    context.DefineMethod("assignChannelMapping",
                         {ParameterType<bool>("isInput"), ParameterType<int>("filterChannel"), ParameterType<int>("targetChannel")},
                         ValueKind::kBool, Bind(&AudioFilterObject::AssignChannelMapping), "Assignes a channel mapping.", 0, kFlags);
    context.DefineMethod("removeChannelMapping", {ParameterType<bool>("isInput"), ParameterType<int>("filterChannel")},
                         ValueKind::kBool, Bind(&AudioFilterObject::RemoveChannelMapping),
                         "Removes the channel mapping for a filter channel.", 0, kFlags);
}

zel::WString AudioFilterObject::GetDisplayName() const
{
    return GetAudioFilter(true)->GetTitle();
}

// Returns the ID this object was built with, so it works without a filter and may be a legacy ID.
zel::WString AudioFilterObject::GetID() const
{
    return effectID_;
}

int AudioFilterObject::GetParameterCount() const
{
    return GetAudioFilter(true)->GetParameterCount();
}

float AudioFilterObject::GetParameter(int index) const
{
    return GetAudioFilter(true)->GetParameter(index);
}

bool AudioFilterObject::SetParameter(int index, float value)
{
    const auto filter = GetAudioFilter(true);
    // A bad index gives the script false and leaves the filter untouched.
    if (index < 0 || index >= filter->GetParameterCount()) return false;
    filter->SetParameter(index, value);
    return true;
}

// Wraps the layout of each bus in a new script object, in bus order. Only the layout is carried
// over, not the bus name or type, so scripts must tell buses apart by position.
ValueList AudioFilterObject::Buses(const BusList& buses) const
{
    ValueList list;
    for (const auto& bus : buses)
        list.emplace_back(utils::CreateScriptObject(GetContextHdl(), zelmediatypes::scripting::AudioChannelLayoutObject::GetClassname(),
                                                    [&](ScriptObject& object) {
                                                        zelmediatypes::scripting::AudioChannelLayoutObject::Initialize(object, bus.GetLayout());
                                                    }));
    return list;
}

ValueList AudioFilterObject::GetInputBuses() const
{
    return Buses(GetAudioFilter(true)->GetInputBuses());
}

ValueList AudioFilterObject::GetOutputBuses() const
{
    return Buses(GetAudioFilter(true)->GetOutputBuses());
}

// Both lists are converted before the filter is asked, so a wrong element throws without changing
// the filter.
bool AudioFilterObject::RequestBusConfiguration(ValueList inputs, ValueList outputs)
{
    const auto filter = GetAudioFilter(true);
    const auto toBuses = [](const ValueList& layouts, const wchar_t* name) {
        BusList buses;
        for (const auto& value : layouts) {
            const auto object = ValueTraits<ScriptObjectRef>::From(value);
            // The cast gives null for any other kind of script object, which is then rejected.
            const auto* layout = dynamic_cast<const zelmediatypes::scripting::AudioChannelLayoutObject*>(object.get());
            if (!layout) throw ParameterErrorException("buses are given as AudioChannelLayout objects");
            // Position decides the type: the first bus is the main one and those after it are
            // side-chains. Three layouts give one main and two side-chain buses, and an empty list
            // gives none.
            buses.emplace_back(name, layout->GetLayout(), buses.empty() ? AudioBusDescription::kMain : AudioBusDescription::kSideChain);
        }
        return buses;
    };
    const BusList in = toBuses(inputs, L"In"), out = toBuses(outputs, L"Out");
    filter->RequestBusConfiguration(in, out);
    // The filter's answer is read back from its buses. Only the number of buses is compared, so
    // true does not say that it took the requested layouts; scripts can read inputBuses and
    // outputBuses for that.
    return filter->GetInputBuses().size() == in.size() && filter->GetOutputBuses().size() == out.size();
}

// An explicit mapping wins; otherwise a channel maps to itself, unless the filter channel of that
// number is already sent elsewhere. With only filter channel 0 mapped to target 1, target 1 gives
// 0, target 0 gives -1 and target 2 gives 2.
int AudioFilterObject::GetFilterChannelForTarget(bool isInput, int targetChannel) const
{
    const auto& map = isInput ? inputMap_ : outputMap_;
    for (const auto& [filterChannel, target] : map)
        if (target == targetChannel) return filterChannel;
    return map.count(targetChannel) ? -1 : targetChannel;
}

// The filter channel is the key, so assigning it again replaces its target, while several filter
// channels may share one target. Negative channels are refused, which keeps -1 free to mean no
// channel in GetFilterChannelForTarget.
bool AudioFilterObject::AssignChannelMapping(bool isInput, int filterChannel, int targetChannel)
{
    if (filterChannel < 0 || targetChannel < 0) return false;
    (isInput ? inputMap_ : outputMap_)[filterChannel] = targetChannel;
    return true;
}

// Returns false when the filter channel had no mapping. After removal the channel falls back to
// its own number, unless another filter channel is mapped to that target.
bool AudioFilterObject::RemoveChannelMapping(bool isInput, int filterChannel)
{
    return (isInput ? inputMap_ : outputMap_).erase(filterChannel) > 0;
}

}  // namespace zelaudiofilterhost::scripting
