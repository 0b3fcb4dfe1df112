/*
 * Drives the chunked audio model pipeline with fake models whose samples tell which chunk they
 * came from, and compares read sizes, write sizes, samples and result codes with values worked out
 * by hand. A read callback supplies source frames, the registered model answers each chunk, and a
 * write callback receives the joined frames; RunPipeline records both ends. The start and hop
 * given to the fake model must match the pipeline's configuration, or the chunk number it derives
 * is wrong. Model IDs are fixed strings that tests reuse, so registrations are removed again. One
 * separate test checks the hash of an audio buffer.
 */
#include "zelaudiofilters/machinelearning/ModelPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "zelcore/hash.h"

using namespace zelaudiofilters::machinelearning;
namespace za = zelcore::async;
namespace ml = zelmlprocessing;

namespace {

ImmutableString Text(const wchar_t* text)
{
    return ImmutableString(zel::WString(text));
}

// Gives a new point 20 seconds after each call, so each wait gets its own full allowance.
auto Deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(20);
}

// The source of the table: x[n] = 0.1 (n + 1) on frames 0..19, zeros elsewhere.
float Source(std::int64_t n)
{
    // Frames outside 0..19 are really requested: padding 2 makes the first read start at frame -2,
    // and the last chunk runs past the end of the source.
    return n >= 0 && n < 20 ? 0.1f * static_cast<float>(n + 1) : 0.0f;
}

// The fake model answers chunk k's samples / 10 + k, each repeated `repeat` times, cut to
// `limit` frames when set. k is recovered from the first non-zero sample of the chunk, whose
// value tells its source frame: the test knows where the reader started and the hop.
struct FakeModel {
    // Output frames per input frame; 3 imitates a model that goes from 16 kHz to 48 kHz.
    int repeat = 1;
    // Zero means no cut. The output loop reads x[i / repeat], so a limit may not exceed frames *
    // repeat.
    std::int64_t limit = 0;
    // The source frame of chunk 0's first sample, and the distance between chunk starts. The chunk
    // number is found by dividing by hop, so it may not be 0.
    std::int64_t readStart = 0, hop = 1;
    std::atomic<int> calls{0};

    ml::IModelEvaluator::FeatureList operator()(const ml::IModelEvaluator::FeatureList& inputs,
                                                const std::vector<ImmutableString>& names)
    {
        calls.fetch_add(1);
        auto* in = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(inputs.at(0).feature);
        if (!in) throw std::runtime_error("no tensor");
        const auto frames = in->GetShape().back();
        const float* x = in->GetData();
        // A chunk of nothing but zeros would keep -1 here, which then shows up as samples of -1.
        std::int64_t k = -1;
        for (std::int64_t i = 0; i < frames; ++i)
            if (x[i] != 0.0f) {
                // With readStart -2 and hop 3, chunk 1 starts at frame 1: x[0] is 0.2, so source
                // is 1 and k = (1 - 0 + 2) / 3 = 1. Chunk 0 begins with two zeros, so i is 2,
                // source is 0 and k = (0 - 2 + 2) / 3 = 0. Rounding removes the float error of the
                // multiples of 0.1.
                const auto source = static_cast<std::int64_t>(std::lround(x[i] * 10.0f)) - 1;
                k = (source - i - readStart) / hop;
                break;
            }
        std::int64_t outFrames = frames * repeat;
        if (limit > 0) outFrames = limit;
        auto out = zelml::CreateTensorFeature({1, outFrames});
        float* y = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(out)->GetMutableData();
        // Input values end at 2.0, so their tenth never reaches 1 and the integer part stays the
        // chunk number: 1.05 is chunk 1, source frame 4.
        for (std::int64_t i = 0; i < outFrames; ++i) y[i] = x[i / repeat] / 10.0f + static_cast<float>(k);
        return {{names.at(0), out}};
    }
};

// The record of one run: reads and writes hold frame counts per call, written holds the first
// channel of each buffer, and readPosition is the source frame of the next read.
struct Run {
    std::vector<std::int64_t> reads, writes;
    std::vector<std::vector<float>> written;
    std::int64_t readPosition = 0;
    zel::ResultCode result = 0;
};

