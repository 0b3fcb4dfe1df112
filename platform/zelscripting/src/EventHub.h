#pragma once
// The queue between the threads that raise script events and the engine that delivers them,
// with the count of jobs the engine waits for.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "zelscripting/ScriptEvents.h"

namespace zelscripting {

struct QueuedEvent {
    ScriptObjectRef target;  // empty for events of the script as a whole
    std::string eventClass, type;
    EventInitializer initialize;
};

class EventHub {
public:
    static EventHub& Instance();

    void Attach();
    void Detach();  // drops what is queued when the last engine leaves
    bool Push(QueuedEvent event);
    // The next event; waits while none is queued and a job is pending. False when neither.
    bool WaitPop(QueuedEvent& event);
    bool BeginJob();
    void EndJob(bool failed);
    int TakeFailedJobs();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QueuedEvent> queue_;
    int engines_ = 0, jobs_ = 0, failed_ = 0;
};

}  // namespace zelscripting
