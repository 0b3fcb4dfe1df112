/*
 * Holds key/value debug settings, seeded once from an environment variable when Instance is first
 * called and changeable afterwards. The accessors take the mutex, and lookups return copies or the
 * caller's default.
 */
#include "zelcore/debugdatabase.h"

#include <cstdlib>

namespace zel::debug {

DebugDatabase::DebugDatabase()
{
    const char* env = std::getenv("ZEL_DEBUG_DATABASE");
    if (!env) return;
    std::string list(env);
    std::size_t start = 0;
    // For "a=1;b" the first item is "a=1" and start becomes 4; "b" has no '=' and is skipped, then
    // start becomes 6 and the loop ends.
    while (start <= list.size()) {
        const auto end = std::min(list.find(';', start), list.size());
        const auto item = list.substr(start, end - start);
        const auto eq = item.find('=');
        if (eq != std::string::npos && eq > 0) entries_[item.substr(0, eq)] = item.substr(eq + 1);
        start = end + 1;
    }
}

DebugDatabase& DebugDatabase::Instance()
{
    static DebugDatabase database;
    return database;
}

std::string DebugDatabase::GetEntry(const std::string& key, const std::string& defaultText) const
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    return it == entries_.end() ? defaultText : it->second;
}

void DebugDatabase::SetEntry(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex_);
    entries_[key] = value;
}

void DebugDatabase::RemoveEntry(const std::string& key)
{
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

void DebugDatabase::Clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

bool DebugDatabase::GetBoolEntry(const std::string& key, bool defaultValue)
{
    // Only the exact text "true" counts; a stored "1" or "TRUE" reads as false.
    return Instance().GetEntry(key, defaultValue ? "true" : "false") == "true";
}

}  // namespace zel::debug
