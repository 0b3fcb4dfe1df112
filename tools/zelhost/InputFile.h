#pragma once
// The files zelhost reads (WAVE, AIFF and AIFC), and the texts of their open errors.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zelaudiofile/AiffFile.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiodsp/AudioBuffer.h"

namespace zelhost {

using zelaudiofile::WaveFile;

std::string OpenStatusText(const WaveFile::OpenStatus& status);
std::string AiffErrorText(const zelaudiofile::AiffFile::Error& error);

class InputFile {
public:
    // Opens name as WAVE, else as AIFF; a processing failure naming the file when neither opens.
    explicit InputFile(const std::string& name);

    WaveFile* Wave() const { return wave_.get(); }

    // Frames [p, p + n) as float into planes 0 .. channels - 1 of buffer.
    bool Read(std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer);

    std::string name;
    // Warnings to show before the job (a file that holds fewer frames than its header declares).
    std::vector<std::string> warnings;
    std::uint32_t rate = 0;
    std::size_t channels = 0;
    std::int64_t frames = 0;
    zelaudiofile::ChannelLayout layout;

private:
    std::shared_ptr<WaveFile> wave_;
    std::unique_ptr<zelaudiofile::AiffFile> aiff_;
    std::vector<std::uint8_t> scratch_, fixed_;
};

}  // namespace zelhost
