#include "zelcore/logging.h"

#include <atomic>
#include <mutex>

#include "zelcore/debug.h"
#include "zelcore/strings.h"

namespace zel::logging {
namespace {
struct Log {
    std::mutex mutex;
    std::atomic<std::size_t> count{0};
    std::string last;
};
Log& GetLog()
{
    static Log log;
    return log;
}
}  // namespace

void LogException(const std::exception& exception, const char* operation, const char* detail) try {
    std::string text = std::string(operation ? operation : "") + ": " + exception.what();
    if (detail && *detail) text += std::string(" (") + detail + ")";
    auto& log = GetLog();
    {
        std::lock_guard lock(log.mutex);
        log.last = text;
    }
    log.count.fetch_add(1, std::memory_order_relaxed);
    if (debug::TraceEnabled("exceptions", 1, false)) debug::Trace(1, "exceptions", string::UTF8to16(text));
} catch (...) {
}

std::size_t GetLoggedExceptionCount()
{
    return GetLog().count.load(std::memory_order_relaxed);
}

std::string GetLastLoggedException()
{
    auto& log = GetLog();
    std::lock_guard lock(log.mutex);
    return log.last;
}

}  // namespace zel::logging
