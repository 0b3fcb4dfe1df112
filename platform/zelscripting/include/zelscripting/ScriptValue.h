/*
 * Carries what passes between scripts and C++ in one variant, Value, and converts it back through
 * the ValueTraits specialization for the wanted C++ type. The constructors fold narrower types
 * into the stored ones: an unsigned becomes a 64-bit integer, a float a double, UTF-16 text UTF-8.
 * From looks at the stored kind first and then returns the content, while kKind names the kind
 * that goes with the same C++ type.
 */
#pragma once
// The values that cross between scripts and script objects: nothing, booleans, integers,
// floating-point numbers, UTF-8 text, script objects and lists of values. Conversions to C++
// types check the kind and throw IllegalParameterTypeException on a mismatch.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "zelcore/strings.h"
#include "zelscripting/ScriptExceptions.h"

namespace zelscripting {

class ScriptObject;
void intrusive_ptr_add_ref(const ScriptObject* object) noexcept;
void intrusive_ptr_release(const ScriptObject* object) noexcept;
using ScriptObjectRef = boost::intrusive_ptr<ScriptObject>;

// Declared ahead so that ValueList can name it; a vector may name an incomplete type until its
// members are used.
struct Value;
using ValueList = std::vector<Value>;

struct Value {
    // The first alternative makes a default Value nil. A list sits behind a pointer because a
    // Value cannot contain itself, so copies of a list Value share one list.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, ScriptObjectRef, std::shared_ptr<ValueList>> data;

    Value() = default;
    Value(bool v) : data(v) {}
    Value(int v) : data(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : data(static_cast<std::int64_t>(v)) {}
    Value(std::int64_t v) : data(v) {}
    Value(float v) : data(static_cast<double>(v)) {}
    Value(double v) : data(v) {}
    // Without this overload a literal would pick the bool constructor, since pointer to bool ranks
    // above a conversion to std::string.
    Value(const char* v) : data(std::string(v)) {}
    Value(std::string v) : data(std::move(v)) {}
    Value(const zel::WString& v) : data(zel::string::UTF16to8(v)) {}
    Value(ScriptObjectRef v) : data(std::move(v)) {}
    Value(ValueList v) : data(std::make_shared<ValueList>(std::move(v))) {}

    bool IsNil() const { return std::holds_alternative<std::monostate>(data); }
};

// The name of a value kind, for declarations and messages.
enum class ValueKind { kNil, kBool, kInteger, kNumber, kString, kObject, kList };

// Declared but not defined here, so a type without a specialization fails to compile.
template <typename T>
struct ValueTraits;

template <>
struct ValueTraits<bool> {
    static constexpr ValueKind kKind = ValueKind::kBool;
    static bool From(const Value& v)
    {
        if (const auto* b = std::get_if<bool>(&v.data)) return *b;
        throw IllegalParameterTypeException("a boolean was expected");
    }
};

// Integers accept whole numbers given as floating point too (scripts have one number type).
template <typename T>
    requires std::is_integral_v<T>
struct ValueTraits<T> {
    static constexpr ValueKind kKind = ValueKind::kInteger;
    static T From(const Value& v)
    {
        double d = 0.0;
        if (const auto* i = std::get_if<std::int64_t>(&v.data)) d = static_cast<double>(*i);
        else if (const auto* n = std::get_if<double>(&v.data)) d = *n;
        else throw IllegalParameterTypeException("an integer was expected");
        // For a 32-bit unsigned T, 3.0 passes while 3.5, -1 and NaN are refused.
        if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(std::numeric_limits<T>::lowest()) ||
            d > static_cast<double>(std::numeric_limits<T>::max()))
            throw IllegalParameterTypeException("an integer in range was expected");
        // Reads the stored integer again because a double holds only 53 bits: 9007199254740993
        // would come back as 9007199254740992.
        if (const auto* i = std::get_if<std::int64_t>(&v.data)) return static_cast<T>(*i);
        return static_cast<T>(d);
    }
};

template <typename T>
    requires std::is_floating_point_v<T>
struct ValueTraits<T> {
    static constexpr ValueKind kKind = ValueKind::kNumber;
    static T From(const Value& v)
    {
        if (const auto* n = std::get_if<double>(&v.data)) return static_cast<T>(*n);
        if (const auto* i = std::get_if<std::int64_t>(&v.data)) return static_cast<T>(*i);
        throw IllegalParameterTypeException("a number was expected");
    }
};

template <>
struct ValueTraits<std::string> {
    static constexpr ValueKind kKind = ValueKind::kString;
    static std::string From(const Value& v)
    {
        if (const auto* s = std::get_if<std::string>(&v.data)) return *s;
        throw IllegalParameterTypeException("a string was expected");
    }
};

template <>
struct ValueTraits<zel::WString> {
    static constexpr ValueKind kKind = ValueKind::kString;
    static zel::WString From(const Value& v) { return zel::string::UTF8to16(ValueTraits<std::string>::From(v)); }
};

template <>
struct ValueTraits<ScriptObjectRef> {
    static constexpr ValueKind kKind = ValueKind::kObject;
    static ScriptObjectRef From(const Value& v)
    {
        // Only the kind is checked: a Value made from an empty reference yields that empty
        // reference.
        if (const auto* o = std::get_if<ScriptObjectRef>(&v.data)) return *o;
        throw IllegalParameterTypeException("an object was expected");
    }
};

template <>
struct ValueTraits<ValueList> {
    static constexpr ValueKind kKind = ValueKind::kList;
    static ValueList From(const Value& v)
    {
        // The caller gets its own vector, but lists nested in it are still shared with the
        // original.
        if (const auto* l = std::get_if<std::shared_ptr<ValueList>>(&v.data)) return **l;
        throw IllegalParameterTypeException("a list was expected");
    }
};

}  // namespace zelscripting
