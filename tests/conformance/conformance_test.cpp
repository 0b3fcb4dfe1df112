// The contract every registered effect meets, checked over each one with no per-effect code:
// creation, bus negotiation, bounded and finite processing without allocation over the matrix
// of rates, layouts and block sizes, parameter handling, presets, settings round trips,
// determinism, in-place processing, block-size independence and garbage settings.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

#include "ConformanceHarness.h"
#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilterhost/OfflineAudioFilter.h"
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"
#include "zelaudiofilters/framework/Library.h"

namespace zeltest::conformance {
namespace {

// The library is started once for the whole program, as a host does.
class LibraryEnvironment : public ::testing::Environment {
public:
    // Google Test expands the parameterised suites while it initialises and runs environments
    // later, inside RUN_ALL_TESTS. The list of cases therefore already exists when the library
    // starts, and the test bodies run after it.
    void SetUp() override { zelaudiofilters::Initialize(); }
    void TearDown() override { zelaudiofilters::Terminate(); }
};
// Google Test takes ownership of the environment and deletes it, so nothing here frees it. The
// pointer exists only so that the registration runs during static initialisation, before main; it
// is not read again, hence the attribute.
[[maybe_unused]] ::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// Builds the context text that failure messages carry. The rate is cut to whole hertz: 44100.0f, 2
// and "reconfigured" give "reconfigured at 44100 Hz, 2 channels".
std::string Describe(float rate, int channels, const char* what)
{
    return std::string(what) + " at " + std::to_string(static_cast<int>(rate)) + " Hz, " + std::to_string(channels) +
           " channels";
}

// Each problem of a run is reported against its check, unless the effect is excepted.
void ExpectClean(const zel::WString& id, const RunReport& r, const std::string& context)
{
    // ADD_FAILURE does not end the test, so one run can report several broken rules at once. The
    // exception table is asked only after a check has failed, which means an excepted effect that
    // passes leaves no trace here.
    const auto check = [&](Check kind, bool ok, const std::string& detail) {
        if (ok) return;
        if (Excepted(id, kind)) return;
        ADD_FAILURE() << CheckName(kind) << ": " << detail << " [" << context << "]";
    };
    // The text fields of the report use the empty string for "no problem"; the counters use zero.
    // Detail strings are built even when the check passes, because they are ordinary arguments of
    // the lambda.
    check(Check::kWritesInBounds, r.guardDamage.empty(), "written outside the buffers given: " + r.guardDamage);
    check(Check::kOutputWritten, r.unwritten == 0,
          std::to_string(r.unwritten) + " output samples left unwritten, first " + r.firstUnwritten);
    check(Check::kFiniteOutput, r.nonFinite == 0,
          std::to_string(r.nonFinite) + " non-finite output samples, first " + r.firstNonFinite);
    check(Check::kNoSubnormals, r.subnormal == 0,
          std::to_string(r.subnormal) + " subnormal output samples, first " + r.firstSubnormal);
    check(Check::kNoAllocation, r.allocations == 0, std::to_string(r.allocations) + " heap allocations in Process");
    check(Check::kFloatModesRestored, r.floatModes.empty(), r.floatModes);
    check(Check::kInputUntouched, r.inputChanged.empty(), r.inputChanged);
}

// A block pattern with every fixed size, the prepared size and random sizes, in random order.
std::vector<int> MixedPattern(int prepared, Random& random)
{
    // The result holds the fixed sizes, the prepared size once more and four drawn sizes. Adding 1
    // to the draw keeps zero out of the drawn part, so those run from 1 to 1500.
    std::vector<int> pattern = FixedBlockSizes();
    pattern.push_back(prepared);
    for (int k = 0; k < 4; ++k) pattern.push_back(1 + random.Below(1500));
    // A Fisher-Yates shuffle from the back: position i is swapped with one drawn from 0 to i. At
    // least five entries are present, so size() - 1 cannot wrap, and stopping at i > 0 keeps the
    // unsigned index from wrapping as well. All draws come from the caller's generator, so the
    // order follows from its seed.
    for (std::size_t i = pattern.size() - 1; i > 0; --i)
        std::swap(pattern[i], pattern[static_cast<std::size_t>(random.Below(static_cast<int>(i) + 1))]);
    return pattern;
}

// Gives the number of input frames that one pass through the pattern consumes. A block size below
// zero counts as zero: {64, 129, 7} gives 200, and {-5, 7} gives 7.
std::size_t Total(const std::vector<int>& pattern)
{
    std::size_t n = 0;
    for (int b : pattern) n += static_cast<std::size_t>(std::max(0, b));
    return n;
}

// Settings drawn for the effect from a prepared probe instance.
std::vector<float> DrawSettings(const zel::WString& id, std::uint64_t salt)
{
    // The values are drawn from a throwaway instance, so that a test can apply one and the same
    // set to several effects it wants to compare. The probe is prepared first because
    // RandomSettings works on the live effect, and its parameter infos are only required to exist
    // after preparation.
    Instance probe(id);
    probe.Prepare(48000.0f, 512, PreferredChannelCount(id));
    Random random(Seed(id, salt));
    return RandomSettings(*probe, random);
}

class Conformance : public ::testing::TestWithParam<EffectCase> {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps Google Test from running the test body, so the individual
        // tests need no such guard of their own.
        if (IsProcessCheckOfOfflineEffect(Id())) GTEST_SKIP() << "offline effect: its output comes from its run";
    }
    const zel::WString& Id() const { return GetParam().id; }
};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);

TEST(ConformanceRegistry, EveryEffectHasItsOwnIDAndGuid)
{
    const auto descriptors = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors();
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        EXPECT_FALSE(descriptors[i]->GetUniqueID().empty());
        // Comparing only with earlier entries visits each pair once and keeps a descriptor from
        // being compared with itself; four descriptors take six comparisons.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(descriptors[i]->GetUniqueID(), descriptors[j]->GetUniqueID()) << Narrow(descriptors[i]->GetUniqueID());
            EXPECT_FALSE(descriptors[i]->GetGuid() == descriptors[j]->GetGuid()) << Narrow(descriptors[i]->GetUniqueID());
        }
    }
}

