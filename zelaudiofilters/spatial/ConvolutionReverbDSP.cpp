#include "zelaudiofilters/spatial/ConvolutionReverbDSP.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <immintrin.h>
#include <filesystem>
#include <system_error>
#include <limits>
#include <mutex>
#include <thread>

#include "zelaccelerate/vector.h"
#include "zelaudiodsp/AudioProcessor.h"
#include "zelaudiodsp/utility/Resample.h"
#include "zelaudiofile/AiffFile.h"
#include "zelaudiofile/OpenErrorText.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilters/framework/Library.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters::convolutionreverb {

const std::array<const wchar_t*, kImpulseTableSize> kConvolutionReverbImpulseFiles = {
    L"ConvolutionReverbClassroom.wav",
    L"ConvolutionReverbEmptyLivingroom.wav",
    L"ConvolutionReverbEndlessTunnel.wav",
    L"ConvolutionReverbGallery.wav",
    L"ConvolutionReverbHall.wav",
    L"ConvolutionReverbInTheOtherRoom.wav",
    L"ConvolutionReverbInsideCar.wav",
    L"ConvolutionReverbInsideShowerDoorClosed.wav",
    L"ConvolutionReverbLargeBathroom.wav",
    L"ConvolutionReverbLectureHall.wav",
    L"ConvolutionReverbLivingRoom.wav",
    L"ConvolutionReverbLockerRoom.wav",
    L"ConvolutionReverbMassiveCavern.wav",
    L"ConvolutionReverbMediumSizedCave.wav",
    L"ConvolutionReverbNarrowSpiralStaircase.wav",
    L"ConvolutionReverbReverseTunnel.wav",
    L"ConvolutionReverbTheSingularity.wav",
};

const std::array<const wchar_t*, kImpulseTableSize> kSurroundReverbImpulseFiles = {
    L"SurroundReverbCathedral.wav",
    L"SurroundReverbDeepWell.wav",
    L"SurroundReverbDrumRoom.wav",
    L"SurroundReverbFullSizeAuditorium.wav",
    L"SurroundReverbLargeConcertHall.wav",
    L"SurroundReverbLargeDome.wav",
    L"SurroundReverbLargeMetallicCylinder.wav",
    L"SurroundReverbLargeTank.wav",
    L"SurroundReverbMidSizeAuditorium.wav",
    L"SurroundReverbMidSizedRoom.wav",
    L"SurroundReverbMixedImpulses.wav",
    L"SurroundReverbOctagonalRoom.wav",
    L"SurroundReverbOpenAirStadium.wav",
    L"SurroundReverbOpenAirTheatre.wav",
    L"SurroundReverbSmallRoom.wav",
    L"SurroundReverbSpaceCapsule.wav",
    L"SurroundReverbTheatre.wav",
};

