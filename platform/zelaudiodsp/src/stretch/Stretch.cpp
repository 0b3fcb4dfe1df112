#include "zelaudiodsp/stretch/Stretch.h"

#include <algorithm>
#include <cmath>

#include <soundtouch/SoundTouch.h>

namespace dsp {
namespace {

constexpr std::size_t kChunk = 1024;     // frames handed to SoundTouch at a time
constexpr std::size_t kReceive = 4096;   // frames taken back at a time
constexpr std::size_t kBurst = 16384;    // frames of the warm-up burst
constexpr double kWarmUpSeconds = 0.25;
constexpr double kDriftToleranceSeconds = 0.003;
constexpr int kMaxSampleRate = 1536000;

struct Bounds {
    float lo, hi, initial;
};
constexpr Bounds kBounds[Stretch::kParameterCount] = {
    {0.5f, 2.0f, 1.0f},       // transpose ratio
    {0.0f, 1.0f, 1.0f},       // precision
    {10.0f, 1000.0f, 40.0f},  // frequency
    {0.0f, 1.0f, 0.2f},       // overlapping
    {0.0f, 1.0f, 1.0f},       // use default setting
    {0.0f, 1.0f, 1.0f},       // use positive cents
};

std::size_t NextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// SoundTouch's own delay at a ratio of 1, measured once by cross-correlating noise through
// an instance started the way Restart starts them (clear() settles the resampler's
// alignment).
int MeasureEngineDelay()
{
    static const int delay = [] {
        soundtouch::SoundTouch st;
        st.setSampleRate(44100);
        st.setChannels(1);
        st.setPitch(1.0);
        st.clear();
        constexpr std::size_t kLength = 32768, kFrom = 8192, kSpan = 8192, kMaxLag = 512;
        zel::Vector<float> input(kLength), output, buffer(kReceive);
        std::uint32_t seed = 12345;
        for (float& v : input) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
        for (std::size_t p = 0; p < kLength; p += kChunk) {
            st.putSamples(input.data() + p, static_cast<unsigned>(kChunk));
            unsigned got;
            while ((got = st.receiveSamples(buffer.data(), static_cast<unsigned>(kReceive))) > 0)
                output.insert(output.end(), buffer.begin(), buffer.begin() + got);
        }
        std::size_t best = 0;
        double bestSum = -1.0;
        for (std::size_t lag = 0; lag < kMaxLag && kFrom + kSpan + lag <= output.size(); ++lag) {
            double sum = 0.0;
            for (std::size_t i = kFrom; i < kFrom + kSpan; ++i) sum += static_cast<double>(input[i]) * output[i + lag];
            if (sum > bestSum) {
                bestSum = sum;
                best = lag;
            }
        }
        return static_cast<int>(best);
    }();
    return delay;
}

}  // namespace

struct Stretch::Group {
    soundtouch::SoundTouch engine;
    std::size_t first = 0, count = 0;
    std::uint64_t writePosition = 0;
    // Drift tracking: frames received, the balance of frames out, frames pending inside
    // SoundTouch and frames in, its value when the stream started, and the read offset that
    // compensates the difference.
    std::int64_t received = 0;
    bool hasReference = false;
    double reference = 0.0;
    std::int64_t readOffset = 0;
};

struct Stretch::Settings {
    double pitch = 1.0;
    bool automatic = true, quickSeek = false;
    int sequenceMs = 0, seekMs = 0, overlapMs = 8;
    bool SameLayout(const Settings& o) const
    {
        return automatic == o.automatic && quickSeek == o.quickSeek && sequenceMs == o.sequenceMs &&
               seekMs == o.seekMs && overlapMs == o.overlapMs;
    }
};

Stretch::Stretch()
{
    for (int i = 0; i < kParameterCount; ++i) parameters_[i].store(kBounds[i].initial, std::memory_order_relaxed);
    Rebuild();
}

Stretch::~Stretch() = default;

bool Stretch::GetBounds(int index, float& lo, float& hi) const
{
    if (index < 0 || index >= kParameterCount) return false;
    lo = kBounds[index].lo;
    hi = kBounds[index].hi;
    return true;
}

void Stretch::SetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount || std::isnan(value)) return;
    parameters_[index].store(std::clamp(value, kBounds[index].lo, kBounds[index].hi), std::memory_order_relaxed);
    // SoundTouch reallocates its filters on most setting changes, so they are made here, on
    // the caller's thread, under the lock that Process only tries. Values recorded by
    // deferred calls are taken over too.
    std::lock_guard lock(mutex_);
    pending_.store(false, std::memory_order_relaxed);
    Apply(CurrentSettings(), false);
}

void Stretch::SetParameterDeferred(int index, float value)
{
    if (index < 0 || index >= kParameterCount || std::isnan(value)) return;
    parameters_[index].store(std::clamp(value, kBounds[index].lo, kBounds[index].hi), std::memory_order_relaxed);
    pending_.store(true, std::memory_order_release);
}