// Runs the pipeline over the source with reads starting at the read range's start.
Run RunPipeline(const za::Future<EvaluatorRef>& evaluator, const AudioModelConfiguration& c,
                value_range<std::int64_t> range, std::function<void(std::int64_t)> onRead = {})
{
    Run run;
    std::mutex mutex;  // reads and writes happen on executor threads, one at a time
    // The read callback is told a frame count but no position, so the position is tracked here,
    // starting at the first frame the pipeline will ask for.
    run.readPosition = GetReadCallbackRange(range, c.mChunkSize, c.mPadding, c.mOverlap).GetMin();
    auto generator = CreateAudioProcessingGenerator(evaluator, c, range, [&](float* const* ch, std::int64_t n) {
        std::lock_guard lock(mutex);
        // onRead gets the zero-based index of this read. It runs before anything is recorded, so a
        // throw leaves reads and readPosition unchanged.
        if (onRead) onRead(static_cast<std::int64_t>(run.reads.size()));
        run.reads.push_back(n);
        for (std::int64_t i = 0; i < n; ++i) ch[0][i] = Source(run.readPosition + i);
        run.readPosition += n;
    });
    auto done = RunOfflineProcessing(generator, [&](const float* const* ch, std::int64_t n) {
        std::lock_guard lock(mutex);
        run.writes.push_back(n);
        run.written.emplace_back(ch[0], ch[0] + n);
    });
    // From here on the test holds no handle to the generator, and the run has to finish without
    // it.
    generator.reset();
    // The callbacks use run, mutex and onRead by reference, so the run must have ended before this
    // function returns.
    EXPECT_TRUE(za::WaitForUntypedUntil(done, Deadline()));
    run.result = done.GetResult();
    return run;
}

class ModelPipeline : public testing::Test {
protected:
    // Removes an earlier registration first, because the table tests register a new model under
    // the same ID for each row. The registered function shares ownership of the model, so the
    // model stays alive for the pipeline while the test can still read its call count.
    za::Future<EvaluatorRef> Register(const wchar_t* id, std::shared_ptr<FakeModel> model)
    {
        ml::UnregisterModel(Text(id));
        EXPECT_TRUE(ml::RegisterModel(Text(id), [model](const auto& in, const auto& names) { return (*model)(in, names); }));
        return ml::GetModelEvaluatorRef(Text(id), ml::EvaluatorType{0}, ml::EvaluatorPriority{1});
    }
};

}  // namespace

