/*
 * Loads a set of head-related impulse responses from a folder of WAVE files and exposes it as
 * float planes with a descriptor. The loading functions at the end turn standard exceptions into
 * null and pass the work to the static loaders of CpicHRIR, which create an empty set and fill it
 * from one folder. For each azimuth the fill derives a left and a right file name, then reads,
 * checks and converts each file into its own buffer. The first file fixes the sample rate and
 * length that the later ones must match, and a single failure discards the whole set.
 */
#include "zelaudiofilters/spatial/HRIR.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters::ambisonics::binauralizer {

namespace {

// Upper limit on frames per file, tested before sample memory is allocated. It also keeps the
// 32-bit product of frames and sample size in LoadAzimuth small: 8192 frames of 4 bytes make
// 32768.
constexpr std::uint32_t kMaxFrames = 8192;

// Whole degrees in ascending order. The position is the azimuth index of the plane tables, and the
// value goes into the file name, so an angle added here makes two more files mandatory.
const std::vector<float> kCpicAzimuths = {-80, -65, -55, -45, -40, -35, -30, -25, -20, -15, -10, -5, 0,
                                          5,   10,  15,  20,  25,  30,  35,  40,  45,  55,  65,  80};

// -45 + 5.625 k to the nearest whole degree, halves away from zero.
std::vector<float> MakeElevations()
{
    std::vector<float> e;
    // For example, k = 1 gives -39.375 and so -39, k = 4 gives -22.5 and so -23, and k = 49 gives
    // 230.625 and so 231.
    for (int k = 0; k < 50; ++k) e.push_back(static_cast<float>(std::round(-45.0 + 5.625 * k)));
    return e;
}
const std::vector<float> kCpicElevations = MakeElevations();

const WString kCpicLeftEar = L"left";
const WString kCpicRightEar = L"right";
const std::vector<WString> kCpicExtensions = {L"wav"};

constexpr const char* kUnableToOpen =
    "$$$/zelaudiofilters/ambisonics/cpic/UnableToOpen=Error @0, when reading file:#{endl}@1";
constexpr const char* kInvalidChannels =
    "$$$/zelaudiofilters/ambisonics/cpic/InvalidChannels=Invalid number of channels:#{endl}@0";
constexpr const char* kInvalidSampleRate = "$$$/zelaudiofilters/ambisonics/cpic/InvalidSampleRate=Sample rate mismatch.";
constexpr const char* kInvalidDuration = "$$$/zelaudiofilters/ambisonics/cpic/InvalidDuration=Duration mismatch.";
constexpr const char* kUnsupported = "$$$/zelaudiofilters/ambisonics/cpic/Unsupported=Unsupported file format.#{endl}@0";
constexpr const char* kTooLong = "$$$/zelaudiofilters/ambisonics/cpic/TooLong=File duration is too long.";
constexpr const char* kFolderNotFound = "$$$/zelaudiofilters/ambisonics/cpic/FolderNotFound=Folder not found:#{endl}@0";
constexpr const char* kFileNotFound = "$$$/zelaudiofilters/ambisonics/cpic/FileNotFound=File not found:#{endl}@0";

WString Decimal(unsigned long long v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu", v);
    return WString(text, text + std::char_traits<char>::length(text));
}

}  // namespace

HRIR::~HRIR() = default;

const std::vector<float>& CpicAzimuths() { return kCpicAzimuths; }
const std::vector<float>& CpicElevations() { return kCpicElevations; }

// The digits come from the absolute value and the sign becomes a prefix: -80 with the ear "left"
// gives "neg80azleft.wav", 5 gives "5azleft.wav".
WString GetAzimuthFileName(int azimuth, const WString& ear)
{
    char number[16];
    std::snprintf(number, sizeof number, "%i", azimuth < 0 ? -azimuth : azimuth);
    return zel::string::ReplaceInString(L"@0@1az@2.@3", azimuth < 0 ? WString(L"neg") : WString(),
                                        WString(number, number + std::char_traits<char>::length(number)), ear,
                                        kCpicExtensions.front());
}

