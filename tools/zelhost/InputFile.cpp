#include "InputFile.h"

#include <cmath>

#include "Common.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"

namespace zelhost {

std::string OpenStatusText(const WaveFile::OpenStatus& status)
{
    switch (status.code) {
    case WaveFile::kOpenFileNotFound: return "no such file";
    case WaveFile::kOpenNotWave: return "not a WAVE file";
    case WaveFile::kOpenReadError: return "read error";
    case WaveFile::kOpenNoFormat: return "no fmt chunk";
    case WaveFile::kOpenFormatTooLarge: return "fmt chunk too large";
    case WaveFile::kOpenFormatReadError: return "fmt chunk unreadable";
    case WaveFile::kOpenUnknownEncoding: return "unsupported format tag " + std::to_string(status.detail);
    case WaveFile::kOpenInvalidFormat: return "the format describes no readable audio";
    case WaveFile::kOpenMSADPCM: return "MS ADPCM is not supported";
    case WaveFile::kOpenIMAADPCM: return "IMA ADPCM is not supported";
    case WaveFile::kOpenALaw: return "A-law is not supported";
    case WaveFile::kOpenMuLaw: return "mu-law is not supported";
    case WaveFile::kOpenGSM610: return "GSM 6.10 is not supported";
    default: return "cannot open (status " + std::to_string(status.code) + ")";
    }
}

std::string AiffErrorText(const zelaudiofile::AiffFile::Error& error)
{
    using zelaudiofile::AiffFile;
    switch (error.code) {
    case AiffFile::kNotAiff: return "not an AIFF file";
    case AiffFile::kChunkReadError: return "read error";
    case AiffFile::kBadCOMM: return "missing or damaged COMM chunk";
    case AiffFile::kBadSSND: return "missing or damaged SSND chunk";
    case AiffFile::kUnknownCompression: return "unsupported compression '" + Narrow(error.compressionType) + "'";
    case AiffFile::kUnsupportedBits: return "unsupported sample size of " + std::to_string(error.detail) + " bits";
    default: return "cannot open (AIFF error " + std::to_string(error.code) + ")";
    }
}

InputFile::InputFile(const std::string& fileName) : name(fileName)
{
    WaveFile::OpenStatus status;
    wave_.reset(WaveFile::Open(Wide(name), &status, false).release());
    if (wave_) {
        rate = wave_->GetSampleRate();
        channels = static_cast<std::size_t>(wave_->GetChannelCount());
        frames = wave_->GetSampleCount();
        layout = wave_->GetChannelLayout();
        return;
    }
    if (status.code != WaveFile::kOpenNotWave) Processing(name + ": " + OpenStatusText(status));
    zelaudiofile::AiffFile::Error error;
    aiff_ = zelaudiofile::AiffFile::Open(Wide(name), true, &error);
    if (!aiff_) {
        if (error.code == zelaudiofile::AiffFile::kNotAiff) Processing(name + ": neither a WAVE nor an AIFF file");
        Processing(name + ": " + AiffErrorText(error));
    }
    const double r = aiff_->GetSampleRate();
    if (!(r >= 1.0 && r <= 4294967295.0) || !aiff_->GetSampleConverter())
        Processing(name + ": unsupported AIFF sample rate or format");
    rate = static_cast<std::uint32_t>(std::lround(r));
    channels = static_cast<std::size_t>(aiff_->GetChannelCount());
    frames = aiff_->GetSampleCount();
    layout = aiff_->GetChannelLayout();
}

bool InputFile::Read(std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer)
{
    if (wave_) return zelaudiofilters::scripting::ReadWaveFileSamples(wave_, p, n, scratch_, buffer);
    const auto c = static_cast<std::int64_t>(channels), width = static_cast<std::int64_t>(aiff_->GetBytesPerSample());
    const auto bytes = static_cast<std::size_t>(n * c * width);
    if (buffer.GetNumChannels() < channels || buffer.GetNumFrames() < static_cast<std::size_t>(n)) return false;
    scratch_.resize(bytes);
    fixed_.resize(bytes);
    if (!aiff_->ReadSampleBytes(p * c * width, n * c * width, scratch_.data())) return false;
    const std::uint8_t* source = scratch_.data();
    if (auto raw = aiff_->GetRawSampleConverter()) {
        raw(scratch_.data(), fixed_.data(), static_cast<std::int32_t>(bytes), 1);
        source = fixed_.data();
    }
    for (std::size_t ch = 0; ch < channels; ++ch)
        aiff_->GetSampleConverter()(source + static_cast<std::int64_t>(ch) * width, buffer.GetChannel(ch),
                                    static_cast<std::uint32_t>(n), static_cast<std::int32_t>(c));
    return true;
}

}  // namespace zelhost
