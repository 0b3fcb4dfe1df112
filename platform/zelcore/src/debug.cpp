/*
 * Keeps a process-wide registry of named monitors, per-category trace levels and one trace sink,
 * all reached through GetRegistry. One mutex guards the maps and the sink, while the change
 * counter is atomic and read without it. Printers and the sink are copied under the lock and
 * called after it is released.
 */
#include "zelcore/debug.h"

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

#include "zelcore/strings.h"

namespace zel::debug {
namespace {

struct Monitor {
    MonitorPrinter printer;
    MonitorQuery query;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Monitor> monitors;
    std::map<std::string, int> traceLevels;
    TraceSink sink;
    std::atomic<unsigned> traceChanges{0};
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterDebugMonitorCallback(const std::string& key, MonitorPrinter printer, MonitorQuery query)
{
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.monitors[key] = Monitor{std::move(printer), std::move(query)};
}

void UnregisterDebugMonitorCallback(const std::string& key)
{
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.monitors.erase(key);
}

bool IsDebugMonitorRegistered(const std::string& key)
{
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    return r.monitors.count(key) != 0;
}

std::optional<WString> PrintDebugMonitor(const std::string& key)
{
    // The printer runs on a copy, outside the lock, so it may itself register or unregister
    // monitors; the mutex is not recursive and would deadlock otherwise.
    MonitorPrinter printer;
    {
        auto& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        const auto it = r.monitors.find(key);
        if (it == r.monitors.end()) return std::nullopt;
        printer = it->second.printer;
    }
    UTF16StringStream stream;
    // A monitor registered without a printer yields an empty text, whereas an unknown key yields
    // nullopt.
    if (printer) printer(stream);
    return stream.str();
}

bool TraceEnabled(const char* category, int level, bool defaultValue)
{
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.traceLevels.find(category ? category : "");
    // With no level set for the category, defaultValue true admits level 0 and below; level 1
    // stays off.
    if (it == r.traceLevels.end()) return defaultValue && level <= 0;
    // A stored level of 2 admits 2 and lower and rejects 3.
    return level <= it->second;
}

void Trace(int level, const char* category, const WString& text)
{
    TraceSink sink;
    {
        auto& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        sink = r.sink;
    }
    if (sink) {
        sink(level, category ? category : "", text);
        return;
    }
    std::cerr << "[" << (category ? category : "") << ":" << level << "] " << string::UTF16to8(text) << std::endl;
}

unsigned TraceChangeCount()
{
    return GetRegistry().traceChanges.load(std::memory_order_relaxed);
}

void SetTraceLevel(const std::string& category, int level)
{
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.traceLevels[category] = level;
    // Counts calls, not differences: setting the same level again also raises it.
    r.traceChanges.fetch_add(1, std::memory_order_relaxed);
}

void SetTraceSink(TraceSink sink)
{
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.sink = std::move(sink);
}

}  // namespace zel::debug
