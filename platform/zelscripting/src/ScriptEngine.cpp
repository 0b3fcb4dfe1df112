/*
 * Runs Lua scripts that use C++ script objects. Constructing the engine builds a Lua state with
 * text-only loading, a shared metatable for objects and a global table for each known class. A run
 * calls the loaded chunk, then delivers queued events to the listeners the script registered,
 * collects garbage and delivers once more. Values cross through ToValue and PushValue, and member
 * access goes through the object's definition. The Lua registry holds the userdata of live objects
 * and the listeners; the engine's stack helpers rely on exact slot positions.
 */
#include "zelscripting/ScriptEngine.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include "EventHub.h"
#include "zelcore/guid.h"
#include "zelcore/hash.h"
#include "zelscripting/HashProvider.h"
#include "zelscripting/ScriptDefinitions.h"

namespace zelscripting {

// The context handle that script objects of one engine carry.
class ScriptContext {};

namespace {

// Lua errors unwind with longjmp, which skips C++ destructors. Every function Lua calls runs
// its C++ work inside Guarded, which turns an exception into an error message on the Lua stack;
// lua_error is raised only after every C++ object of the call has been destroyed.
template <typename F>
int Guarded(lua_State* L, F&& body)
{
    bool failed = false;
    int results = 0;
    try {
        results = body();
    } catch (const std::exception& e) {
        // Level 1 is the caller of the C function, so a script sees for example "job.lua:12: a
        // string was expected".
        luaL_where(L, 1);
        lua_pushstring(L, e.what());
        lua_concat(L, 2);
        failed = true;
    } catch (...) {
        luaL_where(L, 1);
        lua_pushstring(L, "unknown error");
        lua_concat(L, 2);
        failed = true;
    }
    if (failed) return lua_error(L);
    return results;
}

constexpr const char* kObjectMeta = "zelscripting.object";
constexpr const char* kObjectsKey = "zelscripting.objects";      // weak: pointer -> userdata
// The keys are strong references, so an object with a listener stays reachable until the state
// closes.
constexpr const char* kListenersKey = "zelscripting.listeners";  // userdata -> type -> functions
constexpr const char* kRootListenersKey = "zelscripting.root";   // type -> functions

// The userdata's content. Lua runs no C++ destructor on it, so the one reference it stands for is
// counted by hand: PushObject takes it and ObjectGC gives it back.
struct Holder {
    ScriptObject* object;
};

ScriptObject* ToObject(lua_State* L, int index)
{
    auto* holder = static_cast<Holder*>(luaL_testudata(L, index, kObjectMeta));
    // Null for a value that is not a script object, and also for a userdata whose reference
    // ObjectGC has already given back.
    return holder ? holder->object : nullptr;
}

void PushValue(lua_State* L, const Value& value);

// Pushes the one userdata of the object (made on first sight).
void PushObject(lua_State* L, ScriptObject* object)
{
    if (!object) {
        lua_pushnil(L);
        return;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kObjectsKey);
    lua_pushlightuserdata(L, object);
    // Reusing the userdata matters beyond speed: listeners are keyed by it, so a second userdata
    // for the same object would have none. Lua clears weak values before it runs their finalizers,
    // so this never finds a finalized one.
    if (lua_rawget(L, -2) == LUA_TUSERDATA) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    auto* holder = static_cast<Holder*>(lua_newuserdatauv(L, sizeof(Holder), 0));
    holder->object = object;
    // The reference is taken before the metatable is set, so the finalizer cannot release one that
    // was never counted.
    intrusive_ptr_add_ref(object);
    luaL_setmetatable(L, kObjectMeta);
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -2);
    // The stack holds the objects table, the userdata, the pointer and a copy of the userdata, so
    // -4 is the table. Removing -2 afterwards leaves just the userdata.
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

void PushValue(lua_State* L, const Value& value)
{
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) lua_pushnil(L);
            else if constexpr (std::is_same_v<V, bool>) lua_pushboolean(L, v ? 1 : 0);
            else if constexpr (std::is_same_v<V, std::int64_t>) lua_pushinteger(L, static_cast<lua_Integer>(v));
            else if constexpr (std::is_same_v<V, double>) lua_pushnumber(L, v);
            else if constexpr (std::is_same_v<V, std::string>) lua_pushlstring(L, v.data(), v.size());
            else if constexpr (std::is_same_v<V, ScriptObjectRef>) PushObject(L, v.get());
            else {
                // A list becomes an array starting at 1: element 0 goes to index 1. A nil element
                // leaves a hole there.
                lua_createtable(L, static_cast<int>(v->size()), 0);
                for (std::size_t i = 0; i < v->size(); ++i) {
                    PushValue(L, (*v)[i]);
                    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
                }
            }
        },
        value.data);
}