void Stretch::ApplyPendingSettings()
{
    if (!pending_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    // Cleared before the values are read: a value recorded meanwhile stays pending.
    pending_.store(false, std::memory_order_relaxed);
    Apply(CurrentSettings(), false);
}

float Stretch::GetParameter(int index) const
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return parameters_[index].load(std::memory_order_relaxed);
}

void Stretch::SetSampleRate(int rate)
{
    // Rates beyond any real device would size the priming and its ring absurdly.
    if (rate <= 0 || rate > kMaxSampleRate || rate == rate_) return;
    std::lock_guard lock(mutex_);
    rate_ = rate;
    Rebuild();
}

void Stretch::SetChannels(std::size_t channels)
{
    if (channels == channels_) return;
    std::lock_guard lock(mutex_);
    channels_ = channels;
    Rebuild();
}

void Stretch::SetDuration(std::int64_t frames) { duration_ = frames; }

void Stretch::Initialize()
{
    std::lock_guard lock(mutex_);
    Rebuild();
}

void Stretch::Resume()
{
    std::lock_guard lock(mutex_);
    Restart();
}

void Stretch::Suspend() {}

int Stretch::GetLatency() const { return static_cast<int>(priming_) + MeasureEngineDelay(); }

Stretch::Settings Stretch::CurrentSettings() const
{
    Settings s;
    const double ratio = GetParameter(kTransposeRatio);
    s.pitch = GetParameter(kUsePositiveCents) >= 0.5f ? ratio : 1.0 / ratio;
    s.automatic = GetParameter(kUseDefaultSetting) >= 0.5f;
    if (!s.automatic) {
        const double precision = GetParameter(kPrecision);
        s.quickSeek = precision < 0.5;
        s.seekMs = static_cast<int>(std::lround(5.0 + 20.0 * precision));
        s.sequenceMs = static_cast<int>(std::lround(std::clamp(2000.0 / GetParameter(kFrequency), 10.0, 60.0)));
        const double overlap = 0.05 + 0.45 * GetParameter(kOverlapping);
        s.overlapMs = std::max(1, static_cast<int>(std::lround(s.sequenceMs * overlap)));
    }
    return s;
}

void Stretch::Apply(const Settings& s, bool force)
{
    const bool layout = force || !applied_ || !applied_->SameLayout(s);
    const bool pitch = force || !applied_ || applied_->pitch != s.pitch;
    for (auto& g : groups_) {
        if (layout) {
            g->engine.setSetting(SETTING_USE_QUICKSEEK, s.quickSeek ? 1 : 0);
            g->engine.setSetting(SETTING_SEQUENCE_MS, s.automatic ? 0 : s.sequenceMs);
            g->engine.setSetting(SETTING_SEEKWINDOW_MS, s.automatic ? 0 : s.seekMs);
            g->engine.setSetting(SETTING_OVERLAP_MS, s.overlapMs);
        }
        if (pitch) g->engine.setPitch(s.pitch);
    }
    if (!applied_) applied_ = std::make_unique<Settings>();
    *applied_ = s;
}

void Stretch::Rebuild()
{
    groups_.clear();
    applied_.reset();
    priming_ = static_cast<std::uint32_t>(std::lround(kPrimingSeconds * rate_));
    const std::size_t instances = (channels_ + kMaxChannelsPerInstance - 1) / kMaxChannelsPerInstance;
    std::size_t first = 0;
    for (std::size_t i = 0; i < instances; ++i) {
        // Share the channels out evenly.
        const std::size_t count = (channels_ - first) / (instances - i);
        auto g = std::make_unique<Group>();
        g->first = first;
        g->count = count;
        g->engine.setSampleRate(static_cast<unsigned>(rate_));
        g->engine.setChannels(static_cast<unsigned>(count));
        first += count;
        groups_.push_back(std::move(g));
    }
    std::size_t widest = 0;
    for (const auto& g : groups_) widest = std::max(widest, g->count);
    interleavedIn_.assign(kChunk * widest, 0.0f);
    interleavedOut_.assign(kReceive * widest, 0.0f);
    ringSize_ = NextPowerOfTwo(2 * static_cast<std::size_t>(priming_) + kReceive + 2 * kChunk);
    ring_.assign(ringSize_ * channels_, 0.0f);

    // Let SoundTouch grow its buffers at both ends of the range now rather than while
    // processing.
    const std::size_t warmUp = static_cast<std::size_t>(kWarmUpSeconds * rate_);
    Settings longest;  // the longest manual sequence with the widest seek and overlap
    longest.automatic = false;
    longest.sequenceMs = 60;
    longest.seekMs = 25;
    longest.overlapMs = 30;
    Settings shortest = longest;
    shortest.sequenceMs = 10;
    shortest.overlapMs = 1;
    Settings automatic;
    const zel::Vector<float> burst(kBurst * widest, 0.0f);
    for (const Settings* layout : {&automatic, &longest, &shortest})
    for (double pitch : {2.0, 0.5}) {
        Settings s = *layout;
        s.pitch = pitch;
        Apply(s, true);
        for (auto& g : groups_) {
            // One large burst grows every FIFO inside SoundTouch to hold what a setting
            // change can release at once (a backlog converted in one call).
            g->engine.putSamples(burst.data(), static_cast<unsigned>(kBurst));
            g->engine.receiveSamples(static_cast<unsigned>(8 * kBurst));
            for (std::size_t done = 0; done < warmUp; done += kChunk) {
                g->engine.putSamples(interleavedIn_.data(), static_cast<unsigned>(kChunk));
                while (g->engine.receiveSamples(interleavedOut_.data(), static_cast<unsigned>(kReceive)) > 0) {
                }
            }
        }
    }
    pending_.store(false, std::memory_order_relaxed);
    Apply(CurrentSettings(), true);
    Restart();
}