TEST_P(Conformance, CreatedByIDAndEveryLegacyID)
{
    auto& factory = zelaudiofilterhost::AudioFilterFactory::GetInstance();
    // Both effects are held at the same time. If the first were released before the second was
    // made, a new object could land at the same address and the pointer comparison below would
    // mean nothing.
    const auto first = factory.CreateAudioFilter(Id());
    const auto second = factory.CreateAudioFilter(Id());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "the factory must make a new effect on every call";
    EXPECT_EQ(first->GetID(), Id());
    const auto descriptor = first->CreateFilterDescriptor();
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->GetUniqueID(), Id());

    for (const auto& legacy : zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().GetLegacyIDs(Id())) {
        SCOPED_TRACE(Narrow(legacy));
        // The host is declared before the filter it creates, so the filter is destroyed first and
        // its host outlives it.
        SuiteHost host;
        const auto filter = host.CreateFilter(legacy);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->GetID(), Id());
        // The first effect is still alive here, so a different pointer shows that the old ID made
        // a new object instead of handing out an existing one.
        EXPECT_NE(filter, first);
    }
}

TEST_P(Conformance, NegotiatesEverySupportedLayout)
{
    // An exception row narrows this test instead of only switching it off. A limit of zero or less
    // skips it; a positive limit caps the expected count, so with a limit of 2 a request for 6
    // channels must end at 2, while a request for 1 still expects 1.
    const ExceptionRow* limit = FindException(Id(), Check::kLayoutNegotiation);
    if (limit && limit->channelLimit <= 0) GTEST_SKIP() << limit->reason;
    for (int channels : SupportedChannelCounts(Id())) {
        const int expected = limit ? std::min(channels, limit->channelLimit) : channels;
        SCOPED_TRACE(std::to_string(channels) + " channels requested, " + std::to_string(expected) + " expected");
        const ChannelLayout layout = LayoutFor(channels);
        // A layout request, as a host makes it before it builds the buses.
        {
            // This instance lives in its own scope and is not prepared: the request has to work on
            // an effect that has not yet been given a rate or a block size. A second instance
            // below takes the other route, through Prepare.
            Instance e(Id());
            ASSERT_TRUE(e);
            zelaudiofilterhost::LayoutList ins{layout}, outs{layout};
            e->RequestIOConfiguration(ins, outs);
            EXPECT_EQ(e->GetNumberOfInputChannels(), expected) << "layout request";
            EXPECT_EQ(e->GetNumberOfOutputChannels(), expected) << "layout request";
        }
        // The buses, as Prepare installs them; asking again for the same changes nothing.
        Instance e(Id());
        e.Prepare(48000.0f, 512, channels);
        EXPECT_EQ(e->GetNumberOfInputChannels(), expected);
        EXPECT_EQ(e->GetNumberOfOutputChannels(), expected);
        EXPECT_FALSE(e->IsSuspended());
        // The count is taken after the first Prepare, which may well announce changes, so that
        // only those caused by the identical second one are compared.
        const int changes = e.host.busChanges.load();
        e.Prepare(48000.0f, 512, channels);
        EXPECT_EQ(e.host.busChanges.load(), changes) << "the same request again announced a bus change";
    }
}

TEST_P(Conformance, UnequalInputAndOutputChannelCountsStayInBounds)
{
    std::vector<std::pair<int, int>> requests = {{1, 2}, {2, 1}, {2, 6}, {6, 2}};
    const auto supported = SupportedChannelCounts(Id());
    // The wide mismatches are added only for effects that list 32 channels among their layouts;
    // the four small ones are tried on all effects.
    if (std::find(supported.begin(), supported.end(), 32) != supported.end()) {
        requests.emplace_back(8, 32);
        requests.emplace_back(32, 8);
    }
    for (const auto& [ins, outs] : requests) {
        const std::string context = std::to_string(ins) + " in, " + std::to_string(outs) + " out";
        Instance e(Id());
        // These steps are spelled out because Prepare takes a single channel count, while this
        // test needs the two sides to differ. Rate, block size and buses are set between Suspend
        // and Resume, so processing starts with the whole configuration in place.
        e->Suspend();
        e->SetSampleRate(48000.0f);
        e->SetBlockSize(512);
        BusList inputs, outputs;
        inputs.emplace_back(L"Main In", LayoutFor(ins), zelmediatypes::AudioBusDescription::kMain);
        outputs.emplace_back(L"Main Out", LayoutFor(outs), zelmediatypes::AudioBusDescription::kMain);
        e->RequestBusConfiguration(inputs, outputs);
        e->Resume();
        Random random(Seed(Id(), 7));
        // The input follows the channel count the effect settled on, which need not be the one
        // requested. Its 1100 frames are the sum of the three blocks below, 512 + 7 + 581, and the
        // last of these is larger than the block size set above.
        const auto input = Noise(e.InputChannels(), 1100, random.Next());
        // Whatever configuration resulted, the planes it names are all the effect may touch.
        const auto report = e.Run(input, {512, 7, 581});
        // Checked directly as well as through ExpectClean, so an exception row for out-of-bounds
        // writes does not excuse them here. The remaining checks run only when no guard was
        // damaged, which also avoids reporting the same damage twice.
        EXPECT_TRUE(report.guardDamage.empty()) << report.guardDamage << " [" << context << "]";
        if (report.guardDamage.empty()) ExpectClean(Id(), report, context);
    }
}

TEST_P(Conformance, ProcessesNoiseOverRatesLayoutsAndBlockSizes)
{
    const auto& matrix = GetMatrix();
    const auto settings = DrawSettings(Id(), 11);
    // The running index picks the prepared size with % 3 and the settings with % 2, so the six
    // combinations come round in turn: 1024 default, 64 random, 4096 default, 1024 random, 64
    // default, 4096 random. The cycle runs on across rates and layouts instead of starting again
    // for each.
    const int prepared[] = {1024, 64, 4096};
    int index = 0;
    const auto layouts = SupportedChannelCounts(Id());
    // Inserting at the front reverses the ascending layout list: {1, 2, 6, 8} leaves {8, 6}.
    std::vector<int> wide;
    for (int channels : layouts)
        if (channels > 2) wide.insert(wide.begin(), channels);  // widest first
    for (std::size_t r = 0; r < matrix.rates.size(); ++r) {
        const float rate = matrix.rates[r];
        // With wide {8, 6}, the first rate takes 8 channels, the second 6 and the third 8 again;
        // mono and stereo run at all rates. The test for more than two channels stands before the
        // modulo, so the modulo is reached only when wide has at least one entry.
        for (int channels : layouts) {
            // The reduced matrix takes one wide layout per rate, the widest first.
            if (matrix.reduced && channels > 2 && channels != wide[r % wide.size()]) continue;
            const int block = prepared[index % 3];
            const bool useSettings = index % 2 == 1;
            // Advanced only for combinations that run, after both choices above were made from the
            // old value. The seed further down uses the new value, which gives each combination
            // its own blocks and noise.
            ++index;
            const std::string context = Describe(rate, channels, useSettings ? "random settings" : "default settings") +
                                        ", prepared for " + std::to_string(block);
            Instance e(Id());
            if (useSettings)
                e.Prepare(rate, block, channels, settings);
            else
                e.Prepare(rate, block, channels);
            // Infos must exist for all parameters once the effect is prepared. The strings are
            // fetched only to run the formatting code on the current values; their text is not
            // judged.
            for (int i = 0, n = e->GetParameterCount(); i < n; ++i) {
                EXPECT_NE(e->GetParameterInfo(i), nullptr) << "parameter " << i << " [" << context << "]";
                (void)e->GetParameterString(i);
            }
            Random random(Seed(Id(), static_cast<std::uint64_t>(index)));
            auto pattern = MixedPattern(block, random);
            // One block far beyond the prepared size, at one rate.
            if (rate == matrix.rates.front()) pattern.push_back(16384);
            // The pattern is complete before its total is taken, including the oversized block, so
            // the input is exactly long enough for one pass.
            const auto input = Noise(e.InputChannels(), Total(pattern), random.Next());
            ExpectClean(Id(), e.Run(input, pattern), context);
        }
    }
}

