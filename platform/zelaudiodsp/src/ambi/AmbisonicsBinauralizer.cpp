/*
 * Turns a four-channel first-order sound field into two ear signals by convolution with a set of
 * impulse responses. Load picks one response for each of eight virtual loudspeakers and folds them
 * into four per ear; Build resamples these to the running rate and sets up the convolution
 * matrices. Process turns the field against the head in runs of at most kRun samples, convolves it
 * and writes the outputs. Load, Unload, Reset and Resume wait for lock_, while Process just tries
 * it and gives silence when it is taken or no filters are built.
 */
#include "zelaudiodsp/ambi/AmbisonicsBinauralizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "zelaccelerate/denormal.h"
#include "zelaudiodsp/utility/Resample.h"

namespace dsp::ambi {
namespace {

// Rate taken for a set whose descriptor carries 0 in its reserved field.
constexpr unsigned kDefaultSetRate = 44100;
// Must equal the number of corners CubeSpeakers fills in, as the folding weights divide by it.
constexpr std::size_t kSpeakers = 8;

struct Vec3 {
    double x, y, z;
};

// The cube's corners (x front, y left, z up), unit length.
std::array<Vec3, kSpeakers> CubeSpeakers()
{
    std::array<Vec3, kSpeakers> s{};
    // With k about 0.577 the corner (k, k, k) has length 1, so its dot product with a grid
    // direction is the cosine of the angle between them.
    const double k = 1.0 / std::sqrt(3.0);
    std::size_t i = 0;
    for (double x : {1.0, -1.0})
        for (double y : {1.0, -1.0})
            for (double z : {1.0, -1.0}) s[i++] = {x * k, y * k, z * k};
    return s;
}

// A grid point of the set: azimuth = lateral angle (positive to the right), elevation = polar
// angle around the interaural axis (0 front, 90 above, 180 behind), both in degrees.
Vec3 GridDirection(double azimuth, double elevation)
{
    const double a = azimuth * M_PI / 180.0, e = elevation * M_PI / 180.0;
    // The minus sign turns a right-positive azimuth into a left-positive y: azimuth 90 gives (0,
    // -1, 0), and azimuth 0 with elevation 90 gives (0, 0, 1), straight up.
    return {std::cos(a) * std::cos(e), -std::sin(a), std::cos(a) * std::sin(e)};
}

// Turns a value too small for single precision's normal range into 0.
float Flushed(double v)
{
    return std::fabs(v) < 1e-30 ? 0.0f : static_cast<float>(v);
}

// Compares a with sign * b sample by sample; a sign of -1 asks whether b is a negated. The loop
// runs over the size of a, so b must be at least as long.
bool SameWithin(const std::vector<float>& a, const std::vector<float>& b, float sign, double tolerance)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::fabs(static_cast<double>(a[i]) - sign * static_cast<double>(b[i])) > tolerance) return false;
    return true;
}

}  // namespace

AmbisonicsBinauralizer::AmbisonicsBinauralizer(std::uint64_t sampleRate, std::uint32_t blockSize, int, ChannelOrdering ordering,
                                               Normalization normalization)
    : rate_(sampleRate), blockSize_(blockSize)
{
    if (ordering == ChannelOrdering::kACN) {
        // Entry k is the input channel that holds component k in the internal order W, X, Y, Z. X,
        // for instance, is read from channel 3.
        const int acn[4] = {0, 3, 1, 2};  // W Y Z X
        std::copy(acn, acn + 4, channelOf_);
    } else {
        for (int c = 0; c < 4; ++c) channelOf_[c] = c;
    }
    // Brings W to the level the folded responses expect. With kSN3D-style input the 0.7071 here
    // times the sqrt2 / 8 of the folding makes 1 / 8, the plain mean over the loudspeakers.
    const float w = normalization == Normalization::kMaxN ? 1.0f : static_cast<float>(1.0 / std::sqrt(2.0));
    const float first = normalization == Normalization::kN3D ? static_cast<float>(1.0 / std::sqrt(3.0)) : 1.0f;
    scaleOf_[0] = w;
    scaleOf_[1] = scaleOf_[2] = scaleOf_[3] = first;
    // The work buffers are sized once for kRun samples, which is why ProcessRun must not be given
    // a longer run.
    for (auto& plane : field_) plane.Resize(kRun);
    left_.Resize(kRun);
    right_.Resize(kRun);
}

AmbisonicsBinauralizer::~AmbisonicsBinauralizer() = default;

