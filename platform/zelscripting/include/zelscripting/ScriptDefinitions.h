#pragma once
// Definitions of script classes: namespaces, a constructor, properties, methods and constants,
// each with its types and description, bound to C++ member functions. Classes register a
// definition at load time through ScriptObjectDefinitionRegistrar; a script engine builds the
// registered definitions when it starts and exposes each class under its name.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zelscripting/ScriptObject.h"

namespace zelscripting {

struct ParameterDecl {
    std::string name;
    ValueKind kind = ValueKind::kNil;
    std::string className;    // for object parameters: the class expected
    std::string description;  // what the parameter is for (a constructor's own text stands here)
};

template <typename T>
ValueKind KindOf()
{
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) return ValueKind::kBool;
    else if constexpr (std::is_integral_v<D>) return ValueKind::kInteger;
    else if constexpr (std::is_floating_point_v<D>) return ValueKind::kNumber;
    else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, zel::WString>) return ValueKind::kString;
    else if constexpr (std::is_same_v<D, ValueList> || std::is_same_v<D, std::vector<zel::WString>>) return ValueKind::kList;
    else if constexpr (std::is_same_v<D, void>) return ValueKind::kNil;
    else return ValueKind::kObject;
}

template <typename T>
ParameterDecl ParameterType(std::string name, std::string className = {}, std::string description = {})
{
    return {std::move(name), KindOf<T>(), std::move(className), std::move(description)};
}

struct PropertyDecl {
    ValueKind kind = ValueKind::kNil;
};

template <typename T>
PropertyDecl PropertyType()
{
    return {KindOf<T>()};
}

using Invoker = std::function<Value(ScriptObject& self, const ValueList& args)>;
using Getter = std::function<Value(ScriptObject& self)>;
using Setter = std::function<void(ScriptObject& self, const Value& value)>;

struct MemberDefinition {
    enum class Kind { kMethod, kProperty, kConstant };
    Kind kind = Kind::kMethod;
    std::string name;
    std::vector<ParameterDecl> parameters;
    ValueKind result = ValueKind::kNil;
    Invoker invoke;
    Getter get;
    Setter set;
    Value constant;
    std::string description;
    unsigned memberFlags = 0;
    unsigned flags = 0;
};

class ScriptObjectDefinition : public std::enable_shared_from_this<ScriptObjectDefinition> {
public:
    using Factory = std::function<ScriptObjectRef()>;

    ScriptObjectDefinition(std::string name, std::string description, unsigned objectFlags);

    const std::string& GetName() const { return name_; }
    const std::string& GetDescription() const { return description_; }
    unsigned GetObjectFlags() const { return objectFlags_; }
    void AddObjectFlags(unsigned flags) { objectFlags_ |= flags; }
    void AddNamespace(std::string name, unsigned flags) { namespaces_.emplace_back(std::move(name), flags); }
    const std::vector<std::pair<std::string, unsigned>>& GetNamespaces() const { return namespaces_; }

    void SetFactory(Factory factory) { factory_ = std::move(factory); }
    bool CanConstruct() const { return constructor_.has_value(); }
    void SetConstructor(std::vector<ParameterDecl> parameters, Invoker invoke);
    const std::vector<ParameterDecl>& GetConstructorParameters() const;

    void AddMember(MemberDefinition member) { members_.push_back(std::move(member)); }
    void AddComponent(const ScriptObjectDefinition& component);
    const std::vector<MemberDefinition>& GetMembers() const { return members_; }
    // The last definition of a name wins (components may be overridden by the class).
    const MemberDefinition* FindMember(const std::string& name) const;

    // A new object of the class in the context, with its definition attached, finalized, then
    // constructed with the arguments when the class has a constructor.
    ScriptObjectRef CreateInstance(ContextHdl context, const ValueList& arguments = {}) const;

private:
    std::string name_, description_;
    unsigned objectFlags_;
    std::vector<std::pair<std::string, unsigned>> namespaces_;
    Factory factory_;
    struct Constructor {
        std::vector<ParameterDecl> parameters;
        Invoker invoke;
    };
    std::optional<Constructor> constructor_;
    std::vector<MemberDefinition> members_;
};