// One instance prepared again and again, as a host does when the project's rate, block size or
// channel count changes: the effect must size its state anew each time.
TEST_P(Conformance, ReconfiguresBetweenRatesBlockSizesAndLayouts)
{
    // The layouts run from the widest down and then up again: {1, 2, 6} becomes 6, 2, 1, 1, 2, 6.
    // State therefore has to shrink and grow within one instance, and the repeat in the middle
    // changes rate and block size while the channel count stays.
    std::vector<int> layouts = SupportedChannelCounts(Id());
    std::vector<int> order(layouts.rbegin(), layouts.rend());
    order.insert(order.end(), layouts.begin(), layouts.end());
    const float rates[] = {96000.0f, 22050.0f, 192000.0f, 44100.0f};
    const int blocks[] = {4096, 64, 512, 1};
    Instance e(Id());
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Rate and block size share the index k % 4, so they change together: 96000 Hz with 4096
        // frames, then 22050 with 64, 192000 with 512 and 44100 with 1.
        const float rate = rates[k % 4];
        const int block = blocks[k % 4];
        const std::string context = Describe(rate, order[k], "reconfigured") + ", prepared for " + std::to_string(block);
        e.Prepare(rate, block, order[k]);
        // One block of the prepared size, one of more than twice that, and a short one. Prepared
        // for 64 this is {64, 129, 7}; prepared for 1 it is {1, 3, 7}, where the later blocks both
        // exceed the prepared size.
        const std::vector<int> pattern = {block, 2 * block + 1, 7};
        ExpectClean(Id(), e.Run(Noise(e.InputChannels(), Total(pattern), Seed(Id(), 83 + k)), pattern), context);
    }
}

TEST_P(Conformance, OutputDoesNotDependOnBlockSize)
{
    if (const char* reason = Excepted(Id(), Check::kBlockSizeIndependence)) GTEST_SKIP() << reason;
    struct Setup {
        float rate;
        int channels;
        bool randomSettings;
    };
    std::vector<Setup> setups = {{48000.0f, PreferredChannelCount(Id()), false}, {48000.0f, PreferredChannelCount(Id()), true}};
    // An empty layout list counts as one channel, because back() on an empty vector is undefined.
    // The last entry is taken as the widest, which relies on the list being in ascending order.
    const int widest = SupportedChannelCounts(Id()).empty() ? 1 : SupportedChannelCounts(Id()).back();
    if (!GetMatrix().reduced && widest > PreferredChannelCount(Id())) setups.push_back({96000.0f, widest, true});
    const auto settings = DrawSettings(Id(), 13);
    const int prepared = 1024;
    for (const auto& setup : setups) {
        const std::string context = Describe(setup.rate, setup.channels, setup.randomSettings ? "random settings" : "default settings");
        // Each call makes a new effect and feeds it noise from the same seed, so two runs with the
        // same setup differ in their block pattern alone. Reusing an instance would carry filter
        // or delay state from one pattern into the next.
        const auto run = [&](const std::vector<int>& pattern, std::size_t frames) {
            Instance e(Id());
            if (setup.randomSettings)
                e.Prepare(setup.rate, prepared, setup.channels, settings);
            else
                e.Prepare(setup.rate, prepared, setup.channels);
            return e.Run(Noise(e.InputChannels(), frames, Seed(Id(), 17)), pattern);
        };
        // Setups with more than eight channels use half the frames, and below they also leave out
        // the pattern of single-frame blocks, the one with the most Process calls per frame.
        const std::size_t frames = setup.channels > 8 ? 1500 : 3000;
        const auto reference = run({prepared}, frames);
        Random random(Seed(Id(), 19));
        std::vector<int> randomPattern;
        // Unlike in MixedPattern nothing is added to the draw, so zero can come up: an empty block
        // in the middle of a stream must not change the output either.
        for (int k = 0; k < 16; ++k) randomPattern.push_back(random.Below(700));
        const std::vector<std::vector<int>> patterns = {{1}, {7}, {64}, {511}, {4096}, randomPattern, {0, 1, 0, 513}};
        for (const auto& pattern : patterns) {
            if (setup.channels > 8 && pattern.size() == 1 && pattern[0] == 1) continue;
            const auto other = run(pattern, frames);
            // The reference ran in blocks of 1024. A tolerance of 1e-5 is passed because other
            // block boundaries may group the arithmetic differently; comparisons of runs that
            // share a pattern pass none.
            const std::string difference = OutputDifference(reference.output, other.output, 1e-5f);
            EXPECT_TRUE(difference.empty()) << difference << " with blocks of " << pattern[0] << (pattern.size() > 1 ? " and others" : "")
                                            << " against blocks of " << prepared << " [" << context << "]";
        }
    }
}

