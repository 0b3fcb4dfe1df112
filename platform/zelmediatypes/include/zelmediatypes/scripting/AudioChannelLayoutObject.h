#pragma once
// The script class "AudioChannelLayout": a channel layout as scripts see it, with its channel
// count, its labels (numbers) and their display names.
#include "zelmediatypes/channellayout.h"
#include "zelscripting/ScriptDefinitions.h"

namespace zelmediatypes::scripting {

class AudioChannelLayoutObject : public zelscripting::ScriptObject {
public:
    AudioChannelLayoutObject() : ScriptObject(GetClassname(), 0) {}
    static std::string GetClassname() { return "AudioChannelLayout"; }
    static std::string GetDescription() { return "A channel layout: one label per channel."; }
    static void DefineObject(zelscripting::ScriptDefinitionContext& context);

    static void Initialize(zelscripting::ScriptObject& object, const AudioChannelLayout& layout);
    const AudioChannelLayout& GetLayout() const { return layout_; }
    int GetChannelCount() const { return static_cast<int>(layout_.size()); }
    zelscripting::ValueList GetLabels() const;
    zelscripting::ValueList GetNames() const;

private:
    AudioChannelLayout layout_;
};

}  // namespace zelmediatypes::scripting
