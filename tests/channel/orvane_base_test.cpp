/*
 * Tests the shared filter base class: how it accepts or refuses channel layouts, applies factory
 * presets and traces refusals, and how filters built on it are registered. Hooks derives from the
 * base and records the virtual calls it receives, so the tests can tell a request that changed
 * something from one that was dropped. Layout and bus requests are expected to lead to the same
 * announcements, once per real change. Trace sink, trace levels and the filter registry are
 * process-wide, so what a test changes there it also has to undo.
 */
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/AudioBandpass.h"
#include "zelaudiofilters/channel/AudioHighpass.h"
#include "zelcore/debug.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;

// A probe that stores nothing but the calls made to it. GetParameterCount returns 2, which is the
// number of values a preset must have to be applied, and SetParameter records the pair without
// passing it to the base class.
struct Hooks : OrvaneAudioFilterBase {
    Hooks(const OrvaneAudioFilterPresets& presets) : OrvaneAudioFilterBase(L"hooks", L"Hooks", 32, presets) {}
    void OnNumberOfChannelsChanged(std::size_t n) override { calls.push_back(static_cast<int>(n)); }
    void OnChannelLayoutChanged(const ChannelLayout& l) override { layouts.push_back(l); }
    int GetParameterCount() override { return 2; }
    void SetParameter(int i, float v) override { set.push_back({i, v}); }
    // Channel counts in the order they were announced; an empty list means every request so far
    // was refused or changed nothing.
    std::vector<int> calls;
    std::vector<ChannelLayout> layouts;
    std::vector<std::pair<int, float>> set;
};

LayoutList One(const ChannelLayout& l)
{
    LayoutList list;
    list.push_back(l);
    return list;
}

TEST(OrvaneBaseTest, LayoutNegotiation)
{
    Hooks f({});
    // The filter starts with one stereo bus, which is why the stereo request further down counts
    // as already in place.
    ASSERT_EQ(f.GetInputBuses().size(), 1u);
    EXPECT_EQ(f.GetInputBuses()[0].GetName(), L"Stereo In");

    // Refusals: two input layouts, unequal counts, the configuration already in place.
    f.RequestIOConfiguration({LayoutFor(2), LayoutFor(2)}, One(LayoutFor(2)));
    f.RequestIOConfiguration(One(LayoutFor(2)), One(LayoutFor(1)));
    f.RequestIOConfiguration(One(LayoutFor(2)), One(LayoutFor(2)));
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.GetInputBuses()[0].GetChannelCount(), 2);

    struct Case {
        ChannelLayout layout;
        const wchar_t* in;
        const wchar_t* out;
        int channels;
    };
    // Six descriptions with labels chosen here, so the test can check that the requested layout
    // itself is kept.
    ChannelLayout labels51{AudioChannelDescription(zelmediatypes::kAudioChannelLabel_Center), AudioChannelDescription(101),
                           AudioChannelDescription(102), AudioChannelDescription(103), AudioChannelDescription(104),
                           AudioChannelDescription(105)};
    // The order matters: the count goes from 2 to 1, 6, 8 and 0, so each request is a real change
    // and must produce one announcement. Forty channels end as mono, while an empty layout is
    // accepted with a count of zero.
    const Case cases[] = {
        {LayoutFor(40), L"Mono In", L"Mono Out", 1},
        {labels51, L"Surround 5.1 In", L"Surround 5.1 Out", 6},
        {LayoutFor(8), L"Multichannel In", L"Multichannel Out", 8},
        {ChannelLayout{}, L"Multichannel In", L"Multichannel Out", 0},
    };
    for (const auto& c : cases) {
        f.calls.clear();
        f.RequestIOConfiguration(One(c.layout), One(c.layout));
        ASSERT_EQ(f.calls, std::vector<int>{c.channels});
        EXPECT_EQ(f.GetInputBuses()[0].GetName(), c.in);
        EXPECT_EQ(f.GetOutputBuses()[0].GetName(), c.out);
        EXPECT_EQ(f.GetOutputBuses()[0].GetChannelCount(), c.channels);
        if (c.channels == 6) {
            // The whole layout is compared, since one rebuilt from the count alone could have six
            // channels but other labels.
            EXPECT_EQ(f.GetOutputBuses()[0].GetLayout(), labels51);  // labels kept
        }
    }
    // A bus request of one bus each side takes the same road and announces the change once.
    zelaudiofilterhost::RecordingHost host;
    // Unlike f, this filter is attached to a host, which counts the bus configuration notices it
    // gets.
    auto g = std::make_shared<Hooks>(OrvaneAudioFilterPresets{});
    host.Attach(g);
    const BusList six{AudioBusDescription(L"a", LayoutFor(6), 0)};
    g->RequestBusConfiguration(six, six);
    // The repeated request matches the current configuration, so neither the hook nor the host may
    // hear of it again.
    g->RequestBusConfiguration(six, six);
    EXPECT_EQ(g->calls, std::vector<int>{6});
    EXPECT_EQ(host.busConfigurationChanged.load(), 1);
    // Two input buses against one output bus are refused, which leaves the recorded calls as they
    // were.
    g->RequestBusConfiguration({six[0], six[0]}, six);
    EXPECT_EQ(g->calls, std::vector<int>{6});
}

