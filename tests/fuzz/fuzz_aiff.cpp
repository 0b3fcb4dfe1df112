// Opens arbitrary bytes as an AIFF or AIFC file from memory and, when that succeeds, reads,
// fixes and converts every sample the way the impulse loader does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelaudiofile/AiffFile.h"
#include "zelcore/filesupport.h"

namespace {
const auto kMemory = zel::filesupport::MemoryFileBackend::Mount(L"mem:");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using zelaudiofile::AiffFile;
    const zel::WString path = L"mem:/fuzz.aif";
    kMemory->SetContents(path, data, size);
    AiffFile::Error error;
    auto file = AiffFile::Open(path, true, &error);
    if (file) {
        const std::int64_t channels = file->GetChannelCount(), width = file->GetBytesPerSample();
        const std::int64_t frames = file->GetSampleCount();
        const auto total = frames * channels * width;
        // The frames a file reports always fit in its bytes.
        if (total < 0 || total > static_cast<std::int64_t>(size)) __builtin_trap();
        {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total)), fixed(bytes.size());
            if (file->ReadSampleBytes(0, total, bytes.data())) {
                const std::uint8_t* source = bytes.data();
                if (auto raw = file->GetRawSampleConverter()) {
                    raw(bytes.data(), fixed.data(), static_cast<std::int32_t>(total), 1);
                    source = fixed.data();
                }
                std::vector<float> plane(static_cast<std::size_t>(frames));
                if (auto convert = file->GetSampleConverter())
                    for (std::int64_t c = 0; c < channels; ++c)
                        convert(source + c * width, plane.data(), static_cast<std::uint32_t>(frames),
                                static_cast<std::int32_t>(channels));
            }
        }
        std::uint8_t probe[16];
        file->ReadSampleBytes(total, 16, probe);
        file->GetChannelLayout();
    }
    kMemory->Delete(path);
    return 0;
}
