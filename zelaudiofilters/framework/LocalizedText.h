#pragma once
// Every user-visible text is a key "$$$/area/path=Default text" looked up at the place
// where it is needed.
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters {

// The localizer's text for the key.
WString Localize(const char* key);

// The text for the key with "@0" (and "@1") replaced by the arguments.
WString FormatLocalizedString(const char* key, const WString& argument0);
WString FormatLocalizedString(const char* key, const wchar_t* argument0);
WString FormatLocalizedString(const char* key, const WString& argument0, const WString& argument1);

}  // namespace zelaudiofilters