// What a class's DefineObject fills its definition through.
class ScriptDefinitionContext {
public:
    explicit ScriptDefinitionContext(ScriptObjectDefinition& definition) : definition_(definition) {}

    void AddNamespace(const std::string& name, unsigned flags) { definition_.AddNamespace(name, flags); }
    void AddObjectFlags(unsigned flags) { definition_.AddObjectFlags(flags); }
    void DefineConstructor(std::vector<ParameterDecl> parameters, Invoker invoke)
    {
        definition_.SetConstructor(std::move(parameters), std::move(invoke));
    }
    void DefineProperty(const std::string& name, PropertyDecl type, Getter get, Setter set, const std::string& description,
                        unsigned flags);
    void DefineMethod(const std::string& name, std::vector<ParameterDecl> parameters, ValueKind result, Invoker invoke,
                      const std::string& description, unsigned memberFlags, unsigned methodFlags);
    void DefineConstant(const std::string& name, Value value, const std::string& description, unsigned memberFlags,
                        unsigned flags);

private:
    ScriptObjectDefinition& definition_;
};

// ---- Binding member functions ----

namespace detail {

template <typename R>
Value ToValue(R&& result)
{
    using D = std::decay_t<R>;
    if constexpr (std::is_same_v<D, std::vector<zel::WString>>) {
        ValueList list;
        for (const auto& s : result) list.emplace_back(s);
        return Value(std::move(list));
    } else if constexpr (std::is_convertible_v<D, ScriptObjectRef> && !std::is_same_v<D, ScriptObjectRef>) {
        return Value(ScriptObjectRef(result));
    } else {
        return Value(std::forward<R>(result));
    }
}

template <typename A>
std::decay_t<A> FromValue(const Value& v)
{
    using D = std::decay_t<A>;
    if constexpr (std::is_same_v<D, std::vector<zel::WString>>) {
        std::vector<zel::WString> out;
        for (const auto& item : ValueTraits<ValueList>::From(v)) out.push_back(ValueTraits<zel::WString>::From(item));
        return out;
    } else {
        return ValueTraits<D>::From(v);
    }
}

template <typename T>
T& Self(ScriptObject& self)
{
    auto* object = dynamic_cast<T*>(&self);
    if (!object) throw InternalErrorException("method called on an object of class " + self.GetClassName());
    return *object;
}

template <typename T, typename F, typename... A, std::size_t... I>
Value CallWith(T& object, F fn, const ValueList& args, std::index_sequence<I...>)
{
    using R = std::invoke_result_t<F, T&, A...>;
    if constexpr (std::is_void_v<R>) {
        (object.*fn)(FromValue<A>(args[I])...);
        return Value();
    } else {
        return ToValue((object.*fn)(FromValue<A>(args[I])...));
    }
}

inline void CheckCount(const ValueList& args, std::size_t count)
{
    if (args.size() < count)
        throw ParameterErrorException("expected " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                                      ", got " + std::to_string(args.size()));
}

}  // namespace detail

