#include "zelmediatypes/scripting/AudioChannelLayoutObject.h"

namespace zelmediatypes::scripting {

using namespace zelscripting;

void AudioChannelLayoutObject::DefineObject(ScriptDefinitionContext& context)
{
    context.AddNamespace("zelmediatypes", 0);
    context.DefineProperty("channelCount", PropertyType<int>(), BindGetter(&AudioChannelLayoutObject::GetChannelCount), {},
                           "The number of channels.", 0x80000);
    context.DefineProperty("labels", PropertyType<ValueList>(), BindGetter(&AudioChannelLayoutObject::GetLabels), {},
                           "The label of each channel.", 0x80000);
    context.DefineProperty("names", PropertyType<ValueList>(), BindGetter(&AudioChannelLayoutObject::GetNames), {},
                           "The display name of each channel.", 0x80000);
}

void AudioChannelLayoutObject::Initialize(ScriptObject& object, const AudioChannelLayout& layout)
{
    if (auto* self = dynamic_cast<AudioChannelLayoutObject*>(&object)) self->layout_ = layout;
}

ValueList AudioChannelLayoutObject::GetLabels() const
{
    ValueList labels;
    for (const auto& channel : layout_) labels.emplace_back(static_cast<std::int64_t>(channel.label));
    return labels;
}

ValueList AudioChannelLayoutObject::GetNames() const
{
    ValueList names;
    for (const auto& channel : layout_) names.emplace_back(GetChannelName(channel.label));
    return names;
}

namespace {
const ScriptObjectDefinitionRegistrar kRegistrar(ScriptObjectDefinitionInitiator<AudioChannelLayoutObject>{});
}

}  // namespace zelmediatypes::scripting