TEST_P(Conformance, ParameterIndicesOutsideTheRangeAreRefused)
{
    // The checks are made once on an effect that was only constructed and once on a prepared one,
    // since the parameter tables may be built during preparation.
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "fresh");
        Instance e(Id());
        if (prepared) e.Prepare(48000.0f, 512, PreferredChannelCount(Id()));
        const int count = e->GetParameterCount();
        ASSERT_GE(count, 0);
        // Before the first rate an effect may lack its infos; any answer but a crash will do.
        for (int i = 0; i < count; ++i) {
            (void)e->GetParameterString(i);
            if (prepared) {
                EXPECT_NE(e->GetParameterInfo(i), nullptr) << "parameter " << i << " has no info once prepared";
            }
        }
        // Taken before the bad calls, and compared only after all of them, so a change made by one
        // of the indices shows up at the end.
        const auto before = Parameters(*e);
        for (int i : {-1, -2, INT_MIN, count, count + 1, INT_MAX}) {
            SCOPED_TRACE("index " + std::to_string(i));
            EXPECT_EQ(e->GetParameterInfo(i), nullptr);
            (void)e->GetParameterString(i);
            (void)e->GetParameter(i);
            e->SetParameter(i, 0.75f);
            e->SetParameterAutomated(i, 0.25f);
            // A parameter index past the end may still be a valid preset index, so it is raised to
            // the number of presets. With 3 parameters and 10 presets, index 3 becomes 10, which
            // is just past the last preset. Negative indices are passed as they are.
            e->SetFactoryPreset(i < 0 ? i : std::max(i, e->GetNumFactoryPresets()));
            (void)e->GetFactoryPresetName(i < 0 ? i : std::max(i, e->GetNumFactoryPresets()));
        }
        // Runs whatever the setters have queued, so that a change arriving by message is seen by
        // the comparison instead of being missed.
        e.PumpMessages();
        EXPECT_EQ(ParameterDifference(before, Parameters(*e)), "");
    }
}

TEST_P(Conformance, ExtremeParameterValuesLeaveTheEffectWorking)
{
    const int channels = PreferredChannelCount(Id());
    Instance e(Id());
    e.Prepare(48000.0f, 512, channels);
    // Read after Prepare and before the first change; these are the values each parameter is put
    // back to.
    const auto defaults = Parameters(*e);
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, 1.0f, 0.5f, -0.1f, 1.1f, std::numeric_limits<float>::quiet_NaN(), inf, -inf};
    // 263 frames are exactly one block of 256 and one of 7.
    const auto input = Noise(e.InputChannels(), 263, Seed(Id(), 23), 0.0);
    for (int i = 0; i < static_cast<int>(defaults.size()); ++i) {
        for (float v : values) {
            const std::string context = "parameter " + std::to_string(i) + " set to " + std::to_string(v);
            e->SetParameter(i, v);
            // All strings are formatted, not just the one for the changed parameter, because a
            // text may depend on another parameter's value. The count is read again on each pass
            // in case the change altered it.
            for (int k = 0; k < e->GetParameterCount(); ++k) (void)e->GetParameterString(k);
            // The same instance goes through all values without being prepared anew, so state
            // damaged by one value, such as a NaN kept in a filter, also shows in the runs that
            // follow.
            ExpectClean(Id(), e.Run(input, {256, 7}), context);
        }
        // Putting the default back before moving on means that only one parameter at a time is
        // away from its default, so a failure can be tied to the parameter named in the context.
        e->SetParameter(i, defaults[static_cast<std::size_t>(i)]);
    }
    // Back on its defaults the effect works as before.
    ExpectClean(Id(), e.Run(Noise(e.InputChannels(), 4096, Seed(Id(), 29)), {512}), "defaults restored");
}

// Hosts call SetParameterAutomated on the processing thread, between blocks: that call is held to
// the processing path's rules, so it allocates nothing (and neither do the blocks after it).
TEST_P(Conformance, AutomationOnTheProcessingThreadAllocatesNothing)
{
    if (Excepted(Id(), Check::kNoAllocation)) GTEST_SKIP() << Excepted(Id(), Check::kNoAllocation);
    Instance e(Id());
    e.Prepare(48000.0f, 512, PreferredChannelCount(Id()));
    const int count = e->GetParameterCount();
    const auto input = Noise(e.InputChannels(), 512, Seed(Id(), 83), 0.0);
    // A first run on the main thread whose report is dropped: allocations made in the first block
    // after preparation are not held against the automation calls measured below.
    e.Run(input, {512});
    // Messages belong to the main thread. The runs below happen on another thread, so pumping is
    // switched off for them and done once after the join.
    e.pumpBetweenBlocks = false;
    // Both variables are written by the processing thread without a lock. That holds because the
    // main thread reads them only after join, which orders the accesses.
    std::size_t allocations = 0;
    std::string first;
    std::thread processing([&] {
        for (int i = 0; i < count; ++i) {
            for (float v : {0.2f, 0.8f, 0.5f}) {
                // The counter is kept per thread, so it has to be started and read on this thread;
                // the main thread's count would not include what happens here.
                BeginCountingAllocations();
                e->SetParameterAutomated(i, v);
                // The count is read before Run, whose report brings its own number, and before the
                // message text below is built, because that string itself allocates.
                std::size_t n = EndCountingAllocations();
                n += e.Run(input, {512}).allocations;
                // Only the first offending parameter is kept, while the total goes on adding up,
                // so the failure names a place to start looking.
                if (n > 0 && first.empty()) first = "parameter " + std::to_string(i) + " automated to " + std::to_string(v);
                allocations += n;
            }
        }
    });
    processing.join();
    e.PumpMessages();
    EXPECT_EQ(allocations, 0u) << "first at " << first;
}

// At its defaults (or its transparent settings, where the suite knows them) an effect's output
// is best matched by its input delayed by the latency it reports: hosts compensate exactly that
// many frames.
TEST_P(Conformance, ReportedLatencyIsTheMeasuredDelay)
{
    if (const char* reason = Excepted(Id(), Check::kLatency)) GTEST_SKIP() << reason;
    // Each mode is a name with the normalised parameter values that lead into it; an empty list
    // means the effect is measured as prepared. A known transparent setting takes the place of the
    // defaults, and the latency modes registered for this ID are added after it.
    std::vector<std::pair<std::string, std::vector<std::pair<int, float>>>> modes = {{"defaults", {}}};
    if (const auto* transparent = FindTransparentSetting(Id())) modes.front() = {"transparent setting", transparent->normalized};
    for (const auto& row : LatencyModes())
        if (Id() == row.id) modes.emplace_back(row.name, row.normalized);
    for (const auto& [name, values] : modes) {
        SCOPED_TRACE(name);
        Instance e(Id());
        e.Prepare(48000.0f, 512, PreferredChannelCount(Id()));
        for (const auto& [index, value] : values) e->SetParameter(index, value);
        // Pumped before the latency is read, so that a change of latency triggered by the values
        // just set has arrived.
        e.PumpMessages();
        const int reported = e->GetInitialDelay();
        ASSERT_GE(reported, 0);
        // The search reaches past twice the reported value, so a delay much longer than reported
        // is still found. A report of 0 searches 8192 lags, one of 5000 searches 11024. The input
        // grows along with it, so that 32768 frames remain beyond twice the largest lag: 49152
        // frames in the first case.
        const int maxLag = std::max(8192, 2 * reported + 1024);
        const std::size_t frames = static_cast<std::size_t>(2 * maxLag + 32768);
        const auto input = Noise(e.InputChannels(), frames, Seed(Id(), 89), 0.0);
        const auto run = e.Run(input, {512});
        ExpectClean(Id(), run, "latency run");
        std::string why;
        EXPECT_TRUE(LatencyMatches(CrossCorrelate(input, run.output, maxLag), reported, why)) << why;
    }
}

