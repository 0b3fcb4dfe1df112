/*
 * Gives script objects an intrusive reference count and a default property lookup that finds
 * nothing.
 */
#include "zelscripting/ScriptObject.h"

namespace zelscripting {

ScriptObject::ScriptObject(std::string className, unsigned flags) : className_(std::move(className)), flags_(flags) {}

ScriptObject::~ScriptObject() = default;

bool ScriptObject::GetDynamicProperty(const std::string&, Value&) const
{
    return false;
}

void intrusive_ptr_add_ref(const ScriptObject* object) noexcept
{
    object->count_.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(const ScriptObject* object) noexcept
{
    // The old value 1 marks the last reference; acquire-release ordering makes other threads'
    // earlier writes visible before deletion.
    if (object->count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

}  // namespace zelscripting