TEST_F(ModelPipeline, ReadsInferencesAndWritesOfTheTable)
{
    struct Row {
        const char* name;
        std::int32_t inRate, outRate;
        std::int64_t padding, overlap;
        value_range<std::int64_t> range;
        int repeat;
        std::int64_t limit;
        std::vector<std::int64_t> reads, writes;
    };
    // The first read is a full chunk of 10 frames and later ones are a hop, 10 - 2 * padding -
    // overlap. P2 O3 has hop 3, so 20 frames take 7 chunks and the last writes 20 - 6 * 3 = 2.
    // Writes count output frames, three per source frame in the 16k>48k rows. In the 29-frame row
    // the model falls one short of 30 and exactly its 29 are written. The last row has five reads
    // but four writes, so one chunk gives no write of its own.
    const Row rows[] = {
        {"48k P2 O3", 48000, 48000, 2, 3, {0, 20}, 1, 0, {10, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3, 3, 3, 2}},
        {"48k P0 O4", 48000, 48000, 0, 4, {0, 20}, 1, 0, {10, 6, 6, 6}, {6, 6, 6, 2}},
        {"48k P2 O0", 48000, 48000, 2, 0, {0, 20}, 1, 0, {10, 6, 6, 6}, {6, 6, 6, 2}},
        {"48k P0 O0", 48000, 48000, 0, 0, {0, 20}, 1, 0, {10, 10}, {10, 10}},
        {"48k P0 O0 short", 48000, 48000, 0, 0, {0, 10}, 1, 0, {10}, {10}},
        {"16k>48k P2 O3", 16000, 48000, 2, 3, {0, 20}, 3, 0, {10, 3, 3, 3, 3, 3, 3}, {9, 9, 9, 9, 9, 9, 6}},
        {"16k>48k P0 O4", 16000, 48000, 0, 4, {0, 20}, 3, 0, {10, 6, 6, 6}, {18, 18, 18, 6}},
        {"16k>48k P2 O0", 16000, 48000, 2, 0, {0, 20}, 3, 0, {10, 6, 6, 6}, {18, 18, 18, 6}},
        {"16k>48k 29 frames", 16000, 48000, 0, 0, {0, 20}, 3, 29, {10, 10}, {29, 29}},
        {"16k>48k P2 O3 [7,16)", 16000, 48000, 2, 3, {7, 16}, 3, 0, {10, 3, 3, 3, 3}, {6, 9, 9, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const AudioModelConfiguration c{Text(L"input"), row.inRate, Text(L"output"), row.outRate, 10, row.padding,
                                        row.overlap};
        auto model = std::make_shared<FakeModel>();
        model->repeat = row.repeat;
        model->limit = row.limit;
        // The range of the last row starts at 7, so the start cannot be assumed to be -padding. It
        // comes from the same call that RunPipeline uses.
        model->readStart = GetReadCallbackRange(row.range, 10, row.padding, row.overlap).GetMin();
        model->hop = 10 - 2 * row.padding - row.overlap;
        const auto run = RunPipeline(Register(L"test.fake", model), c, row.range);
        EXPECT_EQ(run.result, zel::result::kSuccess);
        EXPECT_EQ(run.reads, row.reads);
        // Each chunk read goes to the model exactly once.
        EXPECT_EQ(model->calls.load(), static_cast<int>(row.reads.size()));
        EXPECT_EQ(run.writes, row.writes);
    }
    ml::UnregisterModel(Text(L"test.fake"));
}

TEST_F(ModelPipeline, CrossfadeBlendsTheTailIntoTheNextCore)
{
    struct Row {
        std::int64_t padding, overlap;
        std::size_t write;
        std::vector<float> expected;
    };
    // With P0 O4 the hop is 6, so chunk 1 starts at frame 6, where chunk 0 still holds 0.07 to
    // 0.10 and chunk 1 holds 1.07 to 1.10. Weights 0, 1/4, 2/4 and 3/4 give 0.07, 0.08 + 0.25 =
    // 0.33, 0.59 and 0.85; 1.11 and 1.12 are chunk 1 alone. Without overlap, chunk 1 takes over at
    // once with 1.07.
    const Row rows[] = {
        {2, 3, 0, {0.01f, 0.02f, 0.03f}},
        // The first overlap frame is the previous chunk's alone, then weights 1/3, 2/3.
        {2, 3, 1, {0.04f, 0.05f + (1.05f - 0.05f) / 3.0f, 0.06f + 2.0f * (1.06f - 0.06f) / 3.0f}},
        {0, 4, 1, {0.07f, 0.33f, 0.59f, 0.85f, 1.11f, 1.12f}},
        {2, 0, 1, {1.07f, 1.08f, 1.09f, 1.10f, 1.11f, 1.12f}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "P " << row.padding << " O " << row.overlap);
        const AudioModelConfiguration c{Text(L"input"), 48000, Text(L"output"), 48000, 10, row.padding, row.overlap};
        auto model = std::make_shared<FakeModel>();
        model->readStart = -row.padding;
        model->hop = 10 - 2 * row.padding - row.overlap;
        const auto run = RunPipeline(Register(L"test.fake", model), c, {0, 20});
        // These two checks stop the test before written or expected could be indexed out of range.
        ASSERT_GT(run.written.size(), row.write);
        const auto& got = run.written[row.write];
        ASSERT_EQ(got.size(), row.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.expected[i], 1e-6f) << i;
    }
    ml::UnregisterModel(Text(L"test.fake"));
}

TEST_F(ModelPipeline, FailuresOfTheEvaluatorTheModelTheReaderAndTheWriter)
{
    const AudioModelConfiguration c{Text(L"input"), 48000, Text(L"output"), 48000, 10, 2, 3};
    auto model = std::make_shared<FakeModel>();
    // Matches the configuration above: padding 2 puts the first read at frame -2, and 10 - 2 * 2 -
    // 3 gives the hop.
    model->readStart = -2;
    model->hop = 3;

    // An evaluator future that failed fails the run with that error, and nothing is written.
    auto failedEvaluator = za::MakeExceptionFuture<EvaluatorRef>(
        {}, std::make_exception_ptr(zel::zel_exception("no evaluator", 0x80001111)));
    auto run = RunPipeline(failedEvaluator, c, {0, 20});
    EXPECT_EQ(run.result, 0x80001111u);
    EXPECT_TRUE(run.writes.empty());

    // A null evaluator: the core null-pointer error.
    run = RunPipeline(za::MakeValueFuture<EvaluatorRef>({}, EvaluatorRef()), c, {0, 20});
    EXPECT_EQ(run.result, zel::result::kNullPointer);

    // An unknown model ID.
    const std::vector<std::int64_t> none;
    // An unknown ID does not make this call fail; the error arrives as the result of the run.
    auto generator = CreateAudioProcessingGeneratorForModel(Text(L"test.nobody"), c, {0, 20},
                                                            [](float* const*, std::int64_t) {});
    auto done = RunOfflineProcessing(generator, [](const float* const*, std::int64_t) {});
    ASSERT_TRUE(za::WaitForUntypedUntil(done, Deadline()));
    EXPECT_EQ(done.GetResult(), ml::kModelNotFound);

    // A reader that stops the sequence after three chunks: success, with the buffers before it.
    auto evaluator = Register(L"test.fake", model);
    run = RunPipeline(evaluator, c, {0, 20}, [](std::int64_t read) {
        // Indices start at 0, so this stops the fourth read, and the three chunks already read are
        // still written.
        if (read == 3) throw za::StopGeneratorException();
    });
    EXPECT_EQ(run.result, zel::result::kSuccess);
    EXPECT_EQ(run.writes, (std::vector<std::int64_t>{3, 3, 3}));

    // A reader that fails: the run fails with its error after the earlier buffers.
    run = RunPipeline(evaluator, c, {0, 20}, [](std::int64_t read) {
        if (read == 2) throw zel::zel_exception("read failed", zel::result::kFileError);
    });
    EXPECT_EQ(run.result, zel::result::kFileError);
    EXPECT_EQ(run.writes, (std::vector<std::int64_t>{3, 3}));

    // A model that fails on one chunk.
    ml::UnregisterModel(Text(L"test.failing"));
    ml::RegisterModel(Text(L"test.failing"), [model](const auto& in, const auto& names) {
        auto* t = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(in.at(0).feature);
        if (!t) throw std::runtime_error("no tensor");
        // Index 9 is the last sample of the chunk. Chunk k ends at source frame 7 + 3k, so the
        // values are 0.8, 1.1 and 1.4, and the third chunk is the one that throws.
        if (t->GetData()[9] > 1.25f) throw zel::zel_exception("model failed", 0x80002222);
        return (*model)(in, names);
    });
    run = RunPipeline(ml::GetModelEvaluatorRef(Text(L"test.failing"), {}, {}), c, {0, 20});
    EXPECT_EQ(run.result, 0x80002222u);
    EXPECT_EQ(run.writes, (std::vector<std::int64_t>{3, 3}));  // chunk 2 is the first to end above 1.25

    // A writer that throws ends the run with its error.
    generator = CreateAudioProcessingGenerator(evaluator, c, {0, 20}, [](float* const*, std::int64_t) {});
    int writes = 0;
    done = RunOfflineProcessing(generator, [&](const float* const*, std::int64_t) {
        if (++writes == 2) throw zel::zel_exception("disk full", 0x80070070);
    });
    ASSERT_TRUE(za::WaitForUntypedUntil(done, Deadline()));
    EXPECT_EQ(done.GetResult(), 0x80070070u);
    // The count stays at 2 because the writer is not called again after it has thrown.
    EXPECT_EQ(writes, 2);
    ml::UnregisterModel(Text(L"test.fake"));
    ml::UnregisterModel(Text(L"test.failing"));
}

// Pins the exact byte stream: a name, the channel count in 8 bytes and the frame count in 4, both
// low byte first, then the label and raw floats of each channel that is not silent. Texts go in
// without a terminating zero. Thirteen channels bring in labels with two digits.
TEST(HashAudioBuffer, FeedsCountsLabelsAndSamples)
{
    // Against the byte stream fed by hand.
    dsp::AudioBuffer buffer(13, 4);
    for (std::size_t c = 0; c < 13; ++c)
        for (std::size_t i = 0; i < 4; ++i) buffer.GetChannel(c)[i] = static_cast<float>(c * 10 + i);
    // The channel keeps its samples 10 to 13, so the flag and not the content is what leaves it
    // out.
    buffer.SetSilent(1, true);
    zel::utility::HashValueMixerState state;
    auto feed = [&](const void* p, std::size_t n) { zel::utility::UpdateHashState(state, p, n); };
    feed("HashAudioBuffer", 15);
    feed("Num Channels", 12);
    const unsigned char channels[8] = {13, 0, 0, 0, 0, 0, 0, 0};
    feed(channels, 8);
    feed("Buffer Size", 11);
    const unsigned char frames[4] = {4, 0, 0, 0};
    feed(frames, 4);
    for (std::size_t c = 0; c < 13; ++c) {
        if (c == 1) continue;
        const std::string label = "Channel " + std::to_string(c);
        feed(label.data(), label.size());
        feed(buffer.GetChannel(c), 16);
    }
    zel::utility::Guid expected;
    zel::utility::GetHashResult(state, expected);
    EXPECT_EQ(HashAudioBuffer(buffer), expected);

    // One sample apart: another identifier; a silent channel's samples do not count.
    dsp::AudioBuffer other(buffer);
    // This is the last sample of the last channel, so the hash has to cover the data to its end.
    other.GetChannel(12)[3] += 1.0f;
    EXPECT_FALSE(HashAudioBuffer(other) == HashAudioBuffer(buffer));
    dsp::AudioBuffer silentChanged(buffer);
    silentChanged.GetChannel(1)[0] = 99.0f;
    EXPECT_EQ(HashAudioBuffer(silentChanged), HashAudioBuffer(buffer));
}

TEST_F(ModelPipeline, ThreadingSeveralRunsAtOnceEachExact)
{
    // Eight pipelines over one evaluator at once, each over its own reader: every output must
    // be the joined model outputs of its own input, in order, whatever the interleaving.
    const AudioModelConfiguration c{Text(L"input"), 48000, Text(L"output"), 48000, 64, 8, 16};
    const auto id = Text(L"test.scale");
    ml::UnregisterModel(id);
    ASSERT_TRUE(ml::RegisterModel(id, [](const ml::IModelEvaluator::FeatureList& in, const std::vector<ImmutableString>& names) {
        auto* t = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(in.at(0).feature);
        if (!t) throw std::runtime_error("no tensor");
        const auto frames = t->GetShape().back();
        auto out = zelml::CreateTensorFeature({1, frames});
        float* y = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(out)->GetMutableData();
        for (std::int64_t i = 0; i < frames; ++i) y[i] = 2.0f * t->GetData()[i];
        return ml::IModelEvaluator::FeatureList{{names.at(0), out}};
    }));
    auto evaluator = ml::GetModelEvaluatorRef(id, {}, {});
    constexpr int kRuns = 8;
    constexpr std::int64_t kFrames = 3000;
    struct Job {
        std::int64_t position = 0;
        std::vector<float> out;
        za::Future<void> done;
    };
    // Sized before the first run starts, because the callbacks keep references to their jobs and a
    // growing vector would invalidate them.
    std::vector<Job> jobs(kRuns);
    for (int r = 0; r < kRuns; ++r) {
        auto& job = jobs[static_cast<std::size_t>(r)];
        job.position = GetReadCallbackRange({0, kFrames}, 64, 8, 16).GetMin();
        auto g = CreateAudioProcessingGenerator(evaluator, c, {0, kFrames}, [&job, r](float* const* ch, std::int64_t n) {
            // The zeros before frame 0 fall into the padding, which is cut from the output. Past
            // kFrames the constant simply goes on, so the end shows no step either.
            for (std::int64_t i = 0; i < n; ++i, ++job.position)
                ch[0][i] = job.position >= 0 ? static_cast<float>(r + 1) : 0.0f;
        });
        // No lock is needed: reads and writes within one run happen one at a time, and no two runs
        // share a job.
        job.done = RunOfflineProcessing(g, [&job](const float* const* ch, std::int64_t n) {
            job.out.insert(job.out.end(), ch[0], ch[0] + n);
        });
    }
    for (int r = 0; r < kRuns; ++r) {
        auto& job = jobs[static_cast<std::size_t>(r)];
        ASSERT_TRUE(za::WaitForUntypedUntil(job.done, Deadline()));
        EXPECT_EQ(job.done.GetResult(), zel::result::kSuccess);
        ASSERT_EQ(job.out.size(), static_cast<std::size_t>(kFrames));
        // A constant input gives a constant output: the crossfade of equal values is exact
        // up to rounding of the weights.
        for (std::size_t i = 0; i < job.out.size(); ++i)
            ASSERT_NEAR(job.out[i], 2.0f * static_cast<float>(r + 1), 1e-5f) << "run " << r << " frame " << i;
    }
    ml::UnregisterModel(id);
}