// Saves the settings of a, loads them into a fresh b, and expects equal parameters, equal
// saved settings and bit-identical output.
void ExpectRoundTrip(const zel::WString& id, Instance& a, const std::string& context)
{
    // Leaves before any check, so for an effect excepted here the output of a is not examined
    // either.
    if (Excepted(id, Check::kSettingsRoundTrip)) return;
    // The new effect gets the channel count that a really has, which may be lower than the one
    // requested. With unequal counts the outputs could not be compared.
    const int channels = a->GetNumberOfInputChannels();
    PresetData saved;
    // A fatal assertion in a helper returns from the helper only; the calling test goes on, for
    // instance with its next preset.
    ASSERT_TRUE(a->SaveSettings(saved)) << context;
    Instance b(id);
    b.Prepare(48000.0f, 512, channels);
    ASSERT_TRUE(AudioFilterHost::LoadSettings(*b, saved)) << "the saved settings do not load [" << context << "]";
    EXPECT_EQ(ParameterDifference(Parameters(*a), Parameters(*b)), "") << context;
    // Saving once more from b catches values that load without complaint but are rounded or
    // dropped on the way: type, chunk bytes and parameter list must all come back the same.
    PresetData again;
    ASSERT_TRUE(b->SaveSettings(again));
    EXPECT_EQ(again.GetPresetType(), saved.GetPresetType()) << context;
    EXPECT_TRUE(again.GetChunkData() == saved.GetChunkData()) << "saving the loaded settings gives other bytes [" << context << "]";
    EXPECT_EQ(ParameterDifference(std::vector<float>(saved.GetParamList().begin(), saved.GetParamList().end()),
                                  std::vector<float>(again.GetParamList().begin(), again.GetParamList().end())),
              "")
        << context;
    // Both effects get the same noise here as their first audio. A caller must pass an a that has
    // not processed anything yet, because delay lines or envelopes already in motion would make
    // the outputs differ even when the settings agree.
    const auto input = Noise(a.InputChannels(), 3000, Seed(id, 31));
    const auto ra = a.Run(input, {512});
    const auto rb = b.Run(input, {512});
    ExpectClean(id, ra, context);
    if (!Excepted(id, Check::kOutputAfterLoad)) {
        EXPECT_EQ(OutputDifference(ra.output, rb.output), "") << "output after loading differs [" << context << "]";
    }
}

TEST_P(Conformance, SavedSettingsRestoreParametersAndOutput)
{
    const int channels = PreferredChannelCount(Id());
    // A salt of 0 stands for the defaults; the other two each draw their own random settings. A
    // new instance per round keeps the rounds independent.
    for (std::uint64_t salt : {0u, 37u, 41u}) {
        Instance a(Id());
        a.Prepare(48000.0f, 512, channels);
        if (salt != 0) {
            Random random(Seed(Id(), salt));
            Apply(*a, RandomSettings(*a, random));
        }
        ExpectRoundTrip(Id(), a, salt == 0 ? "default settings" : "random settings " + std::to_string(salt));
    }
}

TEST_P(Conformance, FactoryPresetsApplyAndRoundTrip)
{
    const int channels = PreferredChannelCount(Id());
    // The probe only lists the presets. Each preset is loaded into an instance of its own, so
    // nothing left over from the previous one can hide a value that a preset fails to set.
    Instance probe(Id());
    probe.Prepare(48000.0f, 512, channels);
    const int count = probe->GetNumFactoryPresets();
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; ++i) {
        const std::string context = "factory preset " + std::to_string(i) + " " + Narrow(probe->GetFactoryPresetName(i));
        EXPECT_FALSE(probe->GetFactoryPresetName(i).empty()) << context;
        Instance a(Id());
        a.Prepare(48000.0f, 512, channels);
        EXPECT_TRUE(a->LoadFactoryPreset(i)) << context;
        // Work that loading has posted is finished before the settings are saved and the output is
        // compared.
        a.PumpMessages();
        ExpectRoundTrip(Id(), a, context);
    }
    // These presets take the route of saved settings through LoadSettings, and only their
    // acceptance is checked, not a round trip.
    for (const auto& preset : probe->GetFactoryDefaultPresets()) {
        Instance a(Id());
        a.Prepare(48000.0f, 512, channels);
        EXPECT_TRUE(AudioFilterHost::LoadSettings(*a, preset)) << "factory default preset " << Narrow(preset.GetName());
    }
}

TEST_P(Conformance, FreshInstancesAgreeAndInPlaceMatchesSeparateBuffers)
{
    std::vector<int> layouts = SupportedChannelCounts(Id());
    // With more than two layouts the reduced matrix keeps the preferred one and the last, widest
    // one.
    if (GetMatrix().reduced && layouts.size() > 2) layouts = {PreferredChannelCount(Id()), layouts.back()};
    const auto settings = DrawSettings(Id(), 43);
    for (int channels : layouts) {
        for (bool useSettings : {false, true}) {
            const std::string context = Describe(48000.0f, channels, useSettings ? "random settings" : "default settings");
            // Each call starts from a new effect with identical preparation and noise; the flag
            // for in-place processing is the only thing that can differ between two calls.
            const auto run = [&](bool inPlace) {
                Instance e(Id());
                if (useSettings)
                    e.Prepare(48000.0f, 1024, channels, settings);
                else
                    e.Prepare(48000.0f, 1024, channels);
                return e.Run(Noise(e.InputChannels(), 4096, Seed(Id(), 47)), {512, 7, 1024}, inPlace);
            };
            // The first run serves as reference for both comparisons: against the second it shows
            // whether a fresh effect repeats itself, against the third whether sharing the buffer
            // changes the result. Uninitialised state or an unseeded random source would show in
            // the first of these.
            const auto first = run(false), second = run(false), inPlace = run(true);
            ExpectClean(Id(), first, context);
            if (!Excepted(Id(), Check::kFreshInstancesAgree)) {
                EXPECT_EQ(OutputDifference(first.output, second.output), "") << "two fresh instances differ [" << context << "]";
            }
            if (!Excepted(Id(), Check::kInPlace)) {
                EXPECT_EQ(OutputDifference(first.output, inPlace.output), "") << "in place differs [" << context << "]";
            }
        }
    }
}

