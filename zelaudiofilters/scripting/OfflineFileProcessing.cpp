/*
 * Runs a filter over a given number of frames block by block, and moves frames between wave files
 * and planar float buffers. ProcessAudioFilterOffline pulls each block through the read callback,
 * passes it to the filter, directly or through its host, and pushes the result to the write
 * callback with the filter's latency cut from the front. The wave file functions have the shape
 * such callbacks need: they take a frame position and a count, and keep interleaved bytes in a
 * scratch vector that the caller owns and reuses. Failures are told by false or null answers.
 */
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "zelaudiofile/SampleConverters.h"
#include "zelcore/filesupport.h"
#include "zelcore/strings.h"

namespace zelaudiofilters::scripting {

namespace fs = zel::filesupport;

bool IsSameFile(const WString& a, const WString& b)
{
    if (a == b) return true;
    // Paths of another back end (memory files) compare as text.
    if (fs::GetBackend(a) != fs::GetBackend(L"/") || fs::GetBackend(b) != fs::GetBackend(L"/")) return false;
    const std::filesystem::path pa(zel::string::UTF16to8(a)), pb(zel::string::UTF16to8(b));
    std::error_code ec;
    // Links to one file match here although their names differ. When a file does not exist this
    // answers false with ec set; that error is ignored on purpose, and the names are compared
    // below instead.
    if (std::filesystem::equivalent(pa, pb, ec)) return true;
    const auto ca = std::filesystem::weakly_canonical(pa, ec);
    if (ec) return false;
    const auto cb = std::filesystem::weakly_canonical(pb, ec);
    return !ec && ca == cb;
}

std::shared_ptr<WaveFile> CreateOutputWaveFile(const WString& path, WaveFile* input)
{
    if (!input || IsSameFile(path, input->GetPath())) return {};
    // A negative channel count becomes 0 before the cast, which would otherwise turn it into a
    // huge unsigned number.
    return CreateOutputWaveFile(path, input->GetSampleRate(),
                                static_cast<std::uint32_t>(std::max(0, input->GetChannelCount())),
                                input->GetChannelLayout());
}

std::shared_ptr<WaveFile> CreateOutputWaveFile(const WString& path, std::uint32_t sampleRate, std::uint32_t channelCount,
                                               const zelaudiofile::ChannelLayout& layout)
{
    const fs::File file(path, 0);
    if (!fs::FileUtils::EnsureDirectoryExists(file.Parent().FullPath())) return {};
    std::uint32_t error = 0;
    auto created = WaveFile::Create(path, sampleRate, channelCount, 4, 32, WaveFile::kSampleFormatFloat, layout, 0,
                                    &error, false);
    // Ownership moves into the shared pointer, which holds null when creation failed. The format
    // asked for, 4-byte float, is the one WriteWaveFileSamples accepts.
    return std::shared_ptr<WaveFile>(created.release());
}

namespace {

// Hands the output frames of one block that lie at or after the latency to the write callback.
bool WriteBlock(const WriteCallback& write, dsp::AudioBuffer& output, std::int64_t p, std::int64_t n,
                std::int64_t latency)
{
    // With a latency of 100 and blocks of 8192, the first block skips 100 frames and stores 8092
    // at position 0; the next one, at p = 8192, is stored at 8092, so the output has no gap.
    if (p >= latency) return write(p - latency, n, dsp::AudioSubBuffer(output, 0, static_cast<std::size_t>(n)));
    if (p + n > latency) {
        const auto skip = static_cast<std::size_t>(latency - p);
        return write(0, p + n - latency, dsp::AudioSubBuffer(output, skip, static_cast<std::size_t>(p + n - latency)));
    }
    // The whole block lies before the latency: nothing is stored, and that counts as success.
    return true;
}

// False when the host refused to process (a filter that suspended itself): the output block
// would hold nothing meaningful.
bool RunBlock(AudioFilter& filter, dsp::AudioBuffer& input, dsp::AudioBuffer& output, int frames)
{
    SilenceFlags outFlags;
    if (auto* host = filter.GetAudioFilterHost()) {
        const bool processed =
            host->ProcessBlock(filter, input.GetPlanes(), output.GetPlanes(), frames, SilenceFlags(), outFlags);
        // Runs after a refused block too, so that messages posted meanwhile are handled before the
        // next block.
        host->RunMainThreadMessages();
        return processed;
    }
    filter.Process(input.GetPlanes(), output.GetPlanes(), frames, SilenceFlags(), outFlags);
    return true;
}

}  // namespace

bool ProcessAudioFilterOffline(const std::shared_ptr<AudioFilter>& filter, std::int64_t frameCount,
                               std::uint64_t channelCount, const ReadCallback& read, const WriteCallback& write,
                               int blockFrames)
{
    if (!filter) return false;
    const std::int64_t frames = std::max<std::int64_t>(0, frameCount);
    // The filter may have configured more channels than the file holds: give it planes for all
    // of them (extra inputs stay silent, extra outputs are not written).
    const auto planes = std::max<std::size_t>(
        {static_cast<std::size_t>(channelCount), static_cast<std::size_t>(std::max(0, filter->GetNumberOfInputChannels())),
         static_cast<std::size_t>(std::max(0, filter->GetNumberOfOutputChannels()))});
    filter->Resume();
    // Read after Resume, since the delay may depend on the state the filter takes up there.
    const std::int64_t latency = std::max(0, filter->GetInitialDelay());
    // Blocks no longer than the whole pass (a short file of many channels needs small buffers)
    // and no longer than the filter takes, so that nothing has to cut them again.
    std::int64_t block = std::clamp<std::int64_t>(frames + latency, 1, std::max(1, blockFrames));
    // For 1000 frames and a latency of 200 the block is 1200 frames; a filter that takes at most
    // 512 brings it down to 512. An answer of 0 or less sets no limit.
    if (const int most = filter->GetMaxProcessingBlockSize(); most > 0) block = std::min<std::int64_t>(block, most);
    dsp::AudioBuffer input(planes, static_cast<std::size_t>(block)), output(planes, static_cast<std::size_t>(block));

    bool ok = true;
    std::int64_t p = 0;
    while (ok && p < frames) {
        const std::int64_t n = std::min(frames - p, block);
        // A failed read skips the tail below as well, but still reaches Suspend.
        if (!read(p, n, input)) {
            ok = false;
            break;
        }
        ok = RunBlock(*filter, input, output, static_cast<int>(n)) && WriteBlock(write, output, p, n, latency);
        p += n;
    }
    if (ok) {
        // The last frames are still inside the filter. Feeding it as many silent frames as its
        // latency brings them out: 1000 frames with a latency of 200 need 1200 frames of
        // processing.
        input.Zero();
        while (ok && p < frames + latency) {
            const std::int64_t n = std::min(frames + latency - p, block);
            ok = RunBlock(*filter, input, output, static_cast<int>(n)) && WriteBlock(write, output, p, n, latency);
            p += n;
        }
    }
    filter->Suspend();
    return ok;
}

bool ReadWaveFileSamples(const std::shared_ptr<WaveFile>& file, std::int64_t position, std::int64_t count,
                         std::vector<std::uint8_t>& scratch, dsp::AudioBuffer& destination)
{
    if (!file || position < 0 || count < 0) return false;
    const auto converter = file->GetSampleConverter();
    const std::int64_t width = file->GetBytesPerSample();
    const std::int64_t channels = file->GetChannelCount();
    // The converter takes a 32-bit frame count, hence the upper limit on count.
    if (!converter || destination.GetNumChannels() < static_cast<std::size_t>(channels) ||
        destination.GetNumFrames() < static_cast<std::size_t>(count) || count > 0xFFFFFFFFll)
        return false;
    const std::int64_t bytes = count * channels * width;
    // The vector only grows, so repeated calls with equal blocks allocate once.
    if (scratch.size() < static_cast<std::size_t>(bytes)) scratch.resize(static_cast<std::size_t>(bytes));
    if (!file->ReadSampleBytes(position * channels * width, bytes, scratch.data())) return false;
    // Each channel starts at its own sample in the first frame and steps over the others: in
    // 16-bit stereo, channel 1 starts at byte 2 and moves on by 2 samples.
    for (std::int64_t c = 0; c < channels; ++c)
        converter(scratch.data() + c * width, destination.GetChannel(static_cast<std::size_t>(c)),
                  static_cast<std::uint32_t>(count), static_cast<std::int32_t>(channels));
    return true;
}

bool WriteWaveFileSamples(const std::shared_ptr<WaveFile>& file, std::int64_t position, std::int64_t count,
                          std::vector<std::uint8_t>& scratch, const dsp::AudioSubBuffer& source)
{
    if (!file || position < 0 || count < 0) return false;
    const std::int64_t channels = file->GetChannelCount();
    if (file->GetSampleFormat() != WaveFile::kSampleFormatFloat || file->GetBytesPerSample() != 4 ||
        source.GetNumChannels() < static_cast<std::size_t>(channels) ||
        source.GetNumFrames() < static_cast<std::size_t>(count))
        return false;
    const std::int64_t bytes = count * channels * 4;
    // The byte count is passed on as a signed 32-bit number, so one call stores less than 2 GiB,
    // which is at most 268435455 stereo frames.
    if (bytes > 0x7FFFFFFF) return false;
    if (scratch.size() < static_cast<std::size_t>(bytes)) scratch.resize(static_cast<std::size_t>(bytes));
    auto* interleaved = reinterpret_cast<float*>(scratch.data());
    for (std::int64_t c = 0; c < channels; ++c)
        zelaudiofile::InterleaveFloat(source.GetChannel(static_cast<std::size_t>(c)), interleaved + c,
                                      static_cast<std::uint32_t>(count), static_cast<std::int32_t>(channels));
    std::uint32_t error = 0;
    return file->WriteSampleBytes(static_cast<std::uint64_t>(position * channels * 4), static_cast<std::int32_t>(bytes),
                                  scratch.data(), &error);
}

bool WriteWaveFileSamples(const std::shared_ptr<WaveFile>& file, std::int64_t position, std::int64_t count,
                          std::vector<std::uint8_t>& scratch, dsp::AudioBuffer& source)
{
    return WriteWaveFileSamples(file, position, count, scratch, dsp::AudioSubBuffer(source));
}

}  // namespace zelaudiofilters::scripting