// The descriptor and the base pointers left_ and right_ point into this object's own vectors, so
// those must not be resized afterwards, and a copied set would still point into its source. The
// plane tables start at full size with null entries, which lets LoadAzimuth fill a slot without
// moving them.
CpicHRIR::CpicHRIR()
    : azimuths_(kCpicAzimuths),
      elevations_(kCpicElevations),
      leftPlanes_(kCpicAzimuths.size(), nullptr),
      rightPlanes_(kCpicAzimuths.size(), nullptr)
{
    descriptor_.elevationCount = static_cast<std::uint32_t>(elevations_.size());
    descriptor_.elevations = elevations_.data();
    descriptor_.azimuthCount = static_cast<std::uint32_t>(azimuths_.size());
    descriptor_.azimuths = azimuths_.data();
    left_ = leftPlanes_.data();
    right_ = rightPlanes_.data();
}

// Reads one file, appends its buffer and stores the planes in the slot that plane refers to. A
// rejected file may already have set the rate or length, so after false the set has to be dropped,
// not retried.
bool CpicHRIR::LoadAzimuth(const zel::filesupport::File& file, std::vector<float**>::iterator plane,
                           std::vector<dsp::AudioBuffer>& buffers, WString& error)
{
    zelaudiofile::WaveFile::OpenStatus status;
    auto wave = zelaudiofile::WaveFile::Open(file.FullPath(), &status, false);
    if (!wave) {
        error = FormatLocalizedString(kUnableToOpen, zel::string::NumberToString(status.code, 1, 2, {}, 31),
                                      file.FullPath());
        return false;
    }
    const std::int32_t channels = wave->GetChannelCount();
    // Channel c becomes elevation index c, so the count must equal the 50 elevations.
    if (channels != static_cast<std::int32_t>(elevations_.size())) {
        error = FormatLocalizedString(kInvalidChannels, Decimal(static_cast<unsigned long long>(channels)));
        return false;
    }
    const std::uint32_t rate = wave->GetSampleRate();
    // Zero means that no file has been read yet: the first one sets the rate, the others are
    // compared with it. The length below works the same way.
    if (sampleRate_ == 0)
        sampleRate_ = rate;
    else if (rate != sampleRate_) {
        error = Localize(kInvalidSampleRate);
        return false;
    }
    const auto frames = static_cast<std::uint32_t>(wave->GetSampleCount());
    if (length_ == 0)
        length_ = frames;
    else if (frames != length_) {
        error = Localize(kInvalidDuration);
        return false;
    }
    const zelaudiofile::SampleConverter convert = wave->GetSampleConverter();
    if (!convert) {
        error = FormatLocalizedString(kUnsupported, file.FullPath());
        return false;
    }
    if (frames > kMaxFrames) {
        error = Localize(kTooLong);
        return false;
    }
    const auto bytesPerSample = static_cast<std::uint32_t>(wave->GetBytesPerSample());
    const std::uint64_t byteCount =
        static_cast<std::uint64_t>(bytesPerSample * frames) * static_cast<std::uint64_t>(channels);
    // This case leaves by exception and sets no message; GetDefaultHRIR and LoadHRIR catch it and
    // return null.
    if (byteCount == 0) throw std::out_of_range("HRIR file without samples");
    std::vector<std::uint8_t> bytes(byteCount, 0);
    if (!wave->ReadSampleBytes(0, static_cast<std::int64_t>(byteCount), bytes.data())) return false;
    buffers.emplace_back(static_cast<std::size_t>(channels), frames);
    dsp::AudioBuffer& buffer = buffers.back();
    // Samples are interleaved, so each channel starts one sample further in and steps over the
    // whole frame. With 2-byte samples channel 3 starts at byte 6 and its next sample lies 100
    // bytes later.
    for (std::int32_t c = 0; c < channels; ++c)
        convert(bytes.data() + static_cast<std::size_t>(c) * bytesPerSample, buffer.GetChannel(static_cast<std::size_t>(c)),
                frames, channels);
    *plane = buffer.GetPlanes();
    return true;
}