// Replaces the current set. The old one is dropped before the arguments are checked, so a false
// return leaves nothing loaded. The tables are indexed by azimuth first, then elevation, and each
// response must hold d.length samples.
bool AmbisonicsBinauralizer::Load(const AmbisonicsFilterDescriptor& d, float*** left, float*** right)
{
    std::lock_guard<std::mutex> guard(lock_);
    loaded_ = false;
    main_.reset();
    side_.reset();
    filterLength_ = 0;
    if (!left || !right || !d.elevations || !d.azimuths || d.elevationCount == 0 || d.azimuthCount == 0 || d.length == 0)
        return false;
    for (std::uint32_t a = 0; a < d.azimuthCount; ++a) {
        if (!left[a] || !right[a]) return false;
        for (std::uint32_t e = 0; e < d.elevationCount; ++e)
            if (!left[a][e] || !right[a][e]) return false;
    }

    // Each virtual loudspeaker takes the grid point nearest its direction.
    const auto speakers = CubeSpeakers();
    // Indices of the grid point chosen for each loudspeaker; several loudspeakers may share a
    // point when the grid is coarse.
    std::array<std::uint32_t, kSpeakers> az{}, el{};
    for (std::size_t s = 0; s < kSpeakers; ++s) {
        // Lies below the smallest possible cosine of -1, so the first valid point is taken. The
        // strict comparison below keeps the earlier point on a tie.
        double best = -2.0;
        for (std::uint32_t a = 0; a < d.azimuthCount; ++a)
            for (std::uint32_t e = 0; e < d.elevationCount; ++e) {
                const Vec3 g = GridDirection(d.azimuths[a], d.elevations[e]);
                const double dot = g.x * speakers[s].x + g.y * speakers[s].y + g.z * speakers[s].z;
                if (dot > best) {
                    best = dot;
                    az[s] = a;
                    el[s] = e;
                }
            }
    }

    // Folding: h_W = sqrt2 / 8 sum h_s, h_X = 3 / 8 sum x_s h_s (and so on), per ear.
    const std::size_t length = d.length;
    // Largest magnitude over both ears and the four components, so that the symmetry tolerance
    // scales with the level of the set.
    double peak = 0.0;
    for (int ear = 0; ear < 2; ++ear) {
        float*** data = ear == 0 ? left : right;
        for (int k = 0; k < 4; ++k) {
            std::vector<double> sum(length, 0.0);
            for (std::size_t s = 0; s < kSpeakers; ++s) {
                const Vec3& p = speakers[s];
                // For a corner in front, the X weight is 3 / 8 * 0.577, about 0.217; for one
                // behind, it is the same with a minus sign. W takes every corner with about 0.177.
                const double weight = k == 0 ? std::sqrt(2.0) / kSpeakers
                                             : 3.0 / kSpeakers * (k == 1 ? p.x : k == 2 ? p.y : p.z);
                const float* h = data[az[s]][el[s]];
                for (std::size_t i = 0; i < length; ++i) {
                    // A NaN or infinite sample counts as 0, since one of them would spoil the sum
                    // and the peak.
                    const double v = std::isfinite(h[i]) ? static_cast<double>(h[i]) : 0.0;
                    sum[i] += weight * v;
                }
            }
            auto& out = folded_[ear][k];
            out.resize(length);
            for (std::size_t i = 0; i < length; ++i) {
                out[i] = Flushed(sum[i]);
                peak = std::max(peak, std::fabs(sum[i]));
            }
        }
    }
    // Mirror symmetry: the right ear hears at -y what the left ear hears at +y.
    const double tolerance = 1e-6 * peak;
    // When this holds, the left ear's four responses describe both ears, and ProcessRun gets by
    // with four convolutions instead of eight. Y alone changes sign between the ears. A set of
    // zeros has tolerance 0 and still passes.
    symmetric_ = SameWithin(folded_[0][0], folded_[1][0], 1.0f, tolerance) &&
                 SameWithin(folded_[0][1], folded_[1][1], 1.0f, tolerance) &&
                 SameWithin(folded_[0][2], folded_[1][2], -1.0f, tolerance) &&
                 SameWithin(folded_[0][3], folded_[1][3], 1.0f, tolerance);
    // The reserved field is read as the sample rate of the set.
    setRate_ = d.reserved != 0 ? d.reserved : kDefaultSetRate;
    loaded_ = true;
    // Build returns at once unless loaded_ is set, and it takes no lock itself, so it must run
    // while guard is held.
    Build();
    return true;
}

void AmbisonicsBinauralizer::Unload()
{
    std::lock_guard<std::mutex> guard(lock_);
    loaded_ = false;
    symmetric_ = false;
    main_.reset();
    side_.reset();
    filterLength_ = 0;
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    for (auto& ear : folded_)
        for (auto& f : ear) std::vector<float>().swap(f);
}

void AmbisonicsBinauralizer::Reset(std::uint64_t sampleRate, std::uint32_t blockSize)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The folded responses are kept at the rate of the set, so a new rate is built from them
    // without another Load and without resampling twice. A new block size alone needs no rebuild.
    const bool rebuild = sampleRate != rate_;
    rate_ = sampleRate;
    blockSize_ = blockSize;
    if (rebuild && loaded_) Build();
}

