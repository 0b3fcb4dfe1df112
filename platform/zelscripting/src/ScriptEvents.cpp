/*
 * Lets scripts read properties from event objects and carries queued events from producers to the
 * script engines through one process-wide EventHub. QueueEvent and QueueEventRoot push entries,
 * and WaitPop hands them out in order. Engines bracket their use with Attach and Detach, and
 * without one attached, events and jobs are refused. JobScope counts work in progress, which
 * WaitPop uses to decide whether waiting for more events makes sense. The queue and the counters
 * share one mutex.
 */
#include "zelscripting/ScriptEvents.h"

#include "EventHub.h"
#include "zelscripting/ScriptDefinitions.h"

namespace zelscripting {

bool ScriptEventObject::GetDynamicProperty(const std::string& name, Value& value) const
{
    if (name == "type") {
        value = Value(type_);
        return true;
    }
    if (name == "target") {
        value = Value(target_);
        return true;
    }
    return false;
}

bool GenericEventObject::GetDynamicProperty(const std::string& name, Value& value) const
{
    // The built-in names win: an entry called "type" or "target" in properties_ is never reached.
    if (ScriptEventObject::GetDynamicProperty(name, value)) return true;
    const auto* item = properties_.GetValue(name);
    if (!item) return false;
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Floats are widened, so scripts get a double; the other alternatives pass through
            // unchanged.
            if constexpr (std::is_same_v<V, float>) value = Value(static_cast<double>(v));
            else value = Value(v);
        },
        *item);
    return true;
}

EventHub& EventHub::Instance()
{
    static EventHub hub;
    return hub;
}

void EventHub::Attach()
{
    std::lock_guard lock(mutex_);
    ++engines_;
}

void EventHub::Detach()
{
    // Declared outside the locked block so the dropped events, with their targets and
    // initializers, are destroyed after the mutex is released.
    std::deque<QueuedEvent> dropped;
    {
        std::lock_guard lock(mutex_);
        if (--engines_ == 0) {
            dropped.swap(queue_);
            failed_ = 0;
        }
    }
}

bool EventHub::Push(QueuedEvent event)
{
    {
        std::lock_guard lock(mutex_);
        if (engines_ == 0) return false;
        queue_.push_back(std::move(event));
    }
    changed_.notify_all();
    return true;
}

bool EventHub::WaitPop(QueuedEvent& event)
{
    std::unique_lock lock(mutex_);
    // Queued events are still delivered after the last job ends; false means empty queue and no
    // jobs.
    changed_.wait(lock, [&] { return !queue_.empty() || jobs_ == 0; });
    if (queue_.empty()) return false;
    event = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

bool EventHub::BeginJob()
{
    std::lock_guard lock(mutex_);
    if (engines_ == 0) return false;
    ++jobs_;
    return true;
}

void EventHub::EndJob(bool failed)
{
    {
        std::lock_guard lock(mutex_);
        --jobs_;
        if (failed) ++failed_;
    }
    changed_.notify_all();
}

int EventHub::TakeFailedJobs()
{
    std::lock_guard lock(mutex_);
    const int failed = failed_;
    failed_ = 0;
    return failed;
}

bool QueueEvent(const ScriptObjectRef& target, const std::string& eventClass, const std::string& type,
                EventInitializer initialize)
{
    if (!target) return false;
    return EventHub::Instance().Push({target, eventClass, type, std::move(initialize)});
}

bool QueueEventRoot(const std::string& eventClass, const std::string& type)
{
    return EventHub::Instance().Push({nullptr, eventClass, type, {}});
}

JobScope::JobScope() : counted_(EventHub::Instance().BeginJob()) {}

JobScope::~JobScope()
{
    // A job refused by BeginJob was never counted, so ending it would unbalance jobs_.
    if (counted_) EventHub::Instance().EndJob(failed_);
}

// The event class "Event".
const ScriptObjectDefinitionRegistrar kGenericEventRegistrar(ScriptObjectDefinitionInitiator<GenericEventObject>{kObjectFlagEvent});

}  // namespace zelscripting