// Runs once per set, on a new object. A second run would append to the same buffer lists and
// outgrow the space reserved below.
bool CpicHRIR::Load(const zel::filesupport::Dir& dir, WString& error)
{
    if (!dir.Exists()) {
        error = FormatLocalizedString(kFolderNotFound, dir.FullPath());
        return false;
    }
    // Plane pointers are handed out as buffers are added: no buffer may move.
    leftBuffers_.reserve(azimuths_.size());
    rightBuffers_.reserve(azimuths_.size());
    for (std::size_t i = 0; i < azimuths_.size(); ++i) {
        const int azimuth = static_cast<int>(azimuths_[i]);
        const zel::filesupport::File left(dir, GetAzimuthFileName(azimuth, kCpicLeftEar));
        if (!left.Exists()) {
            error = FormatLocalizedString(kFileNotFound, left.FullPath());
            return false;
        }
        if (!LoadAzimuth(left, leftPlanes_.begin() + static_cast<std::ptrdiff_t>(i), leftBuffers_, error)) return false;
        const zel::filesupport::File right(dir, GetAzimuthFileName(azimuth, kCpicRightEar));
        if (!right.Exists()) {
            error = FormatLocalizedString(kFileNotFound, right.FullPath());
            return false;
        }
        if (!LoadAzimuth(right, rightPlanes_.begin() + static_cast<std::ptrdiff_t>(i), rightBuffers_, error))
            return false;
    }
    descriptor_.length = length_;
    // Size of one ear's data at four bytes per float: 50 * 25 * 200 frames * 4 is 1,000,000. At
    // the limit of 8192 frames it is 40,960,000, which still fits 32 bits.
    descriptor_.earBytes = descriptor_.elevationCount * descriptor_.azimuthCount * length_ * 4u;
    return true;
}

// The named file only selects the folder: it must exist and have a known extension, but any such
// file in the folder leads to the same set. An empty path gives null and leaves error alone.
std::shared_ptr<HRIR> CpicHRIR::Load(const WString& path, WString& error)
{
    if (path.empty()) return nullptr;
    const zel::filesupport::File file(path, 0);
    if (!file.Exists()) {
        error = FormatLocalizedString(kFileNotFound, path);
        return nullptr;
    }
    WString extension = file.GetExtension();
    if (!extension.empty() && extension.front() == L'.') extension.erase(0, 1);
    bool known = false;
    for (const auto& e : kCpicExtensions) known = known || e == extension;
    if (!known) {
        error = FormatLocalizedString(kUnsupported, path);
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<CpicHRIR> set(new CpicHRIR());
    if (!set->Load(file.Parent(), error)) return nullptr;
    return set;
}

// The message of a failed load is dropped here; the caller learns only that there is no set.
std::shared_ptr<HRIR> CpicHRIR::LoadDefault()
{
    const zel::filesupport::Dir dir = utility::GetImpulsesDir();
    if (!dir.Exists()) return nullptr;
    std::shared_ptr<CpicHRIR> set(new CpicHRIR());
    WString error;
    if (!set->Load(dir, error)) return nullptr;
    return set;
}

FormatList CpicHRIR::GetSupportedFormats()
{
    // The @0 in the label is returned unfilled, next to the extensions.
    return {{"$$$/zelaudiofilters/ambisonics/binauralizer/CPIC_HRIR/WAVFiles=CPIC HRIR (@0)", kCpicExtensions}};
}

}  // namespace zelaudiofilters::ambisonics::binauralizer

namespace zelaudiofilters {

std::shared_ptr<ambisonics::binauralizer::HRIR> GetDefaultHRIR()
{
    try {
        return ambisonics::binauralizer::CpicHRIR::LoadDefault();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<ambisonics::binauralizer::HRIR> LoadHRIR(const WString& path, WString& error)
{
    if (path.empty()) return nullptr;
    try {
        return ambisonics::binauralizer::CpicHRIR::Load(path, error);
    } catch (const std::exception&) {
        return nullptr;
    }
}

ambisonics::binauralizer::FormatList GetSupportedHRIRFormats()
{
    return ambisonics::binauralizer::CpicHRIR::GetSupportedFormats();
}

}  // namespace zelaudiofilters
