/*
 * Looks up interface texts by key and fills in up to two arguments; the formatting overloads all
 * end in the two-argument form, which calls Localize.
 */
#include "zelaudiofilters/framework/LocalizedText.h"

#include "zelcore/localizer.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

WString Localize(const char* key)
{
    // A null key is looked up as an empty one, so the localizer gets a valid pointer.
    return zel::config::Localizer::Get().GetLocalizedString(key ? key : "");
}

WString FormatLocalizedString(const char* key, const WString& argument0, const WString& argument1)
{
    const WString a0 = argument0, a1 = argument1;
    return zel::string::ReplaceInString(Localize(key), a0, a1);
}

WString FormatLocalizedString(const char* key, const WString& argument0)
{
    return FormatLocalizedString(key, argument0, WString());
}

WString FormatLocalizedString(const char* key, const wchar_t* argument0)
{
    return FormatLocalizedString(key, WString(argument0 ? argument0 : L""), WString());
}

}  // namespace zelaudiofilters
