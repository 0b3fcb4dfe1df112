#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelcore/guid.h"
#include "zelcore/localizer.h"
#include "zelcore/strings.h"
#include "zelcore/threads.h"

namespace {

using zel::WString;
using zel::string::NumberToString;
using zel::string::ReplaceInString;

TEST(CoreStrings, NumberToStringRoundsAndPads)
{
    struct Case {
        double value;
        std::size_t whole, decimals;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0.0, 1, 4, L"0.0000"},   {99.8, 1, 1, L"99.8"},     {-2.5, 1, 2, L"-2.50"}, {3.14159, 1, 2, L"3.14"},
        {5.0, 3, 0, L"005"},      {-0.0001, 1, 2, L"0.00"},  {1e6, 1, 0, L"1000000"}, {0.126, 1, 2, L"0.13"},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberToString(c.value, c.whole, c.decimals, {}, 31), WString(c.text)) << c.value;
}

TEST(CoreStrings, NumberToStringNonFiniteAndLimit)
{
    EXPECT_EQ(NumberToString(std::nan(""), 1, 2, {}, 31), WString(L"NaN"));
    EXPECT_EQ(NumberToString(INFINITY, 1, 2, {}, 31), WString(L"Inf"));
    EXPECT_EQ(NumberToString(-INFINITY, 1, 2, {}, 31), WString(L"-Inf"));
    EXPECT_EQ(NumberToString(1e300, 1, 2, {}, 31).size(), 31u);
}

TEST(CoreStrings, ReplaceInStringIsOnePass)
{
    EXPECT_EQ(ReplaceInString(L"Mute @0", L"Left"), WString(L"Mute Left"));
    EXPECT_EQ(ReplaceInString(L"@1-@0-@1", L"a", L"b"), WString(L"b-a-b"));
    // An argument that itself holds a placeholder is inserted literally.
    EXPECT_EQ(ReplaceInString(L"@0 and @1", L"@1", L"x"), WString(L"@1 and x"));
    EXPECT_EQ(ReplaceInString(L"100%n @", L"a"), WString(L"100%n @"));
    EXPECT_EQ(ReplaceInString(L"@9@", {}, {}, {}, {}, {}, {}, {}, {}, {}, L"nine"), WString(L"nine@"));
}

TEST(CoreStrings, Utf8AndUtf16RoundTrip)
{
    const WString text = L"Gr\u00f6\u00dfe \u20ac \U0001F3B5";
    EXPECT_EQ(zel::string::UTF8to16(zel::string::UTF16to8(text)), text);
    const auto bytes = zel::string::ToUTF16LE(text);
    EXPECT_EQ(bytes.size(), (text.size() + 1) * 2);  // the last code point takes a surrogate pair
    EXPECT_EQ(zel::string::FromUTF16LE(bytes.data(), bytes.size()), text);
    EXPECT_EQ(zel::string::UTF8to16("\xff\x41"), WString(L"\ufffdA"));
}

TEST(CoreLocalizer, DefaultTextAndTranslations)
{
    auto& localizer = zel::config::Localizer::Get();
    EXPECT_EQ(localizer.GetLocalizedString("$$$/Effects/StereoIn=Stereo In"), WString(L"Stereo In"));
    EXPECT_EQ(localizer.GetLocalizedString("$$$/a/b=x=y"), WString(L"x=y"));
    localizer.AddTranslation("$$$/Effects/StereoIn=whatever", L"Stereo-Eingang");
    EXPECT_EQ(localizer.GetLocalizedString("$$$/Effects/StereoIn=Stereo In"), WString(L"Stereo-Eingang"));
    localizer.ClearTranslations();
    EXPECT_EQ(localizer.GetLocalizedString("$$$/Effects/StereoIn=Stereo In"), WString(L"Stereo In"));
}

TEST(CoreGuid, TextFormRoundTrips)
{
    const zel::utility::Guid guid(0xF14FEE7D, 0xFE5F, 0x4202, 0xB7, 0x90, 0xF5, 0x32, 0x09, 0xE5, 0x64, 0x11);
    EXPECT_EQ(guid.AsString(), WString(L"{F14FEE7D-FE5F-4202-B790-F53209E56411}"));
    const auto parsed = zel::utility::Guid::FromString(L"f14fee7d-fe5f-4202-b790-f53209e56411");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, guid);
    EXPECT_FALSE(zel::utility::Guid::FromString(L"{F14FEE7D-FE5F-4202-B790-F53209E5641}").has_value());
}

TEST(CoreThreading, AllProcessorsRunsEveryIndexOnce)
{
    for (int count : {0, 1, 3, 64}) {
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
        std::atomic<int> next{0};
        zel::threads::ExecuteCPUBoundTaskOnAllProcessors(
            [&](int) { ++hits[static_cast<std::size_t>(next.fetch_add(1))]; }, count);
        for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    }
}

TEST(CoreThreading, AllProcessorsFromTwoCallersAtOnce)
{
    std::atomic<int> total{0};
    auto work = [&] {
        for (int i = 0; i < 50; ++i) zel::threads::ExecuteCPUBoundTaskOnAllProcessors([&](int) { ++total; }, 8);
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(total.load(), 800);
}

TEST(CoreThreading, RecursiveMutexReentersAndTryLockFailsElsewhere)
{
    zel::threads::RecursiveMutex mutex("test");
    ASSERT_TRUE(mutex.Lock("test", 60000));
    ASSERT_TRUE(mutex.TryLock());
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    mutex.Unlock();
    mutex.Unlock();
}

}  // namespace
