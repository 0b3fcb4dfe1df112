/*
 * Turns planes, one vector of samples per channel, into an interleaved float file and back, so
 * that a test can hand zelhost a signal and compare the result channel by channel. Trouble in
 * writing raises a fatal gtest assertion, which leaves the helper but not the calling test.
 * Trouble in reading answers no planes, so callers check the count they get.
 */
#pragma once
// 32-bit float WAVE files at 48 kHz written from and read into planes, for the tests that run
// zelhost over files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zelaudiofile/WaveFile.h"
#include "zelcore/strings.h"

namespace float_wave_files {

using Planes = std::vector<std::vector<float>>;

// The first plane's length sets the frame count for all, so there must be at least one plane and
// none may be shorter than the first.
inline void WriteWave(const std::string& path, const Planes& planes, const zelmediatypes::AudioChannelLayout& layout)
{
    using zelaudiofile::WaveFile;
    std::uint32_t error = 0;
    const auto channels = static_cast<std::uint32_t>(planes.size());
    auto file = WaveFile::Create(zel::string::UTF8to16(path), 48000, channels, 4, 32, WaveFile::kSampleFormatFloat, layout, 0,
                                 &error, false);
    ASSERT_TRUE(file);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < planes[0].size(); ++i)
        for (const auto& p : planes) interleaved.push_back(p[i]);
    // The length is in bytes: two planes of 9600 samples make 19200 floats, 76800 bytes.
    ASSERT_TRUE(file->WriteSampleBytes(0, static_cast<std::int32_t>(interleaved.size() * 4),
                                       reinterpret_cast<const std::uint8_t*>(interleaved.data()), &error));
    ASSERT_TRUE(file->Close());
}

// Stereo for two planes, mono otherwise.
inline void WriteWave(const std::string& path, const Planes& planes)
{
    WriteWave(path, planes,
              planes.size() == 2 ? zelmediatypes::CreateStereoChannelLayout() : zelmediatypes::CreateMonoChannelLayout());
}

// The file's planes; none when it cannot be opened or read.
inline Planes ReadWave(const std::string& path)
{
    using zelaudiofile::WaveFile;
    WaveFile::OpenStatus status;
    auto file = WaveFile::Open(zel::string::UTF8to16(path), &status, false);
    if (!file) return {};
    const auto channels = static_cast<std::size_t>(file->GetChannelCount());
    const auto frames = static_cast<std::size_t>(file->GetSampleCount());
    std::vector<std::uint8_t> bytes(frames * channels * static_cast<std::size_t>(file->GetBytesPerSample()));
    if (!file->ReadSampleBytes(0, static_cast<std::int64_t>(bytes.size()), bytes.data())) return {};
    Planes planes(channels, std::vector<float>(frames));
    // Each pass starts at the channel's own first sample and steps over the others: in a stereo
    // float file plane 1 starts at byte 4 and takes every second sample.
    for (std::size_t c = 0; c < channels; ++c)
        file->GetSampleConverter()(bytes.data() + c * static_cast<std::size_t>(file->GetBytesPerSample()),
                                   planes[c].data(), static_cast<std::uint32_t>(frames),
                                   static_cast<std::int32_t>(channels));
    return planes;
}

}  // namespace float_wave_files
