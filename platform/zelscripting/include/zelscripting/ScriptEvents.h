#pragma once
// Script events: objects queued from any thread for a target object (or for the script as a
// whole) and delivered by the running script engine, on its thread, to the listeners the
// script registered for the event's type. With no engine running, queued events are dropped.
// The engine also waits for the jobs that script objects start (JobScope) before it ends.
#include <functional>
#include <string>

#include "zelcore/proplist.h"
#include "zelscripting/ScriptObject.h"

namespace zelscripting {

class ScriptEventObject : public ScriptObject {
public:
    explicit ScriptEventObject(std::string className) : ScriptObject(std::move(className), 0) {}
    const std::string& GetType() const { return type_; }
    const ScriptObjectRef& GetTarget() const { return target_; }
    void SetType(std::string type) { type_ = std::move(type); }
    void SetTarget(ScriptObjectRef target) { target_ = std::move(target); }
    // "type" and "target".
    bool GetDynamicProperty(const std::string& name, Value& value) const override;

private:
    std::string type_;
    ScriptObjectRef target_;
};

// The event class "Event": its properties come from a property list.
class GenericEventObject : public ScriptEventObject {
public:
    GenericEventObject() : ScriptEventObject(GetClassname()) {}
    static std::string GetClassname() { return "Event"; }
    static std::string GetDescription() { return "An event with named properties."; }
    static void DefineObject(class ScriptDefinitionContext&) {}

    void Initialize(const zel::PropList& properties) { properties_ = properties; }
    const zel::PropList& GetProperties() const { return properties_; }
    bool GetDynamicProperty(const std::string& name, Value& value) const override;

private:
    zel::PropList properties_;
};

using EventInitializer = std::function<void(ScriptObject& event)>;

// Queues an event of the class for the target; initialize runs on the engine's thread on the
// new event object before delivery. False when no engine is running.
bool QueueEvent(const ScriptObjectRef& target, const std::string& eventClass, const std::string& type,
                EventInitializer initialize = {});
// Queues an event for the listeners registered on the script as a whole.
bool QueueEventRoot(const std::string& eventClass, const std::string& type);

// Marks a job that a script object started and that the engine waits for; failed() counts the
// job as failed. Destroying the scope ends the job.
class JobScope {
public:
    JobScope();
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;
    void Failed() { failed_ = true; }

private:
    bool counted_;
    bool failed_ = false;
};

}  // namespace zelscripting
