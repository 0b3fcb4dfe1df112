/*
 * Resolves keys of the form "identifier=default text" to a translation or, failing that, to the
 * default built into the key. Lookups share the lock, while changes to the table take it
 * exclusively.
 */
#include "zelcore/localizer.h"

#include <mutex>

#include "zelcore/strings.h"

namespace zel::config {

Localizer& Localizer::Get()
{
    static Localizer instance;
    return instance;
}

std::string_view Localizer::KeyIdentifier(std::string_view key)
{
    // Splits at the first '=', so the default text may contain more of them.
    const auto eq = key.find('=');
    return eq == std::string_view::npos ? key : key.substr(0, eq);
}

WString Localizer::GetLocalizedString(std::string_view key) const
{
    {
        std::shared_lock lock(mutex_);
        if (!translations_.empty()) {
            const auto it = translations_.find(std::string(KeyIdentifier(key)));
            if (it != translations_.end()) return it->second;
        }
    }
    // "ID=Open#{comment}menu" gives "Open"; a key without '=' serves as its own text.
    const auto eq = key.find('=');
    std::string_view text = eq == std::string_view::npos ? key : key.substr(eq + 1);
    // A translator's note after "#{comment}" is not part of the text.
    const auto comment = text.find("#{comment}");
    if (comment != std::string_view::npos) text = text.substr(0, comment);
    return string::UTF8to16(text);
}

void Localizer::AddTranslation(std::string_view key, const WString& text)
{
    std::unique_lock lock(mutex_);
    // Stored under the identifier alone, so a translation still applies when the default text in
    // the key changes.
    translations_[std::string(KeyIdentifier(key))] = text;
}

void Localizer::ClearTranslations()
{
    std::unique_lock lock(mutex_);
    translations_.clear();
}

}  // namespace zel::config
