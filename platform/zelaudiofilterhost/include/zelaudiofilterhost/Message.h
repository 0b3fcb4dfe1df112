#pragma once

namespace zelaudiofilterhost {

// A change or reading that crosses threads. The host runs ExecuteOnProcessThread on the
// processing thread before the filter's next Process; true means done, false hands the
// message on to the main thread, where ExecuteOnMainThread runs (true means done, false
// sends the message through another cycle: processing half first, then main half; meter
// messages cycle so while a listener is connected).
class Message {
public:
    virtual ~Message() = default;
    virtual bool ExecuteOnProcessThread() { return false; }
    virtual bool ExecuteOnMainThread() { return true; }
};

}  // namespace zelaudiofilterhost