// One block holding NaN and both infinities in every channel must not poison what follows:
// after a second of audio (plus the reported latency) the output is finite again, and an effect
// that was producing sound still does.
TEST_P(Conformance, OutputIsFiniteAgainWithinASecondOfNonFiniteInput)
{
    if (const char* reason = Excepted(Id(), Check::kRecoversFromNonFiniteInput)) GTEST_SKIP() << reason;
    const float rate = 48000.0f;
    const int block = 512;
    // In numbers: the damage lies in the block that starts at frame 6144, after twelve clean ones,
    // and the input is 6144 + 512 + 96000 = 102656 frames long. Two seconds follow the damage, one
    // to recover in and one to be checked.
    const std::size_t second = 48000, damagedAt = 12 * block, frames = damagedAt + block + 2 * second;
    Instance e(Id());
    e.Prepare(rate, block, PreferredChannelCount(Id()));
    auto input = Noise(e.InputChannels(), frames, Seed(Id(), 211), 0.0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The offsets all lie inside the one block of 512, with the two infinities next to each other:
    // a filter or difference that combines them yields NaN.
    for (auto& plane : input) {
        plane[damagedAt + 5] = nan;
        plane[damagedAt + 200] = inf;
        plane[damagedAt + 201] = -inf;
        plane[damagedAt + 400] = nan;
    }
    const auto report = e.Run(input, {block});
    // Read after the run, and a negative report counts as zero so that the conversion to an
    // unsigned type cannot turn it into a huge number.
    const std::size_t latency = static_cast<std::size_t>(std::max(0, e->GetInitialDelay()));
    // Without latency the checked part starts at 6144 + 512 + 48000 = 54656. The minimum keeps the
    // iterator below inside the plane when a long latency would push the start past the end.
    const std::size_t from = std::min(frames, damagedAt + block + second + latency);
    for (std::size_t c = 0; c < report.output.size(); ++c) {
        const auto& y = report.output[c];
        const auto bad = std::find_if(y.begin() + static_cast<std::ptrdiff_t>(from), y.end(),
                                      [](float v) { return !std::isfinite(v); });
        EXPECT_EQ(bad, y.end()) << "channel " << c << ": non-finite at frame " << (bad - y.begin()) << ", "
                                << (damagedAt + block) << " was the end of the damaged block";
        // Sums the squares over the frames from a up to but not including b. Non-finite samples
        // are left out, since a single NaN would make the whole sum NaN and the comparison false.
        const auto energy = [&](std::size_t a, std::size_t b) {
            double s = 0.0;
            for (std::size_t i = a; i < b; ++i)
                if (std::isfinite(y[i])) s += double(y[i]) * y[i];
            return s;
        };
        // Silence at the end counts as a failure only for a channel that had sound before the
        // damage, so an effect that gives no output on this channel anyway is not blamed. The last
        // half second is what must still carry energy.
        if (energy(0, damagedAt) > 0.0) {
            EXPECT_GT(energy(frames - second / 2, frames), 0.0) << "channel " << c << " fell silent for good";
        }
    }
}

// Garbage settings: random bytes, damaged and truncated saved chunks, impossible length
// words, parameter lists of the wrong length or with values that are not numbers. None may
// crash; a refused load leaves every parameter as it was; the effect then still works.
// Effects that load impulses in the background keep every rule while a load is pending (a
// change applied on the processing thread, not yet posted) and while one runs (the main
// thread posted it): blocks are then dry, still written, finite and without allocation.
TEST_P(Conformance, ProcessingWhileAnImpulseLoadIsPendingOrRunning)
{
    Instance e(Id());
    e.Prepare(48000.0f, 512, PreferredChannelCount(Id()));
    // The cast goes by the type of the effect and not by a list of IDs, so an effect built on this
    // base class is picked up without a change here.
    if (!dynamic_cast<zelaudiofilters::ImpulseResponseAudioFilterBase*>(&*e)) GTEST_SKIP() << "loads no impulses";
    const auto input = Noise(e.InputChannels(), 8192, Seed(Id(), 97), 0.0);
    // Switched off so that Run does not deliver the messages itself; otherwise the pending state
    // would be over before it could be tested.
    e.pumpBetweenBlocks = false;
    for (int round = 0; round < 3; ++round) {
        Random r(Seed(Id(), 101 + static_cast<std::uint64_t>(round)));
        // Nothing is pumped after these calls, so the changes are still undelivered when the
        // blocks below run. Each round has its own seed and starts on top of whatever the previous
        // one left behind.
        for (int i = 0; i < e->GetParameterCount(); ++i) e->SetParameterAutomated(i, r.Uniform());
        ExpectClean(Id(), e.Run(input, {512, 64, 1000}), "load pending, round " + std::to_string(round));
        e.PumpMessages();  // posts the load; the blocks run while it works
        // The test does not wait for the load, so the blocks may fall before or after its end. The
        // same rules are expected in either case, and the outcome does not depend on the timing.
        ExpectClean(Id(), e.Run(input, {256, 3000}), "load running, round " + std::to_string(round));
    }
}

TEST_P(Conformance, GarbageSettingsNeverCrash)
{
    const int channels = PreferredChannelCount(Id());
    Instance e(Id());
    e.Prepare(48000.0f, 512, channels);
    Random random(Seed(Id(), 53));
    {
        // A generator of its own draws these settings, so they stay the same when the amount of
        // garbage drawn from the outer one changes.
        Random r(Seed(Id(), 59));
        Apply(*e, RandomSettings(*e, r));
    }
    PresetData valid;
    // Saved from random settings instead of the defaults, so a refused load that wrongly resets
    // the effect becomes visible. The same data bring the effect back at the end.
    ASSERT_TRUE(e->SaveSettings(valid));
    const auto& validBytes = valid.GetChunkData();

    const auto chunk = [](const std::vector<std::uint8_t>& bytes) {
        PresetData data;
        data.SetPresetType(PresetData::kChunk);
        data.SetChunkData(bytes.data(), bytes.size());
        data.SetVersion(2.0f);
        return data;
    };
    // The flag is true only where the data cannot be complete. False means that either answer is
    // accepted, since altered bytes can still form valid settings; the other rules apply all the
    // same.
    std::vector<std::pair<PresetData, bool>> garbage;  // (settings, must be refused)
    for (std::size_t length : {0, 1, 7, 8, 9, 12, 15, 16, 17, 24, 44, 64, 100, 256, 1000, 9000}) {
        for (int k = 0; k < 3; ++k) {
            std::vector<std::uint8_t> bytes(length);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random.Next());
            garbage.emplace_back(chunk(bytes), false);
        }
    }
    // Truncated and damaged copies need a chunk to start from, so they are left out for an effect
    // whose saved settings contain no chunk data.
    if (!validBytes.empty()) {
        const std::vector<std::uint8_t> bytes(validBytes.begin(), validBytes.end());
        // Cuts at all lengths up to 64 and then in steps of 97: 0, 1, ... 63, 64, 161, 258 and so
        // on. The length stays below the full size, so each entry lacks at least its last byte and
        // must be refused.
        for (std::size_t length = 0; length < bytes.size(); length += length < 64 ? 1 : 97)
            garbage.emplace_back(chunk(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length))), true);
        for (std::size_t at = 0; at < std::min<std::size_t>(bytes.size(), 64); ++at) {
            auto damaged = bytes;
            // The mask lies between 1 and 255 and is never zero, so the exclusive or is certain to
            // change the byte.
            damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u + random.Below(255)));
            garbage.emplace_back(chunk(damaged), false);
        }
        // Length and count words at their extremes.
        for (std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{12}}) {
            for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
                auto damaged = bytes;
                // Overwrites up to eight bytes from the offset, so at 12 it covers 12 to 19. The
                // minimum keeps the loop inside a chunk that is shorter than that.
                for (std::size_t i = at; i < std::min(bytes.size(), at + 8); ++i) damaged[i] = fill;
                garbage.emplace_back(chunk(damaged), false);
            }
        }
    }
    // Older layout: a 64-bit payload length, 8 bytes, the payload.
    for (std::uint64_t length : {std::uint64_t{0}, std::uint64_t{4}, std::uint64_t{12}, std::uint64_t{40}, std::uint64_t{1} << 32,
                                 std::uint64_t{1} << 63, ~std::uint64_t{0}, ~std::uint64_t{0} - 15}) {
        // 64 bytes in all: 16 of header and 48 of payload. The lengths 0, 4, 12 and 40 fit into
        // the payload and the others claim more than is there. The last one, 2^64 - 16, becomes 0
        // when the 16 header bytes are added to it in 64 bits, which would slip past a bounds
        // check written as such a sum.
        std::vector<std::uint8_t> bytes(16 + 48);
        // Writes the length with its lowest byte first: 1 << 32 puts a 1 into byte 4 and zeros
        // into the other seven. Bytes 8 to 15 stay zero from the construction of the vector.
        for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        for (std::size_t i = 16; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(random.Next());
        garbage.emplace_back(chunk(bytes), false);
    }
    // Parameter lists.
    const int count = e->GetParameterCount();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // For an effect without parameters count - 1 is -1; the check inside the loops skips it before
    // it is converted to an unsigned size.
    for (int length : {0, count - 1, count + 1, count}) {
        for (float value : {0.5f, nan, inf, -inf, 1e30f}) {
            for (float version : {e->GetCurrentPresetVersion(), 0.0f, nan, inf, -1.0f, 1e30f}) {
                if (length < 0) continue;
                PresetData data;
                data.SetPresetType(PresetData::kParameterList);
                data.SetParamList(zel::Vector<float>(static_cast<std::size_t>(length), value));
                data.SetVersion(version);
                // Only a wrong length makes refusal compulsory. A list of the right length holding
                // NaN or infinity may be loaded or refused, as long as the effect keeps working.
                garbage.emplace_back(data, length != count);
            }
        }
    }
    PresetData wrongType;
    wrongType.SetPresetType(7);
    garbage.emplace_back(wrongType, false);

    // One instance takes the whole list in turn, so the effects of earlier garbage stay in place
    // while later entries are loaded.
    for (std::size_t k = 0; k < garbage.size(); ++k) {
        const auto& [data, mustRefuse] = garbage[k];
        const std::string context = "garbage settings " + std::to_string(k) + " (type " + std::to_string(data.GetPresetType()) +
                                    ", " + std::to_string(data.GetChunkData().size()) + " bytes, " +
                                    std::to_string(data.GetParamList().size()) + " values)";
        // Read anew for each entry, because an earlier one may have been accepted and have moved
        // the parameters.
        const auto before = Parameters(*e);
        bool loaded = false, threw = false;
        try {
            // Chunks go straight to the effect first. If it declines without throwing,
            // LoadSettings below tries the same data again, so both routes see them.
            loaded = data.GetPresetType() == PresetData::kChunk ? e->LoadChunkData(data) : false;
        } catch (...) {
            // An exception counts as neither loaded nor refused: the second attempt and the
            // comparison of parameters are both left out, and the loop goes on.
            threw = true;
        }
        if (!loaded && !threw) loaded = AudioFilterHost::LoadSettings(*e, data);
        // Both queues are emptied before the parameters are read, so that a change still under way
        // cannot escape the comparison. The processing thread's messages go first, and whatever
        // they post for the main thread is then delivered as well.
        e.host.RunProcessThreadMessages();
        e.PumpMessages();
        // Excuses an effect listed as converting older parameter lists, whose length may rightly
        // differ. A NaN version does not count as older, since comparing with NaN gives false.
        const bool migrated = data.GetPresetType() == PresetData::kParameterList &&
                              data.GetVersion() < e->GetCurrentPresetVersion() &&
                              Excepted(Id(), Check::kOlderParameterListsMigrated);
        // Excuses an effect listed as taking a list with fewer values than it has parameters. An
        // empty list is not covered and must still be refused.
        const bool shorterLoads = data.GetPresetType() == PresetData::kParameterList && !data.GetParamList().empty() &&
                                  data.GetParamList().size() < static_cast<std::size_t>(e->GetParameterCount()) &&
                                  Excepted(Id(), Check::kShorterParameterListsLoad);
        if (mustRefuse && !migrated && !shorterLoads) {
            EXPECT_FALSE(loaded) << "damaged settings reported as loaded [" << context << "]";
        }
        if (!loaded && !threw && !Excepted(Id(), Check::kRefusedLoadKeepsState)) {
            EXPECT_EQ(ParameterDifference(before, Parameters(*e)), "") << "a refused load changed parameters [" << context << "]";
        }
    }
    // Back on valid settings, the effect works.
    ASSERT_TRUE(AudioFilterHost::LoadSettings(*e, valid));
    // A full set of checks on the instance that went through all of the garbage, now with the
    // settings saved at the start.
    ExpectClean(Id(), e.Run(Noise(e.InputChannels(), 4096, Seed(Id(), 61)), {512}), "after garbage settings");
}