Value ToValue(lua_State* L, int index, int depth = 0)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TNONE: return Value();
    case LUA_TBOOLEAN: return Value(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
        // Keeps Lua's two number subtypes apart: 3 arrives as an integer, 3.0 as a double.
        if (lua_isinteger(L, index)) return Value(static_cast<std::int64_t>(lua_tointeger(L, index)));
        return Value(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return Value(std::string(text, length));
    }
    case LUA_TUSERDATA:
        if (ScriptObject* object = ToObject(L, index)) return Value(ScriptObjectRef(object));
        break;
    case LUA_TTABLE: {
        // The outermost table has depth 0, so 17 levels pass and the next one throws. This also
        // ends the recursion on a table that contains itself.
        if (depth > 16) throw IllegalParameterTypeException("tables nested too deeply");
        if (!lua_checkstack(L, 2)) throw IllegalParameterTypeException("a table too large to pass");
        ValueList list;
        // Only the array part is passed: {1, 2, x = 3} becomes a list of 1 and 2.
        const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, index));
        const int absolute = lua_absindex(L, index);
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, absolute, i);
            list.push_back(ToValue(L, -1, depth + 1));
            lua_pop(L, 1);
        }
        return Value(std::move(list));
    }
    default: break;
    }
    throw IllegalParameterTypeException(std::string("a ") + luaL_typename(L, index) + " cannot be passed to a script object");
}

// The position "chunk:line:" of the innermost Lua function from level first on, written to
// where (size bytes); empty when no Lua function is running. It reads only the call records
// and allocates nothing, so the allocator may call it when an allocation fails.
void FindWhere(lua_State* L, int first, char* where, std::size_t size)
{
    where[0] = '\0';
    lua_Debug ar;
    // C functions report no current line and are skipped. The search gives up after 64 levels.
    for (int level = first; level < first + 64 && lua_getstack(L, level, &ar); ++level)
        if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
            std::snprintf(where, size, "%s:%d:", ar.short_src, ar.currentline);
            return;
        }
}

ValueList Arguments(lua_State* L, int first)
{
    ValueList args;
    // When first lies above the stack top, the loop does not run and the list is empty.
    for (int i = first; i <= lua_gettop(L); ++i) args.push_back(ToValue(L, i));
    return args;
}

int ObjectGC(lua_State* L)
{
    if (auto* holder = static_cast<Holder*>(luaL_testudata(L, 1, kObjectMeta)); holder && holder->object) {
        intrusive_ptr_release(holder->object);
        // A finalizer called a second time then releases nothing, and ToObject reports no object.
        holder->object = nullptr;
    }
    return 0;
}

int ObjectToString(lua_State* L)
{
    ScriptObject* object = ToObject(L, 1);
    lua_pushfstring(L, "%s: %p", object ? object->GetClassName().c_str() : "object", static_cast<void*>(object));
    return 1;
}

// Calls the method named by upvalue 1 with self as the first argument.
int CallMethod(lua_State* L)
{
    return Guarded(L, [&] {
        const auto* member = static_cast<const MemberDefinition*>(lua_touserdata(L, lua_upvalueindex(1)));
        ScriptObject* self = ToObject(L, 1);
        if (!self) throw ParameterErrorException("method " + member->name + " must be called with ':' on an object");
        // Holds the object for the length of the call with a reference of its own, apart from the
        // userdata's.
        const ScriptObjectRef keep(self);
        const Value result = member->invoke(*self, Arguments(L, 2));
        PushValue(L, result);
        return 1;
    });
}

