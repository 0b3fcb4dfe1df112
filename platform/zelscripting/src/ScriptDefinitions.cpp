/*
 * Builds the descriptions of script classes and makes objects from them. Initiators are only
 * stored when added; the first lookup or listing afterwards runs them, and they can register
 * definitions by name. ScriptDefinitionContext turns property, method and constant declarations
 * into members of one definition. CreateScriptObject finds a class by name, lets its definition
 * create the object and then applies the caller's own setup.
 */
#include "zelscripting/ScriptDefinitions.h"

#include <map>
#include <mutex>

namespace zelscripting {

ScriptObjectDefinition::ScriptObjectDefinition(std::string name, std::string description, unsigned objectFlags)
    : name_(std::move(name)), description_(std::move(description)), objectFlags_(objectFlags)
{
}

void ScriptObjectDefinition::SetConstructor(std::vector<ParameterDecl> parameters, Invoker invoke)
{
    constructor_ = Constructor{std::move(parameters), std::move(invoke)};
}

const std::vector<ParameterDecl>& ScriptObjectDefinition::GetConstructorParameters() const
{
    // The function returns a reference, so the empty list has to outlive the call.
    static const std::vector<ParameterDecl> kNone;
    return constructor_ ? constructor_->parameters : kNone;
}

void ScriptObjectDefinition::AddComponent(const ScriptObjectDefinition& component)
{
    // Members are copied, so what the component gains later does not show up here.
    for (const auto& member : component.GetMembers()) members_.push_back(member);
}

const MemberDefinition* ScriptObjectDefinition::FindMember(const std::string& name) const
{
    // Searches from the end, so a member added later hides an earlier one of the same name,
    // including one copied from a component.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

ScriptObjectRef ScriptObjectDefinition::CreateInstance(ContextHdl context, const ValueList& arguments) const
{
    if (!factory_) throw InternalErrorException("class " + name_ + " cannot be instantiated");
    ScriptObjectRef object = factory_();
    object->SetContext(context);
    // shared_from_this needs this definition to be owned by a shared_ptr already. The object then
    // shares that ownership, which keeps its definition alive.
    object->SetDefinition(shared_from_this());
    if (objectFlags_ & kObjectFlagEventTarget) object->SetEventTarget(true);
    // Context, definition and event flag are set by now, so Finalize can use them. The script's
    // constructor runs after it, on a finished object.
    object->Finalize();
    // Without a declared constructor the arguments are ignored.
    if (constructor_) {
        detail::CheckCount(arguments, constructor_->parameters.size());
        constructor_->invoke(*object, arguments);
    }
    return object;
}

void ScriptDefinitionContext::DefineProperty(const std::string& name, PropertyDecl type, Getter get, Setter set,
                                             const std::string& description, unsigned flags)
{
    MemberDefinition m;
    m.kind = MemberDefinition::Kind::kProperty;
    m.name = name;
    m.result = type.kind;
    m.get = std::move(get);
    m.set = std::move(set);
    m.description = description;
    m.flags = flags;
    definition_.AddMember(std::move(m));
}

void ScriptDefinitionContext::DefineMethod(const std::string& name, std::vector<ParameterDecl> parameters, ValueKind result,
                                           Invoker invoke, const std::string& description, unsigned memberFlags,
                                           unsigned methodFlags)
{
    MemberDefinition m;
    m.kind = MemberDefinition::Kind::kMethod;
    m.name = name;
    m.parameters = std::move(parameters);
    m.result = result;
    m.invoke = std::move(invoke);
    m.description = description;
    m.memberFlags = memberFlags;
    m.flags = methodFlags;
    definition_.AddMember(std::move(m));
}

void ScriptDefinitionContext::DefineConstant(const std::string& name, Value value, const std::string& description,
                                             unsigned memberFlags, unsigned flags)
{
    MemberDefinition m;
    m.kind = MemberDefinition::Kind::kConstant;
    m.name = name;
    m.constant = std::move(value);
    m.description = description;
    m.memberFlags = memberFlags;
    m.flags = flags;
    definition_.AddMember(std::move(m));
}

struct ScriptDefinitions::State {
    // Recursive because Find and GetAll hold it while BuildPending locks it again, and an
    // initiator running under it may call AddObjectDefinition on the same thread.
    std::recursive_mutex mutex;
    std::vector<Initiator> pending;
    std::map<std::string, std::shared_ptr<ScriptObjectDefinition>> definitions;
    std::vector<std::string> order;
};

ScriptDefinitions::ScriptDefinitions() : state_(std::make_shared<State>()) {}

ScriptDefinitions& ScriptDefinitions::Instance()
{
    static ScriptDefinitions instance;
    return instance;
}

void ScriptDefinitions::AddInitiator(Initiator initiator)
{
    std::lock_guard lock(state_->mutex);
    state_->pending.push_back(std::move(initiator));
}

void ScriptDefinitions::AddObjectDefinition(const std::string& name, std::shared_ptr<ScriptObjectDefinition> definition)
{
    std::lock_guard lock(state_->mutex);
    // A name enters the order once; defining it again replaces the definition but keeps its place.
    if (!state_->definitions.count(name)) state_->order.push_back(name);
    state_->definitions[name] = std::move(definition);
}

void ScriptDefinitions::BuildPending()
{
    std::lock_guard lock(state_->mutex);
    while (!state_->pending.empty()) {
        // The batch is moved out first because an initiator may add further ones, which would
        // disturb the loop over the vector. The outer loop picks those up in the next round.
        auto pending = std::move(state_->pending);
        state_->pending.clear();
        for (auto& initiator : pending) initiator();
    }
}

std::shared_ptr<const ScriptObjectDefinition> ScriptDefinitions::Find(const std::string& name)
{
    std::lock_guard lock(state_->mutex);
    BuildPending();
    const auto it = state_->definitions.find(name);
    return it == state_->definitions.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const ScriptObjectDefinition>> ScriptDefinitions::GetAll()
{
    std::lock_guard lock(state_->mutex);
    BuildPending();
    std::vector<std::shared_ptr<const ScriptObjectDefinition>> all;
    // Follows the order of first registration, where the map alone would give alphabetical order.
    for (const auto& name : state_->order) all.push_back(state_->definitions[name]);
    return all;
}

std::vector<std::shared_ptr<const ScriptObjectDefinition>> ScriptDefinitions::GetScriptComponentGroupDefinitions(const std::string&)
{
    return {};
}

namespace utils {
ScriptObjectRef CreateScriptObject(ContextHdl context, const std::string& className,
                                   const std::function<void(ScriptObject&)>& initialize)
{
    const auto definition = ScriptDefinitions::Instance().Find(className);
    if (!definition) throw InternalErrorException("no script class " + className);
    // No arguments are passed, so values for the new object come through initialize, which runs
    // after the constructor.
    ScriptObjectRef object = definition->CreateInstance(context);
    if (initialize) initialize(*object);
    return object;
}
}  // namespace utils

}  // namespace zelscripting