void Stretch::Restart()
{
    for (auto& g : groups_) {
        g->engine.clear();
        g->writePosition = priming_;
        g->received = 0;
        g->hasReference = false;
        g->reference = 0.0;
        g->readOffset = 0;
    }
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    readPosition_ = 0;
    consumed_ = 0;
    skipped_ = 0;
}

void Stretch::Drain(Group& g, std::uint64_t consumed)
{
    const std::size_t mask = ringSize_ - 1;
    const std::size_t n = g.count;
    for (;;) {
        const unsigned got = g.engine.receiveSamples(interleavedOut_.data(), static_cast<unsigned>(kReceive));
        if (got == 0) break;
        g.received += got;
        const std::int64_t base = static_cast<std::int64_t>(readPosition_) + g.readOffset;
        for (unsigned j = 0; j < got; ++j) {
            const std::int64_t position = static_cast<std::int64_t>(g.writePosition);
            // Late samples (their time has been played as silence) are dropped to keep the
            // stream aligned; so are samples that would overrun the unread part of the ring.
            if (position >= base + static_cast<std::int64_t>(ringSize_)) break;
            ++g.writePosition;
            if (position < base) continue;
            const float* frame = interleavedOut_.data() + j * n;
            const std::size_t slot = static_cast<std::size_t>(position) & mask;
            for (std::size_t k = 0; k < n; ++k) ring_[(g.first + k) * ringSize_ + slot] = frame[k];
        }
    }
    // SoundTouch keeps frames in balance only while its settings stay: a change converts the
    // frames it holds at the new ratio, and the stream drifts. The balance of frames out plus
    // frames pending (in output frames) minus frames in is constant while nothing changes;
    // its departure from the value at the start is the drift, which the read offset follows.
    if (g.received == 0 || !applied_) return;
    const double pitch = applied_->pitch;
    const double pending = static_cast<double>(g.engine.numUnprocessedSamples()) * (pitch <= 1.0 ? pitch : 1.0);
    const double balance = static_cast<double>(g.received) + pending - static_cast<double>(consumed);
    if (!g.hasReference) {
        g.hasReference = true;
        g.reference = balance;
        return;
    }
    // Input skipped while settings were being changed moved SoundTouch's stream earlier.
    const double target = balance - g.reference - static_cast<double>(skipped_);
    const double tolerance = kDriftToleranceSeconds * rate_;
    if (std::fabs(target - static_cast<double>(g.readOffset)) > tolerance)
        g.readOffset = static_cast<std::int64_t>(std::llround(target));
}

void Stretch::Process(float** in, float** out, int frames)
{
    if (frames <= 0 || channels_ == 0 || in == nullptr || out == nullptr) return;
    // While another thread changes the settings, SoundTouch is left alone: the block plays
    // what is ready and its input is skipped, and the alignment takes the skip into account.
    std::unique_lock lock(mutex_, std::try_to_lock);
    const bool feed = lock.owns_lock();
    const std::size_t mask = ringSize_ - 1;
    const std::size_t total = static_cast<std::size_t>(frames);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(kChunk, total - done);
        for (auto& gp : groups_) {
            if (!feed) break;
            Group& g = *gp;
            for (std::size_t k = 0; k < g.count; ++k) {
                const float* source = in[g.first + k] + done;
                for (std::size_t i = 0; i < n; ++i) interleavedIn_[i * g.count + k] = source[i];
            }
            g.engine.putSamples(interleavedIn_.data(), static_cast<unsigned>(n));
            Drain(g, consumed_ + n);
        }
        for (auto& gp : groups_) {
            const Group& g = *gp;
            const std::int64_t start = static_cast<std::int64_t>(readPosition_) + g.readOffset;
            const std::int64_t ready = static_cast<std::int64_t>(g.writePosition) - start;
            const std::size_t available = ready > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(ready, static_cast<std::int64_t>(n))) : 0;
            const std::size_t first = static_cast<std::size_t>(start);
            for (std::size_t k = 0; k < g.count; ++k) {
                const float* ring = ring_.data() + (g.first + k) * ringSize_;
                float* destination = out[g.first + k] + done;
                for (std::size_t i = 0; i < available; ++i) destination[i] = ring[(first + i) & mask];
                std::fill(destination + available, destination + n, 0.0f);
            }
        }
        readPosition_ += n;
        if (feed) consumed_ += n;
        else {
            skipped_ += n;
            for (auto& gp : groups_) gp->readOffset -= static_cast<std::int64_t>(n);
        }
        done += n;
    }
}

}  // namespace dsp
