#pragma once
// The event class and event types through which the virtual audio filter announces its life.
namespace zelaudiofilters::scripting {

inline constexpr const char* kVirtualAudioFilterEventClass = "VirtualAudioFilterEvent";
inline constexpr const char* EVENT_CONSTRUCTED = "VirtualAudioFilterEvent.Constructed";
inline constexpr const char* EVENT_DESTROYED = "VirtualAudioFilterEvent.Destroyed";
inline constexpr const char* EVENT_SUSPENDED = "VirtualAudioFilterEvent.Suspended";
inline constexpr const char* EVENT_RESUMED = "VirtualAudioFilterEvent.Resumed";

}  // namespace zelaudiofilters::scripting