// Makes the matrices from folded_ for rate_; the caller holds lock_. The old matrices go first, so
// each early return leaves main_ null and Process silent.
void AmbisonicsBinauralizer::Build()
{
    main_.reset();
    side_.reset();
    filterLength_ = 0;
    // The rate must be non-zero for the division below and fit the 32-bit value given to the
    // resampler.
    if (!loaded_ || rate_ == 0 || rate_ > 0xFFFFFFFFull) return;
    const auto to = static_cast<unsigned>(rate_);
    // An impulse keeps its frequency response at the new rate when its samples are scaled by
    // the rate ratio (a sample stands for 1 / rate seconds of the response).
    const zelcore::checked_value<float> gain(static_cast<float>(static_cast<double>(setRate_) / static_cast<double>(to)));
    std::vector<std::vector<float>> filters;
    const auto add = [&](const std::vector<float>& f) {
        std::vector<float> resampled;
        if (!utility::Resample(setRate_, to, f.size(), f.data(), resampled, gain) || resampled.empty()) return false;
        // Resampling can bring back values too small for normal floats, so they are flushed once
        // more.
        for (float& v : resampled) v = Flushed(v);
        filters.push_back(std::move(resampled));
        return true;
    };
    bool ok = true;
    if (symmetric_) {
        // The order of filling fixes the indices used below: 0 to 3 are W, X, Y and Z of the left
        // ear, and 4 to 7 the same for the right ear. A failed step stops the rest.
        for (int k = 0; k < 4; ++k) ok = ok && add(folded_[0][k]);
    } else {
        for (int ear = 0; ear < 2; ++ear)
            for (int k = 0; k < 4; ++k) ok = ok && add(folded_[ear][k]);
    }
    if (!ok) return;
    std::size_t length = 0;
    for (const auto& f : filters) length = std::max(length, f.size());
    // SetTaps takes one length for its filters, so shorter ones are padded with zeros.
    for (auto& f : filters) f.resize(length, 0.0f);
    using Matrix = convolution::PartitionConvolutionMatrixNoLock;
    if (symmetric_) {
        // mid: W, X and Z into one output; side: Y.
        const float* mid[3] = {filters[0].data(), filters[1].data(), filters[3].data()};
        const float* side[1] = {filters[2].data()};
        main_ = std::make_unique<Matrix>(length, 3, 1, 13, 10);
        main_->SetTaps(length, mid, false, false);
        side_ = std::make_unique<Matrix>(length, 1, 1, 13, 10);
        side_->SetTaps(length, side, false, false);
    } else {
        const float* taps[8];
        // The taps go ear by ear, matching the four field inputs and two ear outputs used in
        // ProcessRun.
        for (std::size_t k = 0; k < 8; ++k) taps[k] = filters[k].data();
        main_ = std::make_unique<Matrix>(length, 4, 2, 13, 10);
        main_->SetTaps(length, taps, false, false);
    }
    // Set last, so a non-zero length means that the filters are in place.
    filterLength_ = length;
}

// Starts afresh at the given orientation, with no glide from the old one and no tail of earlier
// sound.
void AmbisonicsBinauralizer::Resume(const EulerAngle& orientation)
{
    std::lock_guard<std::mutex> guard(lock_);
    double r[9];
    RotationMatrix(orientation, r);
    // The transpose of a rotation is its inverse, so the field turns opposite to the head.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) to_[3 * i + j] = r[3 * j + i];
    std::copy(to_, to_ + 9, from_);
    // A glide_ equal to kGlide means that no glide is running.
    glide_ = kGlide;
    if (main_) main_->Reset();
    if (side_) side_->Reset();
    // The matrices have just been reset, so a restart still pending has nothing left to do.
    restart_.store(false, std::memory_order_relaxed);
}

void AmbisonicsBinauralizer::Silence(int frames, int outputs, float** out)
{
    if (!out) return;
    for (int c = 0; c < outputs; ++c)
        if (out[c]) std::fill(out[c], out[c] + frames, 0.0f);
}

