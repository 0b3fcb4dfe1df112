#pragma once
// The debug database: named text switches that change diagnostic or test behaviour.
// Entries come from SetEntry, and at first use from the environment variable
// ZEL_DEBUG_DATABASE, a list of "key=value" pairs separated by ';'.
#include <map>
#include <mutex>
#include <string>

namespace zel::debug {

class DebugDatabase {
public:
    static DebugDatabase& Instance();

    // The stored text of the key, or defaultText when the key is absent.
    std::string GetEntry(const std::string& key, const std::string& defaultText) const;
    void SetEntry(const std::string& key, const std::string& value);
    void RemoveEntry(const std::string& key);
    void Clear();

    // True only when the stored text (the default written as "true" or "false" when the key
    // is absent) is exactly "true".
    static bool GetBoolEntry(const std::string& key, bool defaultValue);

private:
    DebugDatabase();
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
};

}  // namespace zel::debug