// Offline effects: a run over a short request, pushed through the write callback or pulled
// from the generator, completes and gives exactly the requested frames, all finite.
TEST_P(Conformance, OfflineRunsGiveExactlyTheRequestedFrames)
{
    Instance e(Id());
    auto* offline = dynamic_cast<zelaudiofilterhost::OfflineAudioFilter*>(&*e);
    // Both conditions are needed: the type offers the offline interface, and the effect itself
    // says whether it is to be run that way.
    if (!offline || !e->IsOfflineProcess()) GTEST_SKIP() << "not an offline effect";
    // An offline effect announces no output for its ordinary blocks; the frames arrive through the
    // callback or the generator instead.
    EXPECT_EQ(e->GetMaxOutputBlockSize(512), 0);
    const zelaudiofilterhost::LayoutList mono{LayoutFor(1)};
    e->SetSampleRate(44100.0f);
    e->RequestIOConfiguration(mono, mono);
    const auto input = Noise(1, 3000, Seed(Id(), 131), 0.0);
    // Supplies the input by absolute position, with silence outside its 3000 frames. A negative
    // position becomes a very large number in the unsigned conversion, fails the size test and so
    // gives silence too.
    offline->SetReadAudioFunction([&](float* const* planes, std::size_t, std::int64_t position, int frames) {
        for (int i = 0; i < frames; ++i) {
            const auto at = static_cast<std::size_t>(position + i);
            planes[0][i] = at < input[0].size() ? input[0][at] : 0.0f;
        }
    });
    std::vector<float> written;
    // The offset counts frames within the planes handed over, and the frames are appended in the
    // order of the calls. Returning the full count reports that all of them were taken.
    offline->SetWriteAudioFunction([&](const float* const* planes, std::size_t, std::int64_t offset, int frames) {
        written.insert(written.end(), planes[0] + offset, planes[0] + offset + frames);
        return frames;
    });
    // A function and not a fixed time, so that each wait gets its own 60 seconds instead of
    // sharing one limit with the waits before it.
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
    for (std::int64_t length : {1, 1000}) {
        // The callback only appends, so without this the second length would be measured together
        // with the frames of the first run.
        written.clear();
        const auto run = offline->OfflineRun(5, length);
        // The written frames are examined only once the run has completed. The assertion ends the
        // test on a timeout, before the result is read.
        ASSERT_TRUE(zelcore::async::WaitForUntypedUntil(run, deadline())) << length;
        EXPECT_EQ(run.GetResult(), zel::result::kSuccess) << length;
        ASSERT_EQ(written.size(), static_cast<std::size_t>(length));
        for (float v : written) ASSERT_TRUE(std::isfinite(v));
    }
    const auto generator = offline->CreateGenerator(0, 700);
    ASSERT_NE(generator, nullptr);
    std::size_t pulled = 0;
    // The bound ends the loop for a generator that goes on giving items without signalling its
    // end.
    for (int guard = 0; guard < 1000; ++guard) {
        auto item = generator->Next();
        ASSERT_TRUE(zelcore::async::WaitForUntypedUntil(item, deadline()));
        // The end of the stream arrives as an exception in the item. Any exception stops the loop,
        // and one that comes too early is caught by the sum below, which then falls short of 700.
        if (item.GetException()) break;
        pulled += item.Get()->GetNumFrames();
    }
    EXPECT_EQ(pulled, 700u);
}