TEST(OrvaneBaseTest, RefusalIsTracedWhenEnabled)
{
    std::vector<zel::WString> traces;
    // The sink receives other categories too, so it filters by name. It captures a local vector by
    // reference and must be removed before that vector goes out of scope.
    zel::debug::SetTraceSink([&](int, const std::string& category, const zel::WString& text) {
        if (category == "OrvaneAudioFilterBase::RequestIOConfiguration") traces.push_back(text);
    });
    zel::debug::SetTraceLevel("OrvaneAudioFilterBase::RequestIOConfiguration", 5);
    Hooks f({});
    f.RequestIOConfiguration({LayoutFor(2), LayoutFor(2)}, One(LayoutFor(2)));
    // At level 0 the same refusal stays silent, so two refused requests leave a single trace.
    zel::debug::SetTraceLevel("OrvaneAudioFilterBase::RequestIOConfiguration", 0);
    f.RequestIOConfiguration({LayoutFor(2), LayoutFor(2)}, One(LayoutFor(2)));
    zel::debug::SetTraceSink({});
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], L"More than one input/output buses requested\r\n");
}

TEST(OrvaneBaseTest, FactoryPresets)
{
    Hooks none({});
    EXPECT_EQ(none.GetNumFactoryPresets(), 0);
    // The fallback name is returned even when there are no presets at all.
    EXPECT_EQ(none.GetFactoryPresetName(-1), L"(Default)");
    Hooks f({{{0.25f, 0.5f}, kOrvaneDefaultPresetKey}});
    EXPECT_EQ(f.GetNumFactoryPresets(), 1);
    for (int i : {0, 1, -1}) EXPECT_EQ(f.GetFactoryPresetName(i), L"(Default)");
    // Both indices lie outside the single preset, so no parameter may be written, although the
    // name lookup above still answers for them.
    f.SetFactoryPreset(1);
    f.SetFactoryPreset(-1);
    EXPECT_TRUE(f.set.empty());
    f.SetFactoryPreset(0);
    // A preset is applied through SetParameter, one call per value in index order, so derived
    // classes see each write.
    EXPECT_EQ(f.set, (std::vector<std::pair<int, float>>{{0, 0.25f}, {1, 0.5f}}));
    // One value for two parameters: the preset is dropped as a whole and not applied in part.
    Hooks wrongLength({{{0.25f}, kOrvaneDefaultPresetKey}});
    wrongLength.SetFactoryPreset(0);
    EXPECT_TRUE(wrongLength.set.empty());
    EXPECT_FALSE(f.CanUseChannelMap());
    // The value 3 is a marker: a refused query must leave the caller's variable untouched.
    float v = 3.0f;
    EXPECT_FALSE(f.GetKeyFrameParameter(0, v));
    EXPECT_EQ(v, 3.0f);
}

TEST(OrvaneBaseTest, RegistrationRowsAndLegacyIDs)
{
    auto& factory = zelaudiofilterhost::AudioFilterFactory::GetInstance();
    auto d = factory.GetDescriptor(kAudioBandPassID);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetTitle(), L"Bandpass");
    EXPECT_EQ(d->GetCategory(), 45);
    EXPECT_EQ(d->GetInitializationType(), 1);
    EXPECT_TRUE(d->GetSecondFlag());
    EXPECT_TRUE(d->SupportsMono() && d->SupportsStereo() && d->Supports51() && d->SupportsMulti());
    EXPECT_EQ(d->GetGuid().AsString(), L"{B2E3DCBC-6751-47C4-95B6-AD26F872A914}");
    auto& manager = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance();
    // Older IDs named a channel layout; all four now resolve to the one filter that handles every
    // layout.
    for (const wchar_t* legacy : {L"Internal Highpass Mono", L"Internal Highpass Stereo", L"Internal Highpass 5.1",
                                  L"Internal Highpass 16 Channel"})
        EXPECT_EQ(manager.ResolveID(legacy), kAudioHighPassID.ToString()) << legacy;
    auto a = factory.CreateAudioFilter(L"Internal Highpass 5.1");
    auto b = factory.CreateAudioFilter(kAudioHighPassID);
    ASSERT_TRUE(a && b);
    // Creation by either ID yields a separate instance, and the one made from a legacy ID reports
    // the current ID.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetID(), L"Internal Highpass");
}

}  // namespace
}  // namespace zelaudiofilters