// With a table on top of the stack, pushes its entry under the key at keyIndex (an absolute
// index), storing a new table there first when there is none.
void PushSubTable(lua_State* L, int keyIndex)
{
    lua_pushvalue(L, keyIndex);
    // In both cases the parent table stays on the stack below the entry; callers must allow for
    // that extra slot.
    if (lua_rawget(L, -2) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, keyIndex);
    lua_pushvalue(L, -2);
    // The stack holds the parent, the new table, the key and a copy of the new table, so -4 is the
    // parent.
    lua_rawset(L, -4);
}

// Appends the function at functionIndex to the list on top of the stack.
void AppendListener(lua_State* L, int functionIndex)
{
    lua_pushvalue(L, functionIndex);
    // Writes one past the current length, so listeners keep the order they were added in. A
    // function added twice is called twice.
    lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2) + 1));
}

int AddListener(lua_State* L)
{
    // This function runs outside Guarded because it owns no C++ object with a destructor, so Lua
    // may raise its errors directly.
    if (!ToObject(L, 1)) return luaL_error(L, "addEventListener must be called with ':' on an object");
    // A number is turned into text in place, so the key stored from slot 2 is a string, as event
    // types are when looked up.
    luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_getfield(L, LUA_REGISTRYINDEX, kListenersKey);
    PushSubTable(L, 1);  // the object's listeners
    PushSubTable(L, 2);  // of this event type
    AppendListener(L, 3);
    // Returning 0 lets Lua discard the tables left on the stack.
    return 0;
}

int AddRootListener(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_getfield(L, LUA_REGISTRYINDEX, kRootListenersKey);
    PushSubTable(L, 1);
    AppendListener(L, 2);
    return 0;
}

int ObjectIndex(lua_State* L)
{
    ScriptObject* self = ToObject(L, 1);
    if (!self || lua_type(L, 2) != LUA_TSTRING) return 0;
    // Checked before the definition, so a member of this name could not hide it.
    if (std::strcmp(lua_tostring(L, 2), "addEventListener") == 0) {
        lua_pushcfunction(L, AddListener);
        return 1;
    }
    return Guarded(L, [&] {
        const std::string key = lua_tostring(L, 2);
        const ScriptObjectRef keep(self);
        const auto& definition = self->GetDefinition();
        // Members of the definition come first, then the object's dynamic properties. A name found
        // in neither reads as nil, whereas assigning to it raises an error.
        if (const MemberDefinition* member = definition ? definition->FindMember(key) : nullptr) {
            switch (member->kind) {
            case MemberDefinition::Kind::kMethod:
                lua_pushlightuserdata(L, const_cast<MemberDefinition*>(member));
                // Each read of a method makes a new closure that carries the member. The object is
                // not bound to it, so the call has to pass it with ':'.
                lua_pushcclosure(L, CallMethod, 1);
                return 1;
            case MemberDefinition::Kind::kProperty: {
                const Value value = member->get(*self);
                PushValue(L, value);
                return 1;
            }
            case MemberDefinition::Kind::kConstant: PushValue(L, member->constant); return 1;
            }
        }
        Value value;
        if (self->GetDynamicProperty(key, value)) {
            PushValue(L, value);
            return 1;
        }
        lua_pushnil(L);
        return 1;
    });
}

int ObjectNewIndex(lua_State* L)
{
    ScriptObject* self = ToObject(L, 1);
    if (!self || lua_type(L, 2) != LUA_TSTRING) return luaL_error(L, "script objects take only named properties");
    return Guarded(L, [&] {
        const ScriptObjectRef keep(self);
        const std::string key = lua_tostring(L, 2);
        const auto& definition = self->GetDefinition();
        const MemberDefinition* member = definition ? definition->FindMember(key) : nullptr;
        if (!member || member->kind != MemberDefinition::Kind::kProperty)
            throw ParameterErrorException(self->GetClassName() + " has no property " + key);
        if (!member->set) throw ParameterErrorException("property " + key + " of " + self->GetClassName() + " is read-only");
        // Slot 3 holds the assigned value. Its conversion happens only after the checks, so an
        // unknown or read-only property is reported first.
        member->set(*self, ToValue(L, 3));
        return 0;
    });
}

int ObjectEqual(lua_State* L)
{
    lua_pushboolean(L, ToObject(L, 1) == ToObject(L, 2) ? 1 : 0);
    return 1;
}

