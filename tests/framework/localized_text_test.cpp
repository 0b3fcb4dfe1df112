/*
 * Checks that localized text is looked up by key and that its numbered placeholders are filled in,
 * and where the impulse files are expected.
 */
#include <gtest/gtest.h>

#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/localizer.h"

namespace zelaudiofilters {
namespace {

TEST(LocalizedText, FormatFillsPlaceholders)
{
    EXPECT_EQ(FormatLocalizedString("$$$/zelaudiofilters/MuteParamName=Mute @0", L"Left"), WString(L"Mute Left"));
    EXPECT_EQ(FormatLocalizedString("$$$/zelaudiofilters/Plain=No placeholder", L"x", L"y"), WString(L"No placeholder"));
    const char* key = "$$$/zelaudiofilters/Two=@0 and @1";
    // A missing argument acts like an empty one.
    EXPECT_EQ(FormatLocalizedString(key, L"a"), FormatLocalizedString(key, WString(L"a"), WString()));
    // Text put in by an argument is not scanned again: the inserted @1 stays as it is.
    EXPECT_EQ(FormatLocalizedString(key, WString(L"@1"), WString(L"b")), WString(L"@1 and b"));
}

TEST(LocalizedText, KeyIsReallyLookedUp)
{
    auto& localizer = zel::config::Localizer::Get();
    localizer.AddTranslation("$$$/zelaudiofilters/MuteParamName", L"Stumm @0");
    EXPECT_EQ(FormatLocalizedString("$$$/zelaudiofilters/MuteParamName=Mute @0", L"L"), WString(L"Stumm L"));
    // The translations are shared by the whole process and would change the text other tests see.
    localizer.ClearTranslations();
}

TEST(ImpulsesDir, BelowExecutableDirectory)
{
    const auto dir = utility::GetImpulsesDir().FullPath();
    const auto exe = zel::filesupport::commondirs::ExecutableDir().FullPath();
    EXPECT_EQ(dir, exe + L"/zelaudiofilters/wav");
}

}  // namespace
}  // namespace zelaudiofilters
