// What the channel effects pass on to the host, and what they read while the host reconfigures
// them from another thread.
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/Amplify.h"
#include "zelaudiofilters/channel/AudioBandpass.h"
#include "zelaudiofilters/channel/AudioBass.h"
#include "zelaudiofilters/channel/AudioHighpass.h"
#include "zelaudiofilters/channel/AudioMute.h"
#include "zelaudiofilters/channel/ChannelMixer.h"
#include "zelaudiofilters/channel/DryWetMixer.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;
using zelaudiofilterhost::AudioBusDescription;

bool Finite(const Planes& planes)
{
    for (const auto& p : planes)
        for (float v : p)
            if (!std::isfinite(v)) return false;
    return true;
}

// The forwarding effects hand every call to the host, a value that is not finite included, while
// keeping that value away from their processing.
TEST(ChannelHostCalls, NonFiniteValuesAreForwardedAndLeaveTheOutputFinite)
{
    struct Case {
        zel::WString id;
        int index;
    };
    const Case cases[] = {
        {kAmplifyID, Amplify::kFirstGainIndex}, {zel::WString(kAudioMuteID), 0}, {kChannelMixerID, 1},
        {zel::WString(kAudioBandPassID), 0},    {zel::WString(kAudioBandPassID), 1},
        {zel::WString(kAudioHighPassID), 0},    {zel::WString(kAudioBassID), 0},
    };
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const auto& c : cases) {
        for (float value : bad) {
            Prepared p(c.id, 48000.0f, 2, 512);
            ASSERT_TRUE(p.filter);
            p->Resume();
            const float before = p->GetParameter(c.index);
            p->SetParameter(c.index, value);
            ASSERT_FALSE(p.host.setParameter.empty()) << c.index;
            const auto last = p.host.setParameter.back();
            EXPECT_EQ(last.index, c.index);
            EXPECT_TRUE(std::isnan(value) ? std::isnan(last.value) : last.value == value);
            EXPECT_EQ(p->GetParameter(c.index), before);
            EXPECT_TRUE(Finite(RunFilter(*p, Planes{Noise(512), Noise(512, 2)}, 2))) << c.index;
        }
    }
}

TEST(ChannelHostCalls, DryWetMixerForwardsANonFiniteMixAndKeepsThePreviousOne)
{
    zelaudiofilterhost::RecordingHost host;
    auto m = host.CreateFilter(kDryWetMixerID);
    const auto layout = zelmediatypes::CreateStereoChannelLayout();
    m->SetSampleRate(48000.0f);
    m->SetBlockSize(256);
    m->RequestBusConfiguration({AudioBusDescription(L"dry", layout, 0), AudioBusDescription(L"wet", layout, 0)},
                               {AudioBusDescription(L"out", layout, 0)});
    m->SetParameter(0, 0.5f);
    m->Resume();
    m->SetParameter(0, std::numeric_limits<float>::quiet_NaN());
    ASSERT_FALSE(host.setParameter.empty());
    EXPECT_TRUE(std::isnan(host.setParameter.back().value));
    EXPECT_EQ(m->GetParameter(0), 0.5f);
    const Planes in{Noise(256), Noise(256, 2), Noise(256, 3), Noise(256, 4)};
    EXPECT_TRUE(Finite(RunFilter(*m, in, 2)));
}

// A bus request on the main thread while the processing thread runs (the dry/wet mixer applies
// it at the next Resume; Amplify keeps its channel count atomically): Process reads only counts
// taken at Resume or kept atomically, never the bus lists the request rebuilds (the
// ThreadSanitizer build reports a race otherwise).
TEST(ChannelHostCallsThreading, BusRequestsWhileProcessing)
{
    const auto stereo = zelmediatypes::CreateStereoChannelLayout();
    const auto mono = zelmediatypes::CreateMonoChannelLayout();
    struct Case {
        zel::WString id;
        bool twoInputs;
    };
    for (const Case& c : {Case{kDryWetMixerID, true}, Case{kAmplifyID, false}}) {
        zelaudiofilterhost::RecordingHost host;
        auto f = host.CreateFilter(c.id);
        ASSERT_TRUE(f);
        f->SetSampleRate(48000.0f);
        f->SetBlockSize(128);
        const auto request = [&](const zelmediatypes::AudioChannelLayout& layout) {
            if (c.twoInputs)
                f->RequestBusConfiguration({AudioBusDescription(L"dry", layout, 0), AudioBusDescription(L"wet", layout, 0)},
                                           {AudioBusDescription(L"out", layout, 0)});
            else
                f->RequestBusConfiguration({AudioBusDescription(L"in", layout, 0)}, {AudioBusDescription(L"out", layout, 0)});
        };
        request(stereo);
        f->SetParameter(0, 0.5f);
        f->Resume();

        // Planes for the largest configuration requested: four inputs, two outputs.
        Planes in(4, Noise(128)), out(2, std::vector<float>(128, 0.0f));
        std::vector<float*> ip, op;
        for (auto& p : in) ip.push_back(p.data());
        for (auto& p : out) op.push_back(p.data());
        std::atomic<bool> done{false};
        std::atomic<int> blocks{0};
        std::thread processing([&] {
            zelaudiofilterhost::SilenceFlags flags;
            while (!done.load()) {
                f->Process(ip.data(), op.data(), 128, {}, flags);
                blocks.fetch_add(1);
            }
        });
        // Requests go on until the processing thread has run a good number of blocks beside them.
        for (int k = 0; blocks.load() < 200 || k < 200; ++k) request(k % 2 ? mono : stereo);
        done = true;
        processing.join();
        EXPECT_TRUE(Finite(out));
    }
}

}  // namespace
}  // namespace zelaudiofilters