// Class.new(...): upvalue 1 is the definition, upvalue 2 the context.
int NewObject(lua_State* L)
{
    return Guarded(L, [&] {
        const auto* definition = static_cast<const ScriptObjectDefinition*>(lua_touserdata(L, lua_upvalueindex(1)));
        auto* context = static_cast<ScriptContext*>(lua_touserdata(L, lua_upvalueindex(2)));
        // Class.new(...) and Class:new(...) both construct.
        int first = 1;
        if (lua_istable(L, 1)) first = 2;
        // The new object's count starts at zero; this reference keeps it alive until PushObject
        // has taken the one for the userdata.
        const ScriptObjectRef object = definition->CreateInstance(context, Arguments(L, first));
        PushObject(L, object.get());
        return 1;
    });
}

int Hash(lua_State* L)
{
    return Guarded(L, [&] {
        if (lua_type(L, 1) != LUA_TSTRING) throw ParameterErrorException("hash(provider, ...): the provider's name first");
        const std::string name = lua_tostring(L, 1);
        const HashProviderFunction* provider = FindHashProvider(name);
        if (!provider) throw ParameterErrorException("no hash provider " + name);
        // Each call of the callback mixes its bytes into this one state, in the order the provider
        // gives them. The digest is returned as the text form of a Guid.
        zel::utility::HashValueMixerState state;
        (*provider)([&](const void* bytes, std::size_t count) { zel::utility::UpdateHashState(state, bytes, count); },
                    Arguments(L, 2));
        zel::utility::Guid digest;
        zel::utility::GetHashResult(state, digest);
        const std::string text = zel::string::UTF16to8(digest.AsString());
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    });
}

int Print(lua_State* L)
{
    auto* out = static_cast<std::ostream*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i) {
        std::size_t length = 0;
        // Honours __tostring and pushes the resulting text, which is why each round ends with a
        // pop.
        const char* text = luaL_tolstring(L, i, &length);
        if (i > 1) out->put('\t');
        out->write(text, static_cast<std::streamsize>(length));
        lua_pop(L, 1);
    }
    out->put('\n');
    // Flushing puts the text out before a later error message goes to the other stream.
    out->flush();
    return 0;
}

constexpr const char* kMemoryMessage = "not enough memory";