// Creates one set of the tests above for each effect in the list, named by CaseName, so a new
// entry there is covered without a change here.
INSTANTIATE_TEST_SUITE_P(Effects, Conformance, ::testing::ValuesIn(EffectCases()),
                         CaseName<::testing::TestParamInfo<EffectCase>>);

}  // namespace

// ---- Allocation counting ----

namespace {
// Kept per thread, so that allocations of other threads, such as a background loader, do not count
// against the one being measured. Both start from constants and need no initialisation code at run
// time, which lets operator new read them even during static initialisation.
thread_local bool tCounting = false;
thread_local std::size_t tAllocations = 0;

// A request for zero bytes becomes one byte, because malloc(0) may return null, and that would be
// mistaken for running out of memory. The count goes up before the attempt, so a failed allocation
// is counted as well.
void* Allocate(std::size_t size)
{
    if (tCounting) ++tAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (tCounting) ++tAllocations;
    // posix_memalign demands an alignment that is a power of two and a multiple of the pointer
    // size. With 8-byte pointers a request for 4 is raised to 8, and one for 64 stays as it is.
    const auto a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* p = nullptr;
    // The result is reported through the return value, not through errno or the pointer. Memory
    // obtained this way is released with free, so the aligned deletes below need no function of
    // their own.
    if (posix_memalign(&p, a, size == 0 ? a : size) != 0) throw std::bad_alloc();
    return p;
}
}  // namespace

// Starts from zero for the calling thread, which must also be the one that calls
// EndCountingAllocations. The calls do not nest: a second Begin discards what the first had
// counted.
void BeginCountingAllocations()
{
    tAllocations = 0;
    tCounting = true;
}

// Counting stops before the value is returned, so what the caller does with it is no longer
// counted. The value itself stays until the next Begin.
std::size_t EndCountingAllocations()
{
    tCounting = false;
    return tAllocations;
}

}  // namespace zeltest::conformance

// Replacements of the global allocation functions, counting while a thread asks for it. They
// stay out of line so that no caller in this file sees malloc paired with free.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    // Defined at global scope, this replaces the standard operator for the whole program and not
    // only for this file, so allocations made inside the effects are seen too.
    return zeltest::conformance::Allocate(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size)
{
    return zeltest::conformance::Allocate(size);
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc that got out would end the program; callers of this
    // form expect a null pointer instead. A failed attempt has been counted by then.
    try {
        return zeltest::conformance::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return zeltest::conformance::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment)
{
    // Reached for types aligned more strictly than plain new guarantees, which are common in
    // vectorised audio code. The standard nothrow aligned form calls this one by default, so its
    // allocations are counted as well.
    return zeltest::conformance::AllocateAligned(size, alignment);
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return zeltest::conformance::AllocateAligned(size, alignment);
}
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    // Matches both ways of allocating above, since malloc and posix_memalign share free. A null
    // pointer needs no test, because free ignores it. Releases are not counted.
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    // The compiler may choose this form when it knows the size. free needs only the pointer, so
    // the size goes unused, as does the alignment in the forms below.
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept
{
    // Memory from AllocateAligned comes back here and goes to plain free. An aligned allocation
    // that is not released with free, such as one with its own header in front, would require all
    // four aligned deletes to change with it.
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
