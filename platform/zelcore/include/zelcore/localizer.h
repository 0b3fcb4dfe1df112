#pragma once
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zelcore/allocator.h"

namespace zel::config {

// Turns a localization key "$$$/area/path=Default text" into display text. Without an
// installed translation the text after the first "=" is returned.
class Localizer {
public:
    static Localizer& Get();

    WString GetLocalizedString(std::string_view key) const;

    // Installs a translation for the key's identifier (the part before the first "=").
    void AddTranslation(std::string_view key, const WString& text);
    void ClearTranslations();

    static std::string_view KeyIdentifier(std::string_view key);

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, WString> translations_;
};

}  // namespace zel::config