namespace {

constexpr const char* kLockQueue = "zelaudiofilters::convolutionreverb::ConvolutionReverbDSP::QueueImpulseUpdate";
constexpr const char* kLockRun = "zelaudiofilters::convolutionreverb::ConvolutionReverbDSP::RunImpulseThread";
constexpr const char* kLockReset = "zelaudiofilters::convolutionreverb::ConvolutionReverbDSP::Reset";
constexpr const char* kLockLayout = "zelaudiofilters::convolutionreverb::ConvolutionReverbDSP::SetChannelLayout";
constexpr const char* kLockProcess = "zelaudiofilters::convolutionreverb::ConvolutionReverbDSP::Process";
constexpr int kWaitMs = 60000;

constexpr const char* kErrorNoFile =
    "$$$/zelaudiofilters/ConvolutionReverb/LoadError/NoFileSpecified=No impulse file specified.";
constexpr const char* kErrorMissing =
    "$$$/zelaudiofilters/ConvolutionReverb/LoadError/FileDoesNotExist=The impulse file @0 does not exist.";
constexpr const char* kErrorFormat =
    "$$$/zelaudiofilters/ConvolutionReverb/LoadError/UnsupportedFormat=The impulse file @0 has an unsupported format.";
constexpr const char* kErrorEmpty = "$$$/zelaudiofilters/ConvolutionReverb/LoadError/FileEmpty=The impulse file @0 is empty.";
constexpr const char* kErrorTooLarge =
    "$$$/zelaudiofilters/ConvolutionReverb/LoadError/FileTooLarge=The impulse file @0 is larger than 30MB.";
constexpr const char* kErrorUnknown =
    "$$$/zelaudiofilters/ConvolutionReverb/LoadError/Unknown=The impulse file @0 could not be loaded due to an "
    "unknown error.";
constexpr const char* kErrorReason =
    "$$$/zelaudiofilters/ConvolutionReverb/LoadError/Reason=The impulse file @0 could not be loaded: @1.";
constexpr const char* kErrorNotFinite =
    "$$$/zelaudiofilters/ConvolutionReverb/LoadError/NotFinite=The impulse file @0 holds a sample that is not a "
    "finite number at frame @1 (frames counted from 0).";

// Sample rates an impulse file may declare (those of the host's input files).
constexpr double kMinFileRate = 1000.0, kMaxFileRate = 1536000.0;
// Input frames converted beyond what shaping keeps when only a part is converted: more than
// the converter's filter reaches, so the kept frames are those of the whole conversion.
constexpr std::size_t kResampleMargin = 8192;

constexpr std::uint32_t kLabelLeft = 100, kLabelRight = 101, kLabelCenter = 102, kLabelLFE = 103,
                        kLabelLeftSurround = 104, kLabelRightSurround = 105;

// Surround send gains into bus L and bus R, by the input's position in the layout.
constexpr float kSendLeft[6] = {1.0f, 0.8f, 0.75f, 0.75f, 1.0f, 0.8f};
constexpr float kSendRight[6] = {0.8f, 1.0f, 0.75f, 0.75f, 0.8f, 1.0f};

const WString kWaveExtensions[] = {L"wav"};
const WString kAiffExtensions[] = {L"aif", L"aiff"};
const WString kSpaceDesignerExtensions[] = {L"sdir"};
// Read as AIFF too, though file dialogs are not offered it: AIFF-C files.
const WString kAiffCExtensions[] = {L"aifc"};

float Flush(float v)
{
    return std::abs(v) < 1e-10f ? 0.0f : v;
}

// Nearest integer, halves away from zero, for a value known to be finite and in range.
double RoundHalfAway(double x)
{
    return x < 0.0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
}

// A rate as the converter's unsigned integer: truncated; 0 when not finite and positive.
unsigned RateAsUnsigned(float rate)
{
    if (!(rate >= 1.0f) || !std::isfinite(rate) || rate >= 4294967296.0f) return 0;
    return static_cast<unsigned>(rate);
}

// The position a channel label takes in the surround routing. Side surrounds (a WAVE mask of
// 0x60F) are the surrounds of a 5.1 layout, as rear ones (0x3F) are; the channels left and
// right of centre are the front pair. Other labels (centre surround, heights) keep their own
// and get no reverb; an unlabelled channel is routed as a left one.
std::uint32_t SurroundRole(std::uint32_t label)
{
    switch (label) {
    case zelmediatypes::kAudioChannelLabel_LeftSideSurround: return kLabelLeftSurround;
    case zelmediatypes::kAudioChannelLabel_RightSideSurround: return kLabelRightSurround;
    case zelmediatypes::kAudioChannelLabel_LeftCenter: return kLabelLeft;
    case zelmediatypes::kAudioChannelLabel_RightCenter: return kLabelRight;
    default: return label;
    }
}

// Row of the send-gain table for an input: that of its 5.1 position when it has one (in a 5.1
// layout the same as its place in the layout), else its place in the layout.
std::size_t SendRow(std::uint32_t role, std::size_t position)
{
    if (role == 0) return 0;
    if (role >= kLabelLeft && role <= kLabelRightSurround) return role - kLabelLeft;
    return position;
}

// Frames the shaping keeps of an impulse of the given length: the room length's share, at
// least 2, and never more than the size limit allows for the channels.
std::size_t ShapedLength(std::size_t frames, float roomLength, std::size_t channels)
{
    const double limit = double(ConvolutionReverbDSP::kMaxImpulseBytes) / 4.0 / double(std::max<std::size_t>(channels, 1));
    const double wanted = double(frames) * double(roomLength);
    return wanted >= 2.0 ? static_cast<std::size_t>(std::min(RoundHalfAway(wanted), limit)) : std::size_t(2);
}

// An impulse far from unit level is brought near it by a power of two: exact, and undone by the
// normalisation, which depends only on the impulse's shape. Samples near the float limit then
// cannot overflow the shaping's sums, nor a quiet impulse fall below its flush of tiny values.
void ScaleTowardUnitPeak(std::vector<std::vector<float>>& channels)
{
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (float v : channel) peak = std::max(peak, std::abs(v));
    if (!(peak > 0.0f) || (peak >= 0x1p-16f && peak <= 0x1p16f)) return;
    const int exponent = std::ilogb(peak);
    for (auto& channel : channels)
        for (float& v : channel) v = std::ldexp(v, -exponent);
}

// Why a path that is no file can hold no impulse, when the system can tell: a directory, a
// FIFO, a device, or a path that cannot be looked at. Empty when nothing is there.
WString NotAFileReason(const WString& path)
{
    std::error_code ec;
    const auto st = std::filesystem::status(zel::string::UTF16to8(path), ec);
    if (ec) {
        const bool absent = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
        return absent ? WString() : zel::string::UTF8to16(ec.message());
    }
    switch (st.type()) {
    case std::filesystem::file_type::not_found: return {};
    case std::filesystem::file_type::directory: return L"it is a directory";
    case std::filesystem::file_type::fifo: return L"it is a FIFO, not a regular file";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: return L"it is a device, not a regular file";
    default: return L"it is not a regular file";
    }
}

// The system's reason when a file that exists cannot be opened for reading (no permission).
WString OpenFailureReason(const WString& path, const std::string& readerReason)
{
    if (FILE* f = std::fopen(zel::string::UTF16to8(path).c_str(), "rb")) {
        std::fclose(f);
        return zel::string::UTF8to16(readerReason);
    }
    const int error = errno;
    return zel::string::UTF8to16(error == ENOENT ? readerReason : std::error_code(error, std::generic_category()).message());
}

bool SilentChannel(SilenceFlags flags, std::size_t c)
{
    return c < 64 && flags.IsSet(c);
}

template <std::size_t N>
bool InList(const WString& extension, const WString (&list)[N])
{
    return std::find(std::begin(list), std::end(list), extension) != std::end(list);
}


// y = (x dry + wet s) gain per sample, in that order of operations (x and y may be the same
// plane). The AVX2 form does the same single products and sums eight samples at a time, so
// the results are the same.
void MixWetGeneric(std::size_t n, const float* x, const float* s, float dry, float wet, float gain, float* y)
{
    for (std::size_t i = 0; i < n; ++i) {
        float v = x[i] * dry;
        v += s[i] * wet;
        y[i] = v * gain;
    }
}
__attribute__((target("avx2"))) void MixWetAvx2(std::size_t n, const float* x, const float* s, float dry, float wet,
                                                float gain, float* y)
{
    const __m256 d = _mm256_set1_ps(dry), w = _mm256_set1_ps(wet), g = _mm256_set1_ps(gain);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + i), d), _mm256_mul_ps(_mm256_loadu_ps(s + i), w));
        _mm256_storeu_ps(y + i, _mm256_mul_ps(v, g));
    }
    MixWetGeneric(n - i, x + i, s + i, dry, wet, gain, y + i);
}
void MixWet(std::size_t n, const float* x, const float* s, float dry, float wet, float gain, float* y)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? MixWetAvx2 : MixWetGeneric)(n, x, s, dry, wet, gain, y);
}

}  // namespace

// Posts the loads requested where posting is not allowed: the processing thread (automation,
// program messages, a block that finds a request pending) only raises the engine's flag, and
// this thread looks at the flags of every live engine each millisecond and posts their loads.
// It runs while engines exist and sleeps otherwise. The object is never destroyed: its thread
// may still be waiting while the process exits.
struct ConvolutionReverbDSP::LoadPoller {
    static constexpr auto kInterval = std::chrono::milliseconds(1);

    static LoadPoller& Instance()
    {
        static LoadPoller* const poller = new LoadPoller;
        return *poller;
    }

