/*
 * Tests the messages that carry meter readings from the processing thread to listeners on the main
 * thread. Each message has a processing half that fetches data and a main half that emits it and,
 * while a listener is connected, sends the message round again. Rig plays the host: one Cycle runs
 * the processing halves, optionally a block of audio, and then the main halves. Level messages
 * emit only when there is a new reading, while the others emit on every cycle.
 */
#include "zelaudiofilters/framework/MeterMessages.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters {
namespace {

using zelaudiofilterhost::RecordingHost;

// A pass-through filter that feeds a level meter and a spectrum analyser from its output, as the
// effects that show meters do.
class MeteredFilter : public AudioFilter {
public:
    MeteredFilter()
        : AudioFilter(L"metered", L"Metered", true),
          levels(512, 48000.0f, 2, 1),
          spectrum(new dsp::spectrummeter::SpectrumMeterDSP(48000.0f, 2))
    {
        AddInputBus(AudioBusDescription::CreateStereo(L"in", 0));
        AddOutputBus(AudioBusDescription::CreateStereo(L"out", 0));
        spectrum->SetFFTSize(dsp::spectrummeter::kFFTSize512);
    }
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override
    {
        // The base class has to fill the output first, since both meters read from it.
        AudioFilter::Process(in, out, frames, inFlags, outFlags);
        levels.Process(static_cast<unsigned>(frames), out);
        spectrum->Process(out, frames, inFlags);
        // Falls by 1 per block, so the value a getter returns tells how many blocks had run by
        // then.
        gainReduction -= 1.0f;
    }
    LevelMeterDSP levels;
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> spectrum;
    float gainReduction = 0.0f;
};

struct Rig {
    RecordingHost host;
    std::shared_ptr<MeteredFilter> filter = std::make_shared<MeteredFilter>();
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
    Rig()
    {
        host.Attach(filter);
        RecordingHost::Prepare(*filter, 48000.0f, 512, zelmediatypes::CreateStereoChannelLayout());
        // Both channels hold the same 1 kHz sine at half scale, and each cycle replays this one
        // block.
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
    }
    // One host cycle: the processing halves and a block (when asked), then the main halves.
    void Cycle(bool process)
    {
        if (process) {
            float* planes[2] = {left.data(), right.data()};
            std::vector<float> o0(512), o1(512);
            float* outs[2] = {o0.data(), o1.data()};
            SilenceFlags outFlags;
            // ProcessBlock runs the waiting processing halves before the audio, so a message sees
            // the state left by the previous block.
            host.ProcessBlock(*filter, planes, outs, 512, SilenceFlags(), outFlags);
        } else {
            host.RunProcessThreadMessages();
        }
        host.RunMainThreadMessages();
    }
    // A message on its way sits in one of the two queues, so 1 means it is still cycling and 0
    // means it has ended.
    std::size_t Pending() const { return host.GetPendingProcessMessageCount() + host.GetPendingMainMessageCount(); }
};

TEST(MeterMessages, WithoutListenerTheMessageRunsOnceAndEnds)
{
    Rig rig;
    int gets = 0;
    auto message = std::make_shared<GainReductionMeterMessage>([&gets] { return static_cast<float>(++gets); });
    rig.filter->Post(message);
    rig.Cycle(false);
    // The getter is called even though nobody listens; the message just does not come back for a
    // second round.
    EXPECT_EQ(gets, 1);
    EXPECT_EQ(rig.Pending(), 0u);
}

TEST(MeterMessages, LevelMeterDSPMessageEmitsOnlyNewReadingsWhileConnected)
{
    Rig rig;
    // The message gets a plain pointer into the filter, so the filter has to outlive it.
    auto message = std::make_shared<LevelMeterDSPMessage>(&rig.filter->levels, 0);
    std::vector<float> rms;
    boost::signals2::connection connection = message->ConnectMeterDataChanged(
        [&rms](const zel::Vector<LevelMeterData>& levels) {
            ASSERT_EQ(levels.size(), 2u);
            rms.push_back(levels[1].rms);
        });
    // A new meter counts its initial readings as news. Left unread, they would be emitted in the
    // first cycle and break the check that it is empty.
    rig.filter->levels.GetLevels(0, *std::make_unique<zel::Vector<LevelMeterData>>(2));  // consume start-up news
    rig.filter->Post(message);
    rig.Cycle(true);   // the processing half runs before the block: nothing new yet
    EXPECT_TRUE(rms.empty());
    rig.Cycle(true);   // reads the first block's levels
    ASSERT_EQ(rms.size(), 1u);
    EXPECT_GT(rms[0], 0.0f);
    rig.Cycle(false);  // reads the second block
    rig.Cycle(false);  // nothing new: no emission, still cycling
    EXPECT_EQ(rms.size(), 2u);
    EXPECT_EQ(rig.Pending(), 1u);
    // The message runs before this block and finds nothing; the cycle after it delivers the third
    // reading.
    rig.Cycle(true);
    rig.Cycle(false);
    EXPECT_EQ(rms.size(), 3u);
    connection.disconnect();
    // A disconnected message needs one more cycle, in which its main half finds no listener and
    // lets it end.
    rig.Cycle(false);
    EXPECT_EQ(rig.Pending(), 0u);
    EXPECT_EQ(rms.size(), 3u);

    // A stream the meter lacks never emits, but keeps cycling while connected.
    auto other = std::make_shared<LevelMeterDSPMessage>(&rig.filter->levels, 4);
    int emitted = 0;
    boost::signals2::scoped_connection scoped = other->ConnectMeterDataChanged([&](const zel::Vector<LevelMeterData>&) { ++emitted; });
    rig.filter->Post(other);
    for (int i = 0; i < 3; ++i) rig.Cycle(true);
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(rig.Pending(), 1u);
}

TEST(MeterMessages, GetterMessagesEmitEveryCycle)
{
    Rig rig;
    MeteredFilter& filter = *rig.filter;
    auto gain = std::make_shared<GainReductionMeterMessage>([&filter] { return filter.gainReduction; });
    std::vector<float> values;
    auto c1 = gain->ConnectMeterDataChanged([&values](float v) { values.push_back(v); });
    // The message owns the vector and sizes it to 3 from the second argument; the getter only
    // fills what it is given.
    auto levels = std::make_shared<LevelMeterMessage>(
        [](zel::Vector<float>& out) {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(i) + 0.5f;
        },
        3);
    std::vector<zel::Vector<float>> seen;
    auto c2 = levels->ConnectMeterDataChanged([&seen](const zel::Vector<float>& v) { seen.push_back(v); });
    rig.filter->Post(gain);
    rig.filter->Post(levels);
    rig.Cycle(true);
    rig.Cycle(false);
    rig.Cycle(true);
    // The first getter call comes before any block and sees 0. The second follows one block, and
    // the third sees the same -1 because the middle cycle had no audio.
    EXPECT_EQ(values, (std::vector<float>{0.0f, -1.0f, -1.0f}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], (zel::Vector<float>{0.5f, 1.5f, 2.5f}));
    c1.disconnect();
    c2.disconnect();
    rig.Cycle(false);
    EXPECT_EQ(rig.Pending(), 0u);

    // An empty getter is accepted at construction; the exception comes only when the processing
    // half calls it.
    GainReductionMeterMessage empty{GainReductionMeterMessage::Getter()};
    EXPECT_THROW(empty.ExecuteOnProcessThread(), boost::bad_function_call);
}

TEST(MeterMessages, SpectrumMessageEmitsEveryCycleAndHoldsItsMeter)
{
    Rig rig;
    // The count is compared with a baseline, so the test does not depend on how many references
    // existed before.
    const int references = rig.filter->spectrum->GetRefCount();
    auto message = std::make_shared<SpectrumMeterMessage>(rig.filter->spectrum);
    EXPECT_EQ(rig.filter->spectrum->GetRefCount(), references + 1);
    struct Emission {
        unsigned size, count;
        bool ok;
        float peakBand;
    };
    std::vector<Emission> emissions;
    auto connection = message->ConnectMeterDataChanged(
        [&emissions](unsigned size, const zel::Vector<float>& bands, unsigned count, dsp::spectrummeter::SpectrumType, bool ok) {
            EXPECT_EQ(bands.size(), size / 2 + 1);
            // The band index is 512 * 1000 / 48000, cut to 10. Bins are 93.75 Hz apart, so this
            // one is centred at 937.5 Hz, just below the tone. Bands are read only when ok is
            // true.
            emissions.push_back({size, count, ok, ok ? bands[size * 1000 / 48000] : 0.0f});
        });
    rig.filter->Post(message);
    rig.Cycle(true);  // no frame analysed yet: ok false
    rig.Cycle(true);
    rig.Cycle(true);
    // The second emission is not checked, which leaves open whether a single block is enough for
    // an analysis.
    ASSERT_EQ(emissions.size(), 3u);
    EXPECT_FALSE(emissions[0].ok);
    EXPECT_EQ(emissions[0].size, 512u);
    EXPECT_TRUE(emissions[2].ok);
    EXPECT_EQ(emissions[2].count, 257u);
    EXPECT_GT(emissions[2].peakBand, -20.0f);  // the 1 kHz tone in dB, near its bin
    connection.disconnect();
    rig.Cycle(false);
    EXPECT_EQ(rig.Pending(), 0u);
}

}  // namespace
}  // namespace zelaudiofilters
