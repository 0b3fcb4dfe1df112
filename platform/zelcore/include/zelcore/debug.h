#pragma once
// Debug monitors and diagnostic traces.
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "zelcore/allocator.h"

namespace zel::debug {

using UTF16StringStream = std::basic_ostringstream<wchar_t, std::char_traits<wchar_t>, allocator::STLAllocator<wchar_t>>;
using MonitorPrinter = std::function<void(UTF16StringStream&)>;
using MonitorQuery = std::function<bool()>;

void RegisterDebugMonitorCallback(const std::string& key, MonitorPrinter printer, MonitorQuery query);
void UnregisterDebugMonitorCallback(const std::string& key);
bool IsDebugMonitorRegistered(const std::string& key);
// What the monitor named key prints now; empty when no such monitor is registered.
std::optional<WString> PrintDebugMonitor(const std::string& key);

// Traces: a category is enabled up to a level. Enable changes bump TraceChangeCount so that
// callers caching TraceEnabled know to ask again.
bool TraceEnabled(const char* category, int level, bool defaultValue);
void Trace(int level, const char* category, const WString& text);
unsigned TraceChangeCount();
void SetTraceLevel(const std::string& category, int level);
using TraceSink = std::function<void(int level, const std::string& category, const WString& text)>;
// Replaces where traces go (stderr by default); an empty sink restores the default.
void SetTraceSink(TraceSink sink);

}  // namespace zel::debug