    void Add(const std::shared_ptr<ConvolutionReverbDSP>& engine)
    {
        std::lock_guard lock(mutex_);
        engines_.push_back(engine);
        due_.reserve(engines_.size());
        if (!started_) {
            started_ = true;
            std::thread([this] { Run(); }).detach();
        }
        wake_.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (engines_.empty())
                wake_.wait(lock, [this] { return !engines_.empty(); });
            else
                wake_.wait_for(lock, kInterval);
            // Engines that are gone leave the list; the last reference to an engine may be
            // dropped here, which is why the posts run after the lock is released.
            std::erase_if(engines_, [](const std::weak_ptr<ConvolutionReverbDSP>& w) { return w.expired(); });
            for (const auto& w : engines_)
                if (auto engine = w.lock())
                    if (engine->postRequested_.exchange(false, std::memory_order_acq_rel)) due_.push_back(std::move(engine));
            if (due_.empty()) continue;
            lock.unlock();
            for (const auto& engine : due_) engine->PostPendingLoad();
            due_.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::weak_ptr<ConvolutionReverbDSP>> engines_;
    std::vector<std::shared_ptr<ConvolutionReverbDSP>> due_;  // reserved for every engine
    bool started_ = false;
};

// ---- Construction and queries -------------------------------------------------------------

ConvolutionReverbDSP::ConvolutionReverbDSP(bool surround, float sampleRate, const ChannelLayout& layout)
    : surround_(surround), sampleRate_(sampleRate), linearGain_(std::exp(-3.0f * 0.115129255f)),
      scratch_(kMaxFrames)
{
    send_.SetTailMode(2, 0, static_cast<int>(kMaxFrames), 0, true);
    wetBus_.SetTailMode(2, 0, static_cast<int>(kMaxFrames), 0, true);
    layout_ = layout;
    const std::size_t n = std::min(layout.size(), kMaxChannels);
    for (std::size_t c = 0; c < n; ++c) labels_[c] = SurroundRole(layout[c].GetLabel());
    channelCount_.store(n, std::memory_order_release);
}

ConvolutionReverbDSP::~ConvolutionReverbDSP() = default;

std::shared_ptr<ConvolutionReverbDSP> ConvolutionReverbDSP::Create(bool surround, float sampleRate,
                                                                   const ChannelLayout& layout, bool loadOnFirstReset)
{
    std::shared_ptr<ConvolutionReverbDSP> engine(new ConvolutionReverbDSP(surround, sampleRate, layout));
    engine->postsDeferred_.store(loadOnFirstReset, std::memory_order_release);
    engine->constructing_.store(false, std::memory_order_release);
    LoadPoller::Instance().Add(engine);
    engine->QueueImpulseUpdate();
    return engine;
}

ImpulseResponseAudioFilterBase::FileFormats ConvolutionReverbDSP::GetFileFormats()
{
    ImpulseResponseAudioFilterBase::FileFormats formats;
    formats.emplace_back("$$$/zelaudiofilters/ConvolutionReverb/AIFFFiles=AIFF (@0)",
                         zel::Vector<WString>(std::begin(kAiffExtensions), std::end(kAiffExtensions)));
    formats.emplace_back(
        "$$$/zelaudiofilters/ConvolutionReverb/SDIRFiles=Apple Logic Space Designer Impulse Response (@0)",
        zel::Vector<WString>(std::begin(kSpaceDesignerExtensions), std::end(kSpaceDesignerExtensions)));
    formats.emplace_back("$$$/zelaudiofilters/ConvolutionReverb/WAVFiles=Wave PCM (@0)",
                         zel::Vector<WString>(std::begin(kWaveExtensions), std::end(kWaveExtensions)));
    return formats;
}

bool ConvolutionReverbDSP::HasLoadError(WString& text) const
{
    std::lock_guard lock(errorMutex_);
    const bool failed = hasLoadError_.load(std::memory_order_acquire);
    if (&text != &loadError_) {
        if (failed)
            text = loadError_;
        else
            text.clear();
    }
    return failed;
}

void ConvolutionReverbDSP::SetLoadError(const WString& text)
{
    std::lock_guard lock(errorMutex_);
    loadError_ = text;
    hasLoadError_.store(!text.empty(), std::memory_order_release);
}

// Also called on the processing thread (a program's new path): the flag is what processing and
// HasLoadError go by; the text is cleared when its lock is free, else left for the next load.
void ConvolutionReverbDSP::ClearLoadError()
{
    hasLoadError_.store(false, std::memory_order_release);
    if (errorMutex_.try_lock()) {
        loadError_.clear();
        errorMutex_.unlock();
    }
}

ChannelLayout ConvolutionReverbDSP::GetChannelLayout() const
{
    if (!LockWanted(mutex_, nullptr)) return {};
    ChannelLayout copy = layout_;
    mutex_.Unlock();
    return copy;
}

WString ConvolutionReverbDSP::GetCustomImpulsePath() const
{
    std::vector<std::uint8_t> bytes;
    for (const auto& unit : customPath_) {
        const char16_t u = unit.load(std::memory_order_relaxed);
        if (u == 0) break;
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return zel::string::FromUTF16LE(bytes.data(), bytes.size());
}

void ConvolutionReverbDSP::GetInputLevels(std::vector<float>& levels) const
{
    std::fill(levels.begin(), levels.end(), 0.0f);
    const std::size_t n = std::min(ChannelCount(), levels.size());
    for (std::size_t c = 0; c < n; ++c) levels[c] = inputLevels_[c].load(std::memory_order_relaxed);
}

void ConvolutionReverbDSP::GetOutputLevels(std::vector<float>& levels) const
{
    std::fill(levels.begin(), levels.end(), 0.0f);
    const std::size_t n = std::min(ChannelCount(), levels.size());
    for (std::size_t c = 0; c < n; ++c) levels[c] = outputLevels_[c].load(std::memory_order_relaxed);
}

// ---- Setters --------------------------------------------------------------------------------

bool ConvolutionReverbDSP::StoreIfChanged(std::atomic<float>& field, float value)
{
    // NaN never equals itself: it is stored (and, for impulse settings, reloads) each time.
    if (field.load(std::memory_order_relaxed) == value && !constructing_.load(std::memory_order_acquire))
        return false;
    field.store(value, std::memory_order_relaxed);
    return true;
}

void ConvolutionReverbDSP::SetCenterInputGain(float percent)
{
    StoreIfChanged(centerInputGain_, percent);
}
void ConvolutionReverbDSP::SetLFEInputGain(float percent)
{
    StoreIfChanged(lfeInputGain_, percent);
}
void ConvolutionReverbDSP::SetRoomSize(float percent)
{
    if (!StoreIfChanged(roomSize_, percent)) return;
    roomFactor_.store((percent - 10.0f) / 90.0f * 0.7f + 0.1f, std::memory_order_relaxed);
    QueueImpulseUpdate();
}
void ConvolutionReverbDSP::SetDampingLF(float percent)
{
    if (!StoreIfChanged(dampingLF_, percent)) return;
    dampingLFFactor_.store((percent - 10.0f) / 90.0f * 0.9f + 0.1f, std::memory_order_relaxed);
    QueueImpulseUpdate();
}
void ConvolutionReverbDSP::SetDampingHF(float percent)
{
    if (!StoreIfChanged(dampingHF_, percent)) return;
    dampingHFFactor_.store((percent - 10.0f) / 90.0f * 0.9f + 0.1f, std::memory_order_relaxed);
    QueueImpulseUpdate();
}
void ConvolutionReverbDSP::SetPreDelay(float ms)
{
    if (StoreIfChanged(preDelay_, ms)) QueueImpulseUpdate();
}
void ConvolutionReverbDSP::SetFrontWidth(float percent)
{
    if (!StoreIfChanged(frontWidth_, percent)) return;
    frontWidthFactor_.store(percent / 300.0f * 3.0f, std::memory_order_relaxed);
    QueueImpulseUpdate();
}
void ConvolutionReverbDSP::SetSurroundWidth(float percent)
{
    if (!StoreIfChanged(surroundWidth_, percent)) return;
    surroundWidthFactor_.store(percent / 300.0f * 3.0f, std::memory_order_relaxed);
    QueueImpulseUpdate();
}
void ConvolutionReverbDSP::SetCenterWetLevel(float percent)
{
    StoreIfChanged(centerWetLevel_, percent);
}
void ConvolutionReverbDSP::SetLeftRightBalance(float balance)
{
    if (StoreIfChanged(leftRightBalance_, balance))
        leftRightFactor_.store((balance + 100.0f) / 200.0f, std::memory_order_relaxed);
}
void ConvolutionReverbDSP::SetFrontBackBalance(float balance)
{
    if (StoreIfChanged(frontBackBalance_, balance))
        frontBackFactor_.store((balance + 100.0f) / 200.0f, std::memory_order_relaxed);
}
void ConvolutionReverbDSP::SetMix(float percent)
{
    if (!StoreIfChanged(mix_, percent)) return;
    wetLevel_.store(percent, std::memory_order_relaxed);
    dryLevel_.store(100.0f - percent, std::memory_order_relaxed);
}
void ConvolutionReverbDSP::SetGain(float dB)
{
    // Beyond +200 dB the factor would overflow; such gains only come from foreign chunks.
    if (StoreIfChanged(gain_, dB))
        linearGain_.store(std::exp(std::min(dB, 200.0f) * 0.115129255f), std::memory_order_relaxed);
}
void ConvolutionReverbDSP::SetImpulse(std::uint32_t index)
{
    if (impulse_.load(std::memory_order_relaxed) == index && !constructing_.load(std::memory_order_acquire)) return;
    impulse_.store(index, std::memory_order_relaxed);
    QueueImpulseUpdate();
}
void ConvolutionReverbDSP::SetSampleRate(float rate)
{
    if (sampleRate_.load(std::memory_order_relaxed) == rate) return;
    sampleRate_.store(rate, std::memory_order_relaxed);
    QueueImpulseUpdate();
}

// ---- Reload protocol ------------------------------------------------------------------------

void ConvolutionReverbDSP::PostLoad()
{
    // One posted load serves every request made before it starts; a load dropped because the
    // library is not started leaves the flag clear, so the next block posts again.
    if (loadQueued_.load(std::memory_order_acquire) || !threads::GetExecutor()) return;
    std::shared_ptr<ConvolutionReverbDSP> self = shared_from_this();
    loadQueued_.store(true, std::memory_order_release);
    threads::CallShortRunAsynchronously([self] { self->RunImpulseThread(); });
}

void ConvolutionReverbDSP::QueueImpulseUpdate()
{
    if (constructing_.load(std::memory_order_acquire)) return;
    reloadPending_.store(true, std::memory_order_release);
    if (updatesHeld_.load(std::memory_order_acquire) || postsDeferred_.load(std::memory_order_acquire)) return;
    // Posting allocates and takes the executor's queue lock: only the main thread does it. A
    // request made elsewhere (automation, program messages on the processing thread) goes to
    // the load poller; processing stays dry until the load has run.
    if (!zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        RequestPost();
        return;
    }
    if (!mutex_.TryLock(kLockQueue)) return;  // the running load picks it up
    PostLoad();
    mutex_.Unlock();
}

void ConvolutionReverbDSP::PostPendingLoad()
{
    if (!reloadPending_.load(std::memory_order_acquire) || updatesHeld_.load(std::memory_order_acquire) ||
        postsDeferred_.load(std::memory_order_acquire))
        return;
    // A busy mutex (a block, a load, a reset) is tried again at the poller's next look; a load
    // that holds it takes the request itself, and the retry then finds nothing pending.
    if (!mutex_.TryLock(kLockQueue)) {
        RequestPost();
        return;
    }
    if (reloadPending_.load(std::memory_order_acquire)) PostLoad();
    mutex_.Unlock();
}

// Loads are serialised by the loader lock, taken before the engine's mutex; only a holder of
// the loader lock clears a pending request, so the engine's mutex (which turns processing dry)
// is taken only when there is a load to run.
void ConvolutionReverbDSP::RunImpulseThread()
{
    loadQueued_.store(false, std::memory_order_release);
    if (!reloadPending_.load(std::memory_order_acquire) || aborted_.load(std::memory_order_acquire)) return;
    if (!loaderMutex_.Lock(kLockRun, kWaitMs)) return;  // the request stays pending
    while (reloadPending_.load(std::memory_order_acquire) && !aborted_.load(std::memory_order_acquire)) {
        if (!LockWanted(mutex_, kLockRun)) break;
        LoadImpulse();
        mutex_.Unlock();
    }
    loaderMutex_.Unlock();
}

void ConvolutionReverbDSP::Reset()
{
    if (!loaderMutex_.Lock(kLockReset, kWaitMs)) return;
    if (!LockWanted(mutex_, kLockReset)) {
        loaderMutex_.Unlock();
        return;
    }
    if (reloadPending_.load(std::memory_order_acquire) && !aborted_.load(std::memory_order_acquire)) LoadImpulse();
    // Convolvers a load just built hold no history yet.
    const std::size_t n = std::min(ChannelCount(), convolvers_.size());
    for (std::size_t c = 0; c < n && !convolversFresh_; ++c)
        if (convolvers_[c]) convolvers_[c]->Reset();
    quietFrames_.fill(0);
    quietCleared_.fill(false);
    postsDeferred_.store(false, std::memory_order_release);
    mutex_.Unlock();
    loaderMutex_.Unlock();
}

void ConvolutionReverbDSP::SetChannelLayout(const ChannelLayout& layout)
{
    if (!LockWanted(mutex_, kLockLayout)) return;
    if (&layout != &layout_) layout_ = layout;
    const std::size_t n = std::min(layout_.size(), kMaxChannels);
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        labels_[c] = c < n ? SurroundRole(layout_[c].GetLabel()) : 0;
        if (c >= ChannelCount()) {
            inputLevels_[c].store(0.0f, std::memory_order_relaxed);
            outputLevels_[c].store(0.0f, std::memory_order_relaxed);
        }
    }
    channelCount_.store(n, std::memory_order_release);
    QueueImpulseUpdate();
    mutex_.Unlock();
}

void ConvolutionReverbDSP::SetCustomImpulsePath(const WString& path)
{
    // UTF-16 units of the wide path, without allocating (program messages call this on the
    // processing thread).
    std::size_t units = 0;
    for (wchar_t ch : path) units += static_cast<std::uint32_t>(ch) > 0xFFFF ? 2 : 1;
    if (units > kMaxPathUnits) return;
    const auto forEachUnit = [&path](auto&& visit) {
        std::size_t i = 0;
        for (wchar_t ch : path) {
            const auto code = static_cast<std::uint32_t>(ch);
            if (code > 0xFFFF && code <= 0x10FFFF) {
                visit(i++, static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
                visit(i++, static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
            } else {
                visit(i++, static_cast<char16_t>(code > 0xFFFF ? 0xFFFD : code));
            }
        }
    };
    bool same = customPath_[units].load(std::memory_order_relaxed) == 0;
    forEachUnit([&](std::size_t i, char16_t u) { same = same && customPath_[i].load(std::memory_order_relaxed) == u; });
    if (same) return;
    forEachUnit([&](std::size_t i, char16_t u) { customPath_[i].store(u, std::memory_order_relaxed); });
    for (std::size_t i = units; i <= kMaxPathUnits; ++i) customPath_[i].store(0, std::memory_order_relaxed);
    if (impulse_.load(std::memory_order_relaxed) >= kImpulseTableSize) {
        ClearLoadError();
        impulse_.store(static_cast<std::uint32_t>(kImpulseTableSize), std::memory_order_relaxed);
        QueueImpulseUpdate();
    }
}

// Holds wrap whole programs, which the processing thread applies (a host may run it as its main
// thread): a request remembered during the hold goes to the load poller, never posted from here.
void ConvolutionReverbDSP::SetUpdatesHeld(bool held)
{
    if (updatesHeld_.exchange(held, std::memory_order_acq_rel) == held) return;
    if (!held && reloadPending_.load(std::memory_order_acquire)) RequestPost();
}

void ConvolutionReverbDSP::Abort()
{
    aborted_.store(true, std::memory_order_release);
}

bool ConvolutionReverbDSP::LockWanted(zel::threads::RecursiveMutex& mutex, const char* name) const
{
    // Processing plays dry without touching the mutex while this waits, so a load never
    // starves behind back-to-back blocks.
    lockWanted_.fetch_add(1, std::memory_order_acq_rel);
    const bool locked = mutex.Lock(name, kWaitMs);
    lockWanted_.fetch_sub(1, std::memory_order_acq_rel);
    return locked;
}

bool ConvolutionReverbDSP::LoadAbandoned() const
{
    return reloadPending_.load(std::memory_order_acquire) || aborted_.load(std::memory_order_acquire);
}

// ---- Loading --------------------------------------------------------------------------------

bool ConvolutionReverbDSP::CheckImpulseSize(const WString& path, std::uint32_t channels, std::uint32_t frames,
                                            WString& error)
{
    if (frames == 0) error = FormatLocalizedString(kErrorEmpty, path);
    if (std::uint64_t(channels) * std::uint64_t(frames) * 4u > kMaxImpulseBytes) {
        error = FormatLocalizedString(kErrorTooLarge, path);
        return false;
    }
    return frames != 0;
}

// Reads the file's samples into one float plane per file channel. False, with the load error
// set, when the file cannot be read or holds a sample that is not a finite number.
bool ConvolutionReverbDSP::ReadImpulseFile(const zel::filesupport::File& file, std::uint32_t& channels,
                                           std::uint32_t& frames, float& fileRate,
                                           std::vector<std::vector<float>>& planes)
{
    const WString path = file.FullPath();
    WString extension = file.GetExtension();
    if (!extension.empty() && extension[0] == L'.') extension.erase(0, 1);
    const bool wave = InList(extension, kWaveExtensions);
    const bool aiff = !wave && (InList(extension, kAiffExtensions) || InList(extension, kSpaceDesignerExtensions) ||
                                InList(extension, kAiffCExtensions));
    if (!wave && !aiff) {
        SetLoadError(FormatLocalizedString(kErrorFormat, path));
        return false;
    }

    WString error;  // set by the first check that fails
    const auto fail = [&](const std::string& reason) { error = FormatLocalizedString(kErrorReason, path, zel::string::UTF8to16(reason)); };
    bool readOk = false;
    std::vector<std::uint8_t> bytes;
    std::int64_t bytesPerSample = 0;
    zelaudiofile::SampleConverter converter = nullptr;
    zelaudiofile::RawSampleConverter rawConverter = nullptr;
    // The rate, then the counts and sizes the file declares, checked in 64 bits before anything
    // is allocated.
    const auto prepare = [&](double rate, std::int64_t fileChannels, std::int64_t fileFrames, std::int64_t width) {
        if (!(rate >= kMinFileRate && rate <= kMaxFileRate)) {
            char text[96];
            std::snprintf(text, sizeof text, "the sample rate %.0f Hz is outside %.0f .. %.0f Hz", std::isfinite(rate) ? rate : 0.0,
                          kMinFileRate, kMaxFileRate);
            fail(text);
            return false;
        }
        fileRate = static_cast<float>(rate);
        if (fileChannels <= 0 || fileFrames < 0 || width <= 0 || width > 8) {
            fail("the format describes no readable audio");
            return false;
        }
        if (fileFrames > std::int64_t(std::numeric_limits<std::uint32_t>::max()) || fileChannels > 0xFFFF) {
            error = FormatLocalizedString(kErrorTooLarge, path);
            return false;
        }
        channels = static_cast<std::uint32_t>(fileChannels);
        frames = static_cast<std::uint32_t>(fileFrames);
        bytesPerSample = width;
        if (!CheckImpulseSize(path, channels, frames, error)) return false;
        bytes.resize(static_cast<std::size_t>(width * fileFrames * fileChannels));
        return true;
    };
    try {
        if (wave) {
            zelaudiofile::WaveFile::OpenStatus status;
            if (auto f = zelaudiofile::WaveFile::Open(path, &status, false)) {
                if (prepare(double(f->GetSampleRate()), f->GetChannelCount(), f->GetSampleCount(), f->GetBytesPerSample())) {
                    readOk = f->ReadSampleBytes(0, static_cast<std::int64_t>(bytes.size()), bytes.data());
                    converter = f->GetSampleConverter();
                }
            } else if (status.code == zelaudiofile::WaveFile::kOpenFileNotFound) {
                error = FormatLocalizedString(kErrorReason, path, OpenFailureReason(path, "no such file"));
            } else {
                fail(zelaudiofile::WaveOpenStatusText(status));
            }
        } else {
            zelaudiofile::AiffFile::Error status;
            if (auto f = zelaudiofile::AiffFile::Open(path, true, &status)) {
                if (prepare(f->GetSampleRate(), f->GetChannelCount(), f->GetSampleCount(), f->GetBytesPerSample())) {
                    readOk = f->ReadSampleBytes(0, static_cast<std::int64_t>(bytes.size()), bytes.data());
                    rawConverter = f->GetRawSampleConverter();
                    converter = f->GetSampleConverter();
                }
            } else if (status.code == zelaudiofile::AiffFile::kFileNotFound) {
                error = FormatLocalizedString(kErrorReason, path, OpenFailureReason(path, "no such file"));
            } else {
                fail(zelaudiofile::AiffOpenErrorText(status));
            }
        }
    } catch (const std::exception& e) {
        fail(e.what());
        readOk = false;
    }
    if (error.empty() && !readOk) fail("read error");
    if (error.empty() && !converter) fail("unsupported sample format");
    if (!error.empty()) {
        SetLoadError(error);
        return false;
    }
    if (rawConverter) {
        std::vector<std::uint8_t> fixed(bytes.size());
        rawConverter(bytes.data(), fixed.data(), static_cast<std::int32_t>(bytes.size()), 1);
        bytes.swap(fixed);
    }
    planes.assign(channels, std::vector<float>(frames));
    std::size_t firstBad = frames;
    for (std::uint32_t c = 0; c < channels; ++c) {
        converter(bytes.data() + std::size_t(c) * std::size_t(bytesPerSample), planes[c].data(), frames,
                  static_cast<std::int32_t>(channels));
        const auto bad = std::find_if(planes[c].begin(), planes[c].end(), [](float v) { return !std::isfinite(v); });
        firstBad = std::min(firstBad, static_cast<std::size_t>(bad - planes[c].begin()));
    }
    // One such sample would turn the whole output, dry signal included, into NaN.
    if (firstBad < frames) {
        SetLoadError(FormatLocalizedString(kErrorNotFinite, path, zel::string::IntToString(static_cast<long long>(firstBad))));
        return false;
    }
    return true;
}

void ConvolutionReverbDSP::LoadImpulse()
{
    reloadPending_.store(false, std::memory_order_release);
    const auto& table = surround_ ? kSurroundReverbImpulseFiles : kConvolutionReverbImpulseFiles;
    const std::uint32_t index = impulse_.load(std::memory_order_relaxed);
    zel::filesupport::File file;
    if (index >= table.size()) {
        const WString path = GetCustomImpulsePath();
        if (path.empty()) {
            SetLoadError(Localize(kErrorNoFile));
            return;
        }
        file = zel::filesupport::File(path, 0);
    } else {
        file = zel::filesupport::File(utility::GetImpulsesDir(), table[index]);
    }
    if (!file.Exists()) {
        const WString reason = NotAFileReason(file.FullPath());
        SetLoadError(reason.empty() ? FormatLocalizedString(kErrorMissing, file.FullPath())
                                    : FormatLocalizedString(kErrorReason, file.FullPath(), reason));
        return;
    }

    std::uint32_t fileChannels = 0, frames = 0;
    float fileRate = 0.0f;
    std::vector<std::vector<float>> planes;
    if (!ReadImpulseFile(file, fileChannels, frames, fileRate, planes)) return;
    if (LoadAbandoned()) return;

    // File channels to engine channels: one to one when the counts agree, else the mean of
    // all file channels, one plane that every engine channel shares.
    const std::size_t n = ChannelCount();
    const bool shared = fileChannels != n;
    ImpulseChannels mapped;
    if (!shared) {
        mapped = std::move(planes);
    } else if (n > 0) {
        const float scale = 1.0f / static_cast<float>(fileChannels);
        mapped.assign(1, std::vector<float>(frames, 0.0f));
        for (std::uint32_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (std::uint32_t c = 0; c < fileChannels; ++c) sum += planes[c][i];
            mapped[0][i] = sum * scale;
        }
    }
    planes = {};
    ScaleTowardUnitPeak(mapped);
    if (LoadAbandoned()) return;
    ClearLoadError();

    // The size limit is the file's (checked when it was read). Converted to the engine's rate
    // the impulse may be far longer; only what the shaping keeps of it is held, and when the
    // whole conversion would not fit the same limit, only the input that part needs is
    // converted.
    const unsigned from = RateAsUnsigned(fileRate);
    unsigned to = RateAsUnsigned(sampleRate_.load(std::memory_order_relaxed));
    if (to == 0) to = from;
    const float roomLength = 1.25f * roomFactor_.load(std::memory_order_relaxed);
    const std::size_t converted =
        from == to ? frames : static_cast<std::size_t>(std::llround(double(frames) * double(to) / double(from)));
    const std::size_t keep = std::min(converted, ShapedLength(converted, roomLength, n));
    std::size_t inputFrames = frames;
    if (double(converted) * 4.0 * double(mapped.size()) > double(kMaxImpulseBytes)) {
        const double needed = std::ceil(double(keep) * double(from) / double(to)) +
                              double(kResampleMargin) * std::max(1.0, double(from) / double(to));
        inputFrames = static_cast<std::size_t>(std::min(double(frames), needed));
    }
    ImpulseChannels resampled(mapped.size());
    for (std::size_t c = 0; c < mapped.size(); ++c) {
        // At the engine's rate the conversion is a copy (gain 1): the channel is taken as it is.
        if (from == to) {
            resampled[c] = std::move(mapped[c]);
        } else if (!dsp::utility::Resample(from, to, inputFrames, mapped[c].data(), resampled[c],
                                           zelcore::checked_value<float>(1.0f, true))) {
            SetLoadError(FormatLocalizedString(kErrorUnknown, file.FullPath()));
            return;
        }
        mapped[c] = {};
        if (resampled[c].size() != keep) {
            resampled[c].resize(keep, 0.0f);
            resampled[c].shrink_to_fit();
        }
    }
    const auto length = static_cast<std::uint32_t>(n ? converted : 0);
    if (LoadAbandoned()) return;

    std::vector<std::uint32_t> pairs;
    if (n == 2) pairs = {0, 1};
    if (n == 6) pairs = {0, 1, 4, 5};
    std::vector<const float*> input(n);
    for (std::size_t c = 0; c < n; ++c) input[c] = resampled[shared ? 0 : c].data();
    ImpulseChannels shaped;
    float normalization = normalizationGain_.load(std::memory_order_relaxed);
    ShapeImpulse(surround_, static_cast<std::uint32_t>(n), static_cast<float>(to), length, input.data(), shaped,
                 pairs, roomLength,
                 dampingLFFactor_.load(std::memory_order_relaxed), dampingHFFactor_.load(std::memory_order_relaxed),
                 preDelay_.load(std::memory_order_relaxed), frontWidthFactor_.load(std::memory_order_relaxed),
                 surroundWidthFactor_.load(std::memory_order_relaxed), normalization, reloadPending_);
    normalizationGain_.store(normalization, std::memory_order_relaxed);
    if (LoadAbandoned()) return;

    convolvers_.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t taps = shaped[c].size();
        // Largest partition and run both 2^13, the processing piece (kMaxFrames).
        convolvers_[c] = std::make_unique<dsp::convolution::PartitionConvolutionNoLock>(taps, 1, 1, 13, 13);
        convolvers_[c]->SetTaps(taps, shaped[c].data(), false, false);
    }
    convolversFresh_ = true;
    quietFrames_.fill(0);
    quietCleared_.fill(false);
}

// ---- Shaping --------------------------------------------------------------------------------

void ConvolutionReverbDSP::MakeDampingEnvelope(std::vector<float>& envelope, float x)
{
    const std::size_t n = envelope.size(), half = n / 2;
    std::fill(envelope.begin(), envelope.end(), 1.0f);
    if (x > 0.7f) {
        // For beta below 2^-12 every window value lies within 2^-26 of 1 (I0(beta) - 1 <
        // beta^2 / 4), so it rounds to 1.0f and so does its power: the envelope stays flat.
        // Factors a step above 0.7 (the 70 % setting gives 0.70000005) take this path.
        const float beta = (x - 0.7f) * 20.0f;
        if (beta < 0x1p-12f) return;
        dsp::AudioProcessor::ApplyKaiserWindow(envelope.data(), n, beta, 2);
        const double power = double(x - 0.7f) * 1000.0 * double(x - 0.7f) + 1.0;
        for (std::size_t i = 0; i < half; ++i) {
            const double v = std::pow(double(envelope[half + i]), power);
            envelope[half + i] = v < 1e-10 ? 0.0f : static_cast<float>(v);
        }
    } else if (x < 0.7f) {
        const double a = std::pow(double(0.7f - x) / 0.71, 0.2);
        const double step = -10.0 / double(half);
        for (std::size_t i = 0; i < half; ++i)
            envelope[half + i] = static_cast<float>(1.0 / (std::exp(double(i) * step) * a + (1.0 - a)));
    }
}

void ConvolutionReverbDSP::MakeDampingEnvelopeTail(std::vector<float>& tail, std::size_t n, float x)
{
    const std::size_t half = n / 2;
    tail.assign(half, 1.0f);
    if (x > 0.7f) {
        const float beta = (x - 0.7f) * 20.0f;
        if (beta < 0x1p-12f) return;
        dsp::AudioProcessor::ApplyKaiserWindowPart(tail.data(), n, beta, 2, half, half);
        const double power = double(x - 0.7f) * 1000.0 * double(x - 0.7f) + 1.0;
        for (std::size_t i = 0; i < half; ++i) {
            const double v = std::pow(double(tail[i]), power);
            tail[i] = v < 1e-10 ? 0.0f : static_cast<float>(v);
        }
    } else if (x < 0.7f) {
        const double a = std::pow(double(0.7f - x) / 0.71, 0.2);
        const double step = -10.0 / double(half);
        for (std::size_t i = 0; i < half; ++i) tail[i] = static_cast<float>(1.0 / (std::exp(double(i) * step) * a + (1.0 - a)));
    }
}

void ConvolutionReverbDSP::ShapeImpulse(bool surround, std::uint32_t channels, float sampleRate, std::uint32_t frames,
                                        const float* const* input, ImpulseChannels& output,
                                        const std::vector<std::uint32_t>& pairs, float roomLength, float dampingLF,
                                        float dampingHF, float preDelayMs, float frontWidth, float surroundWidth,
                                        float& normalizationGain, const std::atomic<bool>& reloadPending)
{
    const std::size_t n = channels;
    output.assign(n, {});
    // Lengths from settings outside the parameter ranges (chunks bring any float) stay within
    // the impulse size limit; a negative or undefined room length keeps the minimum of 2.
    const double limit = double(kMaxImpulseBytes) / 4.0 / double(std::max<std::size_t>(n, 1));
    const std::size_t length = ShapedLength(frames, roomLength, n);

    // Fade window: half a cosine over the kept length.
    std::vector<float> window(length);
    for (std::size_t i = 0; i < length; ++i) {
        const float w = static_cast<float>(0.5 * std::cos(double(i) * M_PI / double(length + 1)) + 0.5);
        window[i] = w < 1e-10f ? 0.0f : w;
    }
    for (std::size_t c = 0; c < n; ++c) {
        output[c].assign(length, 0.0f);
        const std::size_t m = std::min<std::size_t>(frames, length);
        for (std::size_t i = 0; i < m; ++i) output[c][i] = Flush(input[c][i] * window[i]);
    }
    window = {};
    if (reloadPending.load(std::memory_order_acquire)) return;

    // Width of the pairs: (0, 1) takes the front width, (4, 5) the surround width.
    if (n > 1 && !pairs.empty()) {
        for (std::size_t k = 0; k <= pairs.size() / 2 && k + 1 < pairs.size(); k += 2) {
            const float factor = k == 0 ? frontWidth : k == 2 ? surroundWidth : 1.0f;
            const float a = 1.0f - factor;
            const float norm = std::sqrt((2.0f - a) * (2.0f - a) + a * a);
            const float cross = a / norm, direct = (2.0f - a) / norm;
            const std::uint32_t i = pairs[k], j = pairs[k + 1];
            if (i >= n || j >= n) continue;
            float* x = output[i].data();
            float* y = output[j].data();
            for (std::size_t s = 0; s < length; ++s) {
                x[s] = cross * y[s] + direct * x[s];
                y[s] = direct * y[s] + cross * x[s];
            }
        }
    }
    if (reloadPending.load(std::memory_order_acquire)) return;

    // Damping: a zero-phase low part (a one-pole forward, then backward) and the rest as the
    // high part, each weighted by the second half of its envelope.
    {
        std::vector<float> lf, hf, low(length);
        MakeDampingEnvelopeTail(lf, 2 * length, dampingLF);
        MakeDampingEnvelopeTail(hf, 2 * length, dampingHF);
        for (std::size_t c = 0; c < n; ++c) {
            float* x = output[c].data();
            low[0] = x[0];
            for (std::size_t i = 1; i < length; ++i) low[i] = Flush(0.4f * low[i - 1] + 0.6f * x[i]);
            for (std::size_t i = length - 1; i-- > 0;) low[i] = Flush(0.4f * low[i + 1] + 0.6f * low[i]);
            for (std::size_t i = 0; i < length; ++i) {
                const float high = x[i] - low[i];
                x[i] = Flush(low[i] * lf[i] + high * hf[i]);
            }
        }
    }
    if (reloadPending.load(std::memory_order_acquire)) return;

    // Pre-delay: zeros in front of every channel.
    const double delay = double(sampleRate) * double(preDelayMs) * 0.001;
    const std::size_t room = static_cast<std::size_t>(std::max(0.0, limit - double(length)));
    const std::size_t d = delay >= 0.5 ? std::min(static_cast<std::size_t>(RoundHalfAway(std::min(delay, limit))), room)
                                       : std::size_t(0);
    if (d > 0)
        for (auto& channel : output) channel.insert(channel.begin(), d, 0.0f);

    double sum = 0.0;
    for (const auto& channel : output)
        for (float v : channel) sum += std::abs(double(v));
    if (n == 0 || sum == 0.0) {
        normalizationGain = 0.0f;
    } else {
        const double k = surround ? 0.2 : 0.5;
        normalizationGain = static_cast<float>(k / (sum / double(n)));
    }
}

// ---- Processing -----------------------------------------------------------------------------

void ConvolutionReverbDSP::ProcessDry(const float* const* in, float* const* out, std::uint32_t frames,
                                      SilenceFlags inFlags, SilenceFlags& outFlags)
{
    const float g = linearGain_.load(std::memory_order_relaxed) * dryLevel_.load(std::memory_order_relaxed) * 0.01f;
    const std::size_t n = ChannelCount();
    // Silent channels keep their flag and are written as zeros.
    for (std::size_t c = 0; c < n; ++c) {
        if (SilentChannel(inFlags, c))
            accelerate::Zero(frames, out[c]);
        else
            accelerate::MulConstant(frames, in[c], out[c], g);
    }
    outFlags = inFlags;
}

void ConvolutionReverbDSP::Process(const float* const* in, float* const* out, std::uint32_t frames,
                                   SilenceFlags inFlags, SilenceFlags& outFlags)
{
    outFlags = inFlags;
    std::array<const float*, kMaxChannels> inPiece{};
    std::array<float*, kMaxChannels> outPiece{};
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, kMaxFrames);
        for (std::size_t c = 0; c < kMaxChannels; ++c) {
            inPiece[c] = in[c] + done;
            outPiece[c] = out[c] + done;
        }
        ProcessPiece(inPiece.data(), outPiece.data(), n, inFlags, outFlags);
        done += n;
    }
}

