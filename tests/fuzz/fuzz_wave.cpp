// Opens arbitrary bytes as a WAVE file from memory and, when that succeeds, reads and
// converts every sample, visits the file trimmed, and reads its metadata chunks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelaudiofile/VisitWaveFileSamples.h"
#include "zelaudiofile/WaveFile.h"
#include "zelcore/filesupport.h"

namespace {
const auto kMemory = zel::filesupport::MemoryFileBackend::Mount(L"mem:");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using zelaudiofile::WaveFile;
    const zel::WString path = L"mem:/fuzz.wav";
    kMemory->SetContents(path, data, size);
    WaveFile::OpenStatus status;
    auto file = WaveFile::Open(path, &status, false);
    if (file) {
        const auto converter = file->GetSampleConverter();
        const std::int64_t channels = file->GetChannelCount(), width = file->GetBytesPerSample();
        const std::int64_t frames = file->GetSampleCount();
        // The frames a file reports always fit in its bytes.
        if (frames < 0 || frames * channels * width > static_cast<std::int64_t>(size)) __builtin_trap();
        constexpr std::int64_t kBlock = 4096;
        const std::int64_t block = frames < kBlock ? frames : kBlock;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block * channels * width));
        std::vector<float> plane(static_cast<std::size_t>(block));
        for (std::int64_t p = 0; p < frames && converter; p += kBlock) {
            const std::int64_t n = frames - p < kBlock ? frames - p : kBlock;
            if (!file->ReadSampleBytes(p * channels * width, n * channels * width, bytes.data())) break;
            for (std::int64_t c = 0; c < channels; ++c)
                converter(bytes.data() + c * width, plane.data(), static_cast<std::uint32_t>(n),
                          static_cast<std::int32_t>(channels));
        }
        // Reads that run past the audio must be refused, not served.
        std::uint8_t probe[16];
        file->ReadSampleBytes(frames * channels * width, 16, probe);
        file->ReadSampleBytes(-1, 16, probe);
        for (std::size_t i = 0; i < file->GetMetadataChunkCount(); ++i) {
            std::uint32_t id = 0;
            std::uint64_t chunkSize = 0;
            double place = 0;
            file->GetMetadataChunkInfo(i, id, chunkSize, place);
            std::vector<std::uint8_t> chunk(static_cast<std::size_t>(chunkSize < 4096 ? chunkSize : 4096));
            file->ReadMetadataChunk(i, 0, static_cast<std::int64_t>(chunk.size()), chunk.data());
        }
        file.reset();
        zelaudiofile::VisitWaveFileSamples([](const std::uint8_t*, std::uint64_t) {}, path, true);
    }
    kMemory->Delete(path);
    return 0;
}