// The message handler of protected calls: the error with a traceback. An error that is not a
// text (error({...})), and the memory error the auxiliary library raises as plain text, get the
// position of the Lua code that raised them, as every other error has.
int Traceback(lua_State* L)
{
    // Null for tables, booleans and nil; a number is converted and counts as text.
    const char* message = lua_tostring(L, 1);
    const bool positioned = message && std::strcmp(message, kMemoryMessage) != 0;
    if (!positioned) {
        if (!message) {
            // Prefers the error object's own __tostring. Without one that gives a string,
            // error({}) is reported as "(error object is a table value)".
            if (!luaL_callmeta(L, 1, "__tostring") || lua_type(L, -1) != LUA_TSTRING)
                lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        } else {
            lua_pushvalue(L, 1);
        }
        char where[256];
        // Level 0 is this handler itself, so the search starts at its caller. With a position
        // found, the text becomes for example "job.lua:12: not enough memory".
        FindWhere(L, 1, where, sizeof where);
        lua_pushfstring(L, "%s%s%s", where, where[0] ? " " : "", lua_tostring(L, -1));
        message = lua_tostring(L, -1);
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

// The allocator of the engine's state. A failed allocation records where the script was, since
// Lua reports the memory errors of its core without a position and without calling the message
// handler.
struct Allocator {
    // Null while lua_newstate is still running, so that a failure then does not walk the call
    // records of a half-built state.
    lua_State* L = nullptr;
    char failedAt[256] = {};

    static void* Allocate(void* ud, void* block, std::size_t, std::size_t size)
    {
        // Lua frees a block by asking for size 0.
        if (size == 0) {
            std::free(block);
            return nullptr;
        }
        // A null block makes realloc allocate afresh. On failure the old block stays intact and
        // null goes back, as Lua requires.
        void* moved = std::realloc(block, size);
        auto* self = static_cast<Allocator*>(ud);
        if (!moved && self->L) FindWhere(self->L, 0, self->failedAt, sizeof self->failedAt);
        return moved;
    }
};

int Panic(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "zelscripting: unprotected Lua error: %s\n", message ? message : "(not a text)");
    return 0;  // Lua aborts
}

// Scripts and every chunk they load are Lua source: Lua does not check precompiled chunks, so
// a damaged one can crash the host. load, loadfile and dofile take text only.
int TextOnlyLoad(lua_State* L, int modeIndex)
{
    // Keep an environment argument that was given (an absent one is not nil).
    if (lua_gettop(L) > modeIndex) {
        // Here an environment follows the mode, so only the mode slot is overwritten: in load(s,
        // n, "b", env) slot 3 becomes "t" and env stays in slot 4.
        lua_pushliteral(L, "t");
        lua_replace(L, modeIndex);
    } else {
        // Cuts off a given mode or fills the gap with nil: load(s) becomes load(s, nil, "t").
        lua_settop(L, modeIndex - 1);
        lua_pushliteral(L, "t");
    }
    const int arguments = lua_gettop(L);
    // Upvalue 1 is the library function that Wrap replaced. It goes below the arguments, where
    // lua_call expects it.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, arguments, LUA_MULTRET);
    // The call consumed the function and its arguments, so what is left on the stack is its
    // results.
    return lua_gettop(L);
}

int Load(lua_State* L)
{
    return TextOnlyLoad(L, 3);
}

int LoadFile(lua_State* L)
{
    return TextOnlyLoad(L, 2);
}

int DoFile(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    // Leaves just the name, or nil, in slot 1. The string behind name therefore stays alive, and
    // the results are the slots above it.
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != LUA_OK) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

void Wrap(lua_State* L, const char* name, lua_CFunction function)
{
    lua_getglobal(L, name);
    // The current global becomes the closure's upvalue, so the replacement can still reach it.
    lua_pushcclosure(L, function, 1);
    lua_setglobal(L, name);
}

// require finds Lua modules through package.searchers[2]; this one loads them as text.
constexpr const char* kTextModuleSearcher = R"(
local searchpath, loadfile, package, error, format = package.searchpath, loadfile, package, error, string.format
package.searchers[2] = function(name)
  local filename, message = searchpath(name, package.path)
  if not filename then return message end
  local chunk, failure = loadfile(filename)
  if not chunk then error(format("error loading module '%s' from file '%s':\n\t%s", name, filename, failure), 0) end
  return chunk, filename
end
)";

}  // namespace

// The Lua state keeps raw pointers to the allocator, the context and the output stream, so this
// object must stay at one address while the state is open.
struct ScriptEngine::Impl {
    std::ostream& out;
    std::ostream& err;
    Allocator allocator;
    lua_State* L = nullptr;
    ScriptContext context;

    Impl(std::ostream& o, std::ostream& e) : out(o), err(e)
    {
        EventHub::Instance().Attach();
        L = lua_newstate(&Allocator::Allocate, &allocator);
        if (!L) throw std::bad_alloc();
        allocator.L = L;
        lua_atpanic(L, Panic);
        luaL_openlibs(L);
        // Has to come before the module searcher runs below, because that chunk captures the
        // global loadfile and would otherwise keep the one that accepts precompiled chunks.
        Wrap(L, "load", Load);
        Wrap(L, "loadfile", LoadFile);
        lua_pushcfunction(L, DoFile);
        lua_setglobal(L, "dofile");
        if (luaL_loadbufferx(L, kTextModuleSearcher, std::strlen(kTextModuleSearcher), "=searcher", "t") != LUA_OK ||
            lua_pcall(L, 0, 0, 0) != LUA_OK)
            lua_pop(L, 1);
        luaL_newmetatable(L, kObjectMeta);
        const luaL_Reg methods[] = {{"__index", ObjectIndex},   {"__newindex", ObjectNewIndex}, {"__gc", ObjectGC},
                                    {"__eq", ObjectEqual},      {"__tostring", ObjectToString}, {nullptr, nullptr}};
        luaL_setfuncs(L, methods, 0);
        lua_pop(L, 1);
        lua_newtable(L);
        lua_newtable(L);
        // Weak values let a userdata be collected once the script drops it, though its pointer is
        // still listed here.
        lua_pushstring(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_setfield(L, LUA_REGISTRYINDEX, kObjectsKey);
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, kListenersKey);
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, kRootListenersKey);

