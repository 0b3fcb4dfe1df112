#pragma once
// Script objects: reference-counted C++ objects that scripts create, hold and call through
// their class's definition (ScriptDefinitions.h). Objects live on the script's thread unless a
// class says otherwise.
#include <atomic>
#include <memory>
#include <string>

#include "zelscripting/ScriptValue.h"

namespace zelscripting {

class ScriptContext;
using ContextHdl = ScriptContext*;
class ScriptObjectDefinition;

// Object flag of a definition whose objects receive events queued for them.
inline constexpr unsigned kObjectFlagEventTarget = 1024;
// Object flag of an event class.
inline constexpr unsigned kObjectFlagEvent = 512;

class ScriptObject {
public:
    ScriptObject(std::string className, unsigned flags);
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;
    virtual ~ScriptObject();

    const std::string& GetClassName() const { return className_; }
    unsigned GetFlags() const { return flags_; }
    ContextHdl GetContextHdl() const { return context_; }
    void SetContext(ContextHdl context) { context_ = context; }
    const std::shared_ptr<const ScriptObjectDefinition>& GetDefinition() const { return definition_; }
    void SetDefinition(std::shared_ptr<const ScriptObjectDefinition> definition) { definition_ = std::move(definition); }
    bool IsEventTarget() const { return eventTarget_; }
    void SetEventTarget(bool target) { eventTarget_ = target; }

    // Called once the object is fully made, before a script sees it.
    virtual void Finalize() {}
    // Values an object carries beyond its definition's properties (events carry theirs).
    virtual bool GetDynamicProperty(const std::string& name, Value& value) const;

    friend void intrusive_ptr_add_ref(const ScriptObject* object) noexcept;
    friend void intrusive_ptr_release(const ScriptObject* object) noexcept;
    int GetUseCount() const { return count_.load(std::memory_order_relaxed); }

private:
    std::string className_;
    unsigned flags_;
    ContextHdl context_ = nullptr;
    std::shared_ptr<const ScriptObjectDefinition> definition_;
    bool eventTarget_ = false;
    mutable std::atomic<int> count_{0};
};

using ScriptObjectBase = ScriptObject;

}  // namespace zelscripting