// An invoker that converts the script arguments to the member function's parameter types.
template <typename T, typename R, typename... A>
Invoker Bind(R (T::*fn)(A...))
{
    return [fn](ScriptObject& self, const ValueList& args) -> Value {
        detail::CheckCount(args, sizeof...(A));
        return detail::CallWith<T, decltype(fn), A...>(detail::Self<T>(self), fn, args, std::index_sequence_for<A...>{});
    };
}
template <typename T, typename R, typename... A>
Invoker Bind(R (T::*fn)(A...) const)
{
    return [fn](ScriptObject& self, const ValueList& args) -> Value {
        detail::CheckCount(args, sizeof...(A));
        return detail::CallWith<T, decltype(fn), A...>(detail::Self<T>(self), fn, args, std::index_sequence_for<A...>{});
    };
}
template <typename T, typename R>
Getter BindGetter(R (T::*fn)() const)
{
    return [fn](ScriptObject& self) -> Value { return detail::ToValue((detail::Self<T>(self).*fn)()); };
}
template <typename T, typename R>
Getter BindGetter(R (T::*fn)())
{
    return [fn](ScriptObject& self) -> Value { return detail::ToValue((detail::Self<T>(self).*fn)()); };
}
template <typename T, typename R, typename A>
Setter BindSetter(R (T::*fn)(A))
{
    return [fn](ScriptObject& self, const Value& v) { (detail::Self<T>(self).*fn)(detail::FromValue<A>(v)); };
}

// ---- Registration ----

class ScriptDefinitions {
public:
    static ScriptDefinitions& Instance();

    void AddObjectDefinition(const std::string& name, std::shared_ptr<ScriptObjectDefinition> definition);
    // Builds the definitions registered so far (once each) and answers the one of the name.
    std::shared_ptr<const ScriptObjectDefinition> Find(const std::string& name);
    std::vector<std::shared_ptr<const ScriptObjectDefinition>> GetAll();
    // Component definitions shared by a class (none are registered by this library).
    std::vector<std::shared_ptr<const ScriptObjectDefinition>> GetScriptComponentGroupDefinitions(const std::string& typeName);

    using Initiator = std::function<std::shared_ptr<ScriptObjectDefinition>()>;
    void AddInitiator(Initiator initiator);

private:
    void BuildPending();
    struct State;
    std::shared_ptr<State> state_;
    ScriptDefinitions();
};

// A static object per class: hands the class's initiator to the definitions.
class ScriptObjectDefinitionRegistrar {
public:
    explicit ScriptObjectDefinitionRegistrar(ScriptDefinitions::Initiator initiator)
    {
        ScriptDefinitions::Instance().AddInitiator(std::move(initiator));
    }
};

// Builds the definition of class T: named by T::GetClassname, described by T::GetDescription,
// objects made by T's default constructor, members from T::DefineObject. An exception while
// defining ends the definition quietly.
template <typename T>
struct ScriptObjectDefinitionInitiator {
    unsigned objectFlags = 0;
    std::shared_ptr<ScriptObjectDefinition> operator()() const
    {
        auto definition = std::make_shared<ScriptObjectDefinition>(T::GetClassname(), T::GetDescription(), objectFlags);
        definition->SetFactory([] { return ScriptObjectRef(new T()); });
        for (const auto& component : ScriptDefinitions::Instance().GetScriptComponentGroupDefinitions(T::GetClassname()))
            definition->AddComponent(*component);
        ScriptDefinitionContext context(*definition);
        try {
            T::DefineObject(context);
        } catch (const std::exception&) {
        }
        ScriptDefinitions::Instance().AddObjectDefinition(T::GetClassname(), definition);
        return definition;
    }
};

namespace utils {
// A new object of the named class in the context, handed to initialize before it is returned.
ScriptObjectRef CreateScriptObject(ContextHdl context, const std::string& className,
                                   const std::function<void(ScriptObject&)>& initialize);
}  // namespace utils

// Argument i of a call converted to T; IllegalParameterTypeException when it is of another
// kind, ParameterErrorException when it is missing and no default is given.
template <typename T>
T ValidateIn(const ValueList& args, std::size_t i)
{
    if (i >= args.size() || args[i].IsNil()) throw ParameterErrorException("argument " + std::to_string(i + 1) + " is missing");
    return detail::FromValue<T>(args[i]);
}
template <typename T>
T ValidateIn(const ValueList& args, std::size_t i, T fallback)
{
    if (i >= args.size() || args[i].IsNil()) return fallback;
    return detail::FromValue<T>(args[i]);
}

}  // namespace zelscripting