void ConvolutionReverbDSP::ProcessPiece(const float* const* in, float* const* out, std::uint32_t frames,
                                        SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // A pending or failed load, or a load waiting for the mutex: dry, without taking it. A
    // pending request is handed to the load poller every block until a load takes it.
    if (reloadPending_.load(std::memory_order_acquire)) RequestPost();
    if (reloadPending_.load(std::memory_order_acquire) || hasLoadError_.load(std::memory_order_acquire) ||
        lockWanted_.load(std::memory_order_acquire) != 0 || !mutex_.TryLock(kLockProcess)) {
        ProcessDry(in, out, frames, inFlags, outFlags);
        return;
    }
    const std::size_t n = ChannelCount();
    // Pending, failed, or (only after an abort) without a convolver per channel: dry.
    if (reloadPending_.load(std::memory_order_acquire) || hasLoadError_.load(std::memory_order_acquire) ||
        convolvers_.size() != n || std::any_of(convolvers_.begin(), convolvers_.end(), [](const auto& p) { return !p; })) {
        ProcessDry(in, out, frames, inFlags, outFlags);
        mutex_.Unlock();
        return;
    }

    convolversFresh_ = false;
    const float dry = 0.01f * dryLevel_.load(std::memory_order_relaxed);
    const float wet = normalizationGain_.load(std::memory_order_relaxed) * wetLevel_.load(std::memory_order_relaxed);
    const float gain = linearGain_.load(std::memory_order_relaxed);
    float* scratch = scratch_.data();
    outFlags = inFlags;

    // The whole piece in one call: a piece of kMaxFrames that starts on a block boundary of the
    // convolver's largest stage (8192) is computed by that stage alone, every tap from 0, with
    // no work in the smaller ones; shorter pieces take the smaller stages' whole blocks.
    const auto convolve = [&](std::size_t c) { convolvers_[c]->ProcessInPlace(frames, scratch); };
    const auto finish = [&](std::size_t c) {
        if (outFlags.IsSet(c)) {
            outputLevels_[c].store(0.0f, std::memory_order_relaxed);
            return;
        }
        accelerate::MulConstant_InPlace(frames, out[c], gain);
        outputLevels_[c].store(accelerate::Max(frames, out[c]), std::memory_order_relaxed);
    };

    if (!surround_) {
        // Per channel: the input is read into the scratch before the output (possibly the same
        // plane) is written.
        for (std::size_t c = 0; c < n; ++c) {
            if (SilentChannel(inFlags, c)) {
                inputLevels_[c].store(0.0f, std::memory_order_relaxed);
                // A silent input still rings out the reverb of what came before. Once the
                // silence is longer than the impulse the tail is over: the convolver is
                // cleared (the state silence would leave) and the output is silence.
                const std::size_t taps = convolvers_[c]->GetLength();
                if (quietFrames_[c] >= taps || labels_[c] == kLabelLFE) {
                    if (!quietCleared_[c]) convolvers_[c]->Reset();
                    quietCleared_[c] = true;
                    accelerate::Zero(frames, out[c]);
                    outputLevels_[c].store(0.0f, std::memory_order_relaxed);
                    continue;
                }
                quietFrames_[c] += frames;
                accelerate::Zero(frames, scratch);
                accelerate::Zero(frames, out[c]);
                convolve(c);
                accelerate::AddProduct(frames, scratch, wet, out[c]);
                outFlags.Clear(c);
                finish(c);
                continue;
            }
            quietFrames_[c] = 0;
            quietCleared_[c] = false;
            inputLevels_[c].store(accelerate::Max(frames, in[c]), std::memory_order_relaxed);
            if (labels_[c] == kLabelLFE) {
                accelerate::Copy(frames, in[c], out[c]);
                finish(c);
                continue;
            }
            // The convolution reads the input into the scratch; then in one pass the dry and wet
            // shares and the gain, in the order of the separate steps (input x dry, plus wet x
            // wet gain, times gain), so the samples are those of the steps.
            convolvers_[c]->Process(frames, in[c], scratch);
            MixWet(frames, in[c], scratch, dry, wet, gain, out[c]);
            outputLevels_[c].store(accelerate::Max(frames, out[c]), std::memory_order_relaxed);
        }
        mutex_.Unlock();
        return;
    }

    // Surround: every input into the two-channel send bus, then each output's share of it.
    float* busL = wetBus_.GetChannel(0);
    float* busR = wetBus_.GetChannel(1);
    float* sendL = send_.GetChannel(0);
    float* sendR = send_.GetChannel(1);
    accelerate::Zero(frames, busL);
    accelerate::Zero(frames, busR);
    const float centerIn = 0.01f * centerInputGain_.load(std::memory_order_relaxed);
    const float lfeIn = 0.01f * lfeInputGain_.load(std::memory_order_relaxed);
    for (std::size_t c = 0; c < n; ++c) {
        if (SilentChannel(inFlags, c)) {
            inputLevels_[c].store(0.0f, std::memory_order_relaxed);
            continue;
        }
        const std::uint32_t label = labels_[c];
        const float inputGain = label == kLabelCenter ? centerIn : label == kLabelLFE ? lfeIn : 1.0f;
        accelerate::MulConstant(frames, in[c], scratch, inputGain);
        const std::size_t row = SendRow(label, c);
        const float gl = row < 6 ? kSendLeft[row] : 0.0f, gr = row < 6 ? kSendRight[row] : 0.0f;
        accelerate::MulConstant(frames, scratch, sendL, gl);
        accelerate::MulConstant(frames, scratch, sendR, gr);
        accelerate::Add_InPlace(frames, sendL, busL);
        accelerate::Add_InPlace(frames, sendR, busR);
        inputLevels_[c].store(accelerate::Max(frames, scratch), std::memory_order_relaxed);
        if (label == kLabelLFE)
            accelerate::Copy(frames, in[c], out[c]);
        else
            accelerate::MulConstant(frames, in[c], out[c], dry);
    }
    const float lr = leftRightFactor_.load(std::memory_order_relaxed);
    const float fb = frontBackFactor_.load(std::memory_order_relaxed);
    const float centerWet = 0.01f * centerWetLevel_.load(std::memory_order_relaxed);
    for (std::size_t c = 0; c < n; ++c) {
        const std::uint32_t label = labels_[c];
        if (label == kLabelLFE) {
            if (outFlags.IsSet(c)) accelerate::Zero(frames, out[c]);
            finish(c);
            continue;
        }
        if (outFlags.IsSet(c)) {
            accelerate::Zero(frames, out[c]);
            outFlags.Clear(c);
        }
        float factor = 0.0f;
        switch (label) {
        case 0:
        case kLabelLeft: accelerate::Copy(frames, busL, scratch); factor = fb * lr; break;
        case kLabelRight: accelerate::Copy(frames, busR, scratch); factor = fb * (1.0f - lr); break;
        case kLabelCenter:
            accelerate::Add(frames, busL, busR, scratch);
            accelerate::MulConstant_InPlace(frames, scratch, 0.5f);
            factor = centerWet;
            break;
        case kLabelLeftSurround: accelerate::Copy(frames, busL, scratch); factor = (1.0f - fb) * lr; break;
        case kLabelRightSurround: accelerate::Copy(frames, busR, scratch); factor = (1.0f - fb) * (1.0f - lr); break;
        default: accelerate::Zero(frames, scratch); break;  // no surround position: no reverb
        }
        convolve(c);
        accelerate::AddProduct(frames, scratch, wet * factor, out[c]);
        finish(c);
    }
    mutex_.Unlock();
}

}  // namespace zelaudiofilters::convolutionreverb