void AmbisonicsBinauralizer::Process(const EulerAngle& orientation, int frames, int inputs, int outputs, float** in,
                                     float** out)
{
    if (frames <= 0 || !out || outputs <= 0) return;
    // Trying the lock keeps the caller from waiting while Load or Build works; the block is silent
    // instead.
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock() || !main_ || !in) {
        Silence(frames, outputs, out);
        return;
    }
    accelerate::ScopedNoDenormals noDenormals;
    // Read after the early return above, so a request survives a block that could not take the
    // lock.
    if (restart_.exchange(false, std::memory_order_relaxed)) {
        main_->Reset();
        if (side_) side_->Reset();
    }
    // The field turns against the head: R^T.
    double r[9], target[9];
    RotationMatrix(orientation, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) target[3 * i + j] = r[3 * j + i];
    // Exact comparison is enough, because the same angles give the same matrix. An unchanged
    // target lets a running glide go on.
    if (!std::equal(target, target + 9, to_)) {
        // A new glide starts where the running one has got to.
        const double a = static_cast<double>(glide_) / static_cast<double>(kGlide);
        // Must come before to_ is overwritten. Halfway through a glide from 0 to 1, for example,
        // from_ becomes 0.5 and the new glide leaves from there without a jump.
        for (int k = 0; k < 9; ++k) from_[k] += (to_[k] - from_[k]) * a;
        std::copy(target, target + 9, to_);
        glide_ = 0;
    }
    const auto n = static_cast<std::size_t>(frames);
    for (std::size_t done = 0; done < n; done += kRun) ProcessRun(done, std::min(kRun, n - done), inputs, outputs, in, out);
}

void AmbisonicsBinauralizer::ProcessRun(std::size_t offset, std::size_t n, int inputs, int outputs, float** in, float** out)
{
    // The rotated field of the run, read before any output is written (outputs may be inputs).
    const float* src[4];
    for (int k = 0; k < 4; ++k) {
        const int c = channelOf_[k];
        // A component whose channel is absent or null is treated as silence.
        src[k] = c < inputs && in[c] ? in[c] + offset : nullptr;
    }
    float* w = field_[0].data();
    if (src[0]) {
        for (std::size_t i = 0; i < n; ++i) w[i] = src[0][i] * scaleOf_[0];
    } else {
        std::fill(w, w + n, 0.0f);
    }
    float* fx = field_[1].data();
    float* fy = field_[2].data();
    float* fz = field_[3].data();
    const float sx = scaleOf_[1], sy = scaleOf_[2], sz = scaleOf_[3];
    for (std::size_t i = 0; i < n; ++i) {
        const double x = src[1] ? static_cast<double>(src[1][i] * sx) : 0.0;
        const double y = src[2] ? static_cast<double>(src[2][i] * sy) : 0.0;
        const double z = src[3] ? static_cast<double>(src[3][i] * sz) : 0.0;
        const double* m = to_;
        double gliding[9];
        if (glide_ < kGlide) {
            // Counting up before use makes the last step exactly 1, so the glide ends on to_. The
            // matrix is blended element by element for each sample, and glide_ carries the
            // position from run to run.
            ++glide_;
            const double a = static_cast<double>(glide_) / static_cast<double>(kGlide);
            for (int k = 0; k < 9; ++k) gliding[k] = from_[k] + (to_[k] - from_[k]) * a;
            m = gliding;
            if (glide_ == kGlide) std::copy(to_, to_ + 9, from_);
        }
        // The matrix is stored row by row. W has no direction, so it needs no rotation.
        fx[i] = static_cast<float>(m[0] * x + m[1] * y + m[2] * z);
        fy[i] = static_cast<float>(m[3] * x + m[4] * y + m[5] * z);
        fz[i] = static_cast<float>(m[6] * x + m[7] * y + m[8] * z);
    }

    float* l = left_.data();
    float* r = right_.data();
    if (symmetric_) {
        // mid = W hW + X hX + Z hZ into l, side = Y hY into r; then the ears.
        const float* mid[3] = {field_[0].data(), field_[1].data(), field_[3].data()};
        const float* side[1] = {field_[2].data()};
        main_->Process(n, mid, &l);
        side_->Process(n, side, &r);
        for (std::size_t i = 0; i < n; ++i) {
            // Both values are taken before either buffer is overwritten. With m = 0.5 and sd = 0.2
            // the left ear gets 0.7 and the right 0.3.
            const float m = l[i], sd = r[i];
            l[i] = m + sd;
            r[i] = m - sd;
        }
    } else {
        const float* field[4] = {field_[0].data(), field_[1].data(), field_[2].data(), field_[3].data()};
        float* ears[2] = {l, r};
        main_->Process(n, field, ears);
    }

    // A single output gets the mean of the two ears.
    if (outputs == 1) {
        if (out[0])
            for (std::size_t i = 0; i < n; ++i) out[0][offset + i] = 0.5f * (l[i] + r[i]);
        return;
    }
    if (out[0]) std::copy(l, l + n, out[0] + offset);
    if (out[1]) std::copy(r, r + n, out[1] + offset);
    // Outputs beyond the two ears are silenced, so no old samples stay in them.
    for (int c = 2; c < outputs; ++c)
        if (out[c]) std::fill(out[c] + offset, out[c] + offset + n, 0.0f);
}

}  // namespace dsp::ambi