        lua_pushlightuserdata(L, &out);
        lua_pushcclosure(L, Print, 1);
        lua_setglobal(L, "print");
        lua_pushcfunction(L, AddRootListener);
        lua_setglobal(L, "addEventListener");
        lua_pushcfunction(L, Hash);
        lua_setglobal(L, "hash");

        // GetAll runs the pending initiators first. Classes registered after this loop get no
        // global table in this engine.
        for (const auto& definition : ScriptDefinitions::Instance().GetAll()) {
            lua_newtable(L);
            // Event classes get their table and constants but no new; their instances come from
            // DeliverEvents.
            if (!(definition->GetObjectFlags() & kObjectFlagEvent)) {
                lua_pushlightuserdata(L, const_cast<ScriptObjectDefinition*>(definition.get()));
                lua_pushlightuserdata(L, &context);
                lua_pushcclosure(L, NewObject, 2);
                lua_setfield(L, -2, "new");
            }
            for (const auto& member : definition->GetMembers())
                if (member.kind == MemberDefinition::Kind::kConstant) {
                    // Constants are copied into the class table, so a script can read them without
                    // an instance.
                    PushValue(L, member.constant);
                    lua_setfield(L, -2, member.name.c_str());
                }
            lua_setglobal(L, definition->GetName().c_str());
        }
    }

    ~Impl()
    {
        // Closing the state finalizes the remaining userdata, so the script's references are
        // released while the engine is still attached and the context still exists.
        lua_close(L);
        EventHub::Instance().Detach();
    }

    // Runs the function on the stack top with its arguments; false after reporting an error.
    bool ProtectedCall(int arguments)
    {
        // The slot of the function. With one argument and the top at 5 the function is in slot 4;
        // the handler is inserted there, moves the function to 5 and is passed to lua_pcall as
        // index 4.
        const int base = lua_gettop(L) - arguments;
        lua_pushcfunction(L, Traceback);
        lua_insert(L, base);
        // Lua may recover from a failed allocation by collecting garbage, and that leaves a
        // position here too. Hence it is cleared before each call and printed only for a memory
        // error.
        allocator.failedAt[0] = '\0';
        const int status = lua_pcall(L, arguments, 0, base);
        // Removed on both outcomes; after an error the message then lies on top, and after success
        // the stack is as it was before the function was pushed.
        lua_remove(L, base);
        if (status == LUA_OK) return true;
        const char* message = lua_tostring(L, -1);
        // Lua calls no message handler for its own memory errors: name where the script was.
        if (status == LUA_ERRMEM && allocator.failedAt[0]) err << allocator.failedAt << ' ';
        err << (message ? message : "error") << '\n';
        lua_pop(L, 1);
        return false;
    }

    // Delivers queued events until none is left and no job is pending.
    bool DeliverEvents()
    {
        QueuedEvent event;
        // Blocks while the queue is empty and a job is pending, so a script's run lasts until its
        // jobs have ended.
        while (EventHub::Instance().WaitPop(event)) {
            const auto definition = ScriptDefinitions::Instance().Find(event.eventClass);
            // An event whose class is not defined is dropped without a message.
            if (!definition) continue;
            ScriptObjectRef object;
            try {
                object = definition->CreateInstance(&context);
                if (auto* e = dynamic_cast<ScriptEventObject*>(object.get())) {
                    e->SetType(event.type);
                    e->SetTarget(event.target);
                }
                // Runs after type and target are set, so the initializer works on an event that
                // already has them.
                if (event.initialize) event.initialize(*object);
            } catch (const std::exception& e) {
                err << "event " << event.type << ": " << e.what() << '\n';
                return false;
            }
            // The listener functions for the event, as a Lua array on the stack.
            if (event.target) {
                lua_getfield(L, LUA_REGISTRYINDEX, kObjectsKey);
                lua_pushlightuserdata(L, event.target.get());
                // Looks the userdata up instead of calling PushObject, since a newly made one
                // could have no listeners.
                lua_rawget(L, -2);
                lua_remove(L, -2);
                if (lua_isnil(L, -1)) {
                    lua_pop(L, 1);
                    continue;  // nothing in the script refers to the target
                }
                lua_getfield(L, LUA_REGISTRYINDEX, kListenersKey);
                // Puts the listeners table below the userdata, so the lookup takes the userdata as
                // its key.
                lua_insert(L, -2);
                lua_rawget(L, -2);
                lua_remove(L, -2);
            } else {
                lua_getfield(L, LUA_REGISTRYINDEX, kRootListenersKey);
            }
            if (!lua_istable(L, -1)) {
                lua_pop(L, 1);
                continue;
            }
            lua_pushlstring(L, event.type.data(), event.type.size());
            lua_rawget(L, -2);
            lua_remove(L, -2);
            if (!lua_istable(L, -1)) {
                lua_pop(L, 1);
                continue;
            }
            // The count is fixed before the loop, so a listener added during delivery is first
            // called for the next event of this type.
            const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -1));
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L, -1, i);
                PushObject(L, object.get());
                // The call consumes the function and the event, which brings the listener list
                // back to the top for the next round. The first listener that fails ends delivery,
                // and later events stay in the queue.
                if (!ProtectedCall(1)) {
                    lua_pop(L, 1);
                    return false;
                }
            }
            lua_pop(L, 1);
        }
        return true;
    }

    Status Run(int loadStatus, const std::vector<std::string>& args)
    {
        // The loader left either the chunk or its error message on top of the stack, and this
        // function removes it in both cases.
        if (loadStatus != LUA_OK) {
            const char* message = lua_tostring(L, -1);
            err << (message ? message : "cannot load the script") << '\n';
            lua_pop(L, 1);
            return kScriptError;
        }
        // The arguments, the message handler and the arg table each take a stack slot.
        if (args.size() > 100000 || !lua_checkstack(L, static_cast<int>(args.size()) + 4)) {
            lua_pop(L, 1);
            err << "too many arguments for the script (" << args.size() - 1 << ")\n";
            return kScriptError;
        }
        lua_createtable(L, static_cast<int>(args.size()), 1);
        // For RunFile("a.lua", {"x", "y"}), arg[0] is "a.lua", arg[1] is "x" and arg[2] is "y".
        // The chunk itself receives only x and y, as its varargs.
        for (std::size_t i = 0; i < args.size(); ++i) {
            lua_pushlstring(L, args[i].data(), args[i].size());
            lua_rawseti(L, -2, static_cast<lua_Integer>(i));
        }
        lua_setglobal(L, "arg");
        for (std::size_t i = 1; i < args.size(); ++i) lua_pushlstring(L, args[i].data(), args[i].size());
        const int passed = args.empty() ? 0 : static_cast<int>(args.size() - 1);
        if (!ProtectedCall(passed)) return kScriptError;
        if (!DeliverEvents()) return kScriptError;
        // Releases objects the script no longer refers to; the second delivery handles events
        // queued while they go.
        lua_gc(L, LUA_GCCOLLECT);
        if (!DeliverEvents()) return kScriptError;
        // Failed jobs count only when the script and its listeners raised no error, because those
        // cases have returned above.
        return EventHub::Instance().TakeFailedJobs() > 0 ? kJobFailed : kOK;
    }
};

ScriptEngine::ScriptEngine(std::ostream& out, std::ostream& err) : impl_(std::make_unique<Impl>(out, err)) {}

// Defined here, where Impl is a complete type, as unique_ptr needs for deleting it.
ScriptEngine::~ScriptEngine() = default;

ScriptEngine::Status ScriptEngine::RunFile(const std::string& path, const std::vector<std::string>& args)
{
    // The path comes first, so that it lands in arg[0] and is not passed to the chunk.
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    return impl_->Run(luaL_loadfilex(impl_->L, path.c_str(), "t"), all);
}

ScriptEngine::Status ScriptEngine::RunString(const std::string& chunk, const std::string& chunkName,
                                             const std::vector<std::string>& args)
{
    std::vector<std::string> all = {chunkName};
    all.insert(all.end(), args.begin(), args.end());
    // The leading "=" makes Lua show the name as it is: messages start with "setup:3:" instead of
    // a quoted piece of source.
    return impl_->Run(luaL_loadbufferx(impl_->L, chunk.data(), chunk.size(), ("=" + chunkName).c_str(), "t"), all);
}

}  // namespace zelscripting
