#include "zelaudiodsp/restoration/SingleChannelAutoClickRemover.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "zelaccelerate/denormal.h"

namespace dsp {
namespace {

constexpr std::size_t kFusion = 4;          // damaged samples this close form one run
constexpr double kStrong = 3.0;            // edges of a longer click: this many limits
constexpr double kMinimumThreshold = 1e-6;  // below this nothing counts as a click
constexpr double kRelativeFloor = 3e-5;     // nor below this fraction of the window's level
constexpr double kStatusSeconds = 0.5;

const std::array<double, SingleChannelAutoClickRemover::kWindow>& HannWindow()
{
    static const auto window = [] {
        std::array<double, SingleChannelAutoClickRemover::kWindow> w{};
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double(i) + 0.5) / double(w.size()));
        return w;
    }();
    return window;
}

struct Bounds {
    float low, high;
};

bool Bounded(int id, Bounds& b)
{
    switch (id) {
    case SingleChannelAutoClickRemover::kThreshold:
    case SingleChannelAutoClickRemover::kComplexity: b = {1, 100}; return true;
    case SingleChannelAutoClickRemover::kIsProcessing:
    case SingleChannelAutoClickRemover::kReset: b = {0, 1}; return true;
    default: b = {0, 1}; return false;
    }
}

}  // namespace

SingleChannelAutoClickRemover::SingleChannelAutoClickRemover()
    : x_(kWindow, 0.0), output_(kBlock, 0.0f), windowed_(kWindow, 0.0), forward_(kWindow, 0.0), backward_(kWindow, 0.0),
      deviation_(kBlock, 0.0), model_(kMaxOrder + 1, 0.0), reflection_(kMaxOrder + 1, 0.0),
      scratch_(kMaxOrder + 1, 0.0), band_(kMaxRun * (kMaxOrder + 1), 0.0), rhs_(kMaxRun, 0.0),
      residual_(kMaxRun + kMaxOrder, 0.0), saved_(kMaxRun, 0.0)
{
}

void SingleChannelAutoClickRemover::SetSampleRate(int rate)
{
    if (rate >= 1) rate_.store(rate, std::memory_order_relaxed);
}

void SingleChannelAutoClickRemover::SetParameter(int id, float value)
{
    Bounds b;
    if (!Bounded(id, b) || std::isnan(value)) return;
    const float v = std::clamp(value, b.low, b.high);
    switch (id) {
    case kThreshold: threshold_.store(v, std::memory_order_relaxed); break;
    case kComplexity: complexity_.store(v, std::memory_order_relaxed); break;
    case kReset: reset_.store(v, std::memory_order_relaxed); break;
    default: break;
    }
}

float SingleChannelAutoClickRemover::GetParameter(int id) const
{
    switch (id) {
    case kThreshold: return threshold_.load(std::memory_order_relaxed);
    case kComplexity: return complexity_.load(std::memory_order_relaxed);
    case kIsProcessing: return isProcessing_.load(std::memory_order_relaxed);
    case kReset: return reset_.load(std::memory_order_relaxed);
    default: return 0.0f;
    }
}

void SingleChannelAutoClickRemover::GetBounds(int id, float& low, float& high) const
{
    Bounds b;
    Bounded(id, b);
    low = b.low;
    high = b.high;
}

void SingleChannelAutoClickRemover::Resume()
{
    restart_.store(true, std::memory_order_relaxed);
}

void SingleChannelAutoClickRemover::Restart()
{
    std::fill(x_.begin(), x_.end(), 0.0);
    std::fill(output_.begin(), output_.end(), 0.0f);
    fill_ = 0;
    repairedUntil_ = 0;
    countedUntil_ = 0;
}

void SingleChannelAutoClickRemover::Process(const float* in, float* out, int frames)
{
    if (frames <= 0) return;
    accelerate::ScopedNoDenormals noDenormals;
    if (restart_.exchange(false, std::memory_order_relaxed)) Restart();
    const float reset = reset_.load(std::memory_order_relaxed);
    if (reset > 0.5f && !(lastReset_ > 0.5f)) {
        repaired_.store(0, std::memory_order_relaxed);
        isProcessing_.store(0.0f, std::memory_order_relaxed);
        sinceRepair_ = SIZE_MAX / 2;
    }
    lastReset_ = reset;

    const auto total = static_cast<std::size_t>(frames);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(kBlock - fill_, total - done);
        double* incoming = x_.data() + (kWindow - kBlock) + fill_;
        // The input is taken before the output is written: in and out may be one buffer.
        for (std::size_t i = 0; i < n; ++i) incoming[i] = in[done + i];
        std::memcpy(out + done, output_.data() + fill_, n * sizeof(float));
        fill_ += n;
        done += n;
        if (fill_ == kBlock) {
            ProcessBlock();
            fill_ = 0;
        }
    }
}

bool SingleChannelAutoClickRemover::FitModel(std::size_t order)
{
    // Autocorrelation of the Hann-windowed analysis window, summed in four interleaved parts
    // so that the products overlap.
    const double* hann = HannWindow().data();
    for (std::size_t i = 0; i < kWindow; ++i) windowed_[i] = x_[i] * hann[i];
    double* r = scratch_.data();
    const double* w = windowed_.data();
    for (std::size_t lag = 0; lag <= order; ++lag) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::size_t i = lag;
        for (; i + 4 <= kWindow; i += 4) {
            s0 += w[i] * w[i - lag];
            s1 += w[i + 1] * w[i + 1 - lag];
            s2 += w[i + 2] * w[i + 2 - lag];
            s3 += w[i + 3] * w[i + 3 - lag];
        }
        for (; i < kWindow; ++i) s0 += w[i] * w[i - lag];
        r[lag] = (s0 + s1) + (s2 + s3);
    }
    if (!(r[0] > 1e-20) || !std::isfinite(r[0])) return false;
    level_ = std::sqrt(r[0] / (0.375 * double(kWindow)));  // RMS of the window (Hann power gain 3/8)
    r[0] *= 1.0 + 1e-9;  // a touch of white noise keeps the recursion well conditioned
    // Levinson-Durbin: a[0] = 1, prediction error e[n] = sum a[k] x[n - k].
    double* a = model_.data();
    double* k = reflection_.data();
    std::fill(a, a + order + 1, 0.0);
    a[0] = 1.0;
    double error = r[0];
    for (std::size_t m = 1; m <= order; ++m) {
        double acc = r[m];
        for (std::size_t j = 1; j < m; ++j) acc += a[j] * r[m - j];
        const double km = -acc / error;
        if (!std::isfinite(km) || std::fabs(km) >= 1.0) return false;
        for (std::size_t j = 1; j <= m / 2; ++j) {
            const double aj = a[j], amj = a[m - j];
            a[j] = aj + km * amj;
            if (j != m - j) a[m - j] = amj + km * aj;
        }
        a[m] = km;
        k[m] = km;
        error *= 1.0 - km * km;
    }
    return true;
}

void SingleChannelAutoClickRemover::PredictionErrors(std::size_t order, std::size_t to)
{
    // Term by term over the whole range, so that the inner loops run over samples and vectorise.
    const double* a = model_.data();
    const std::size_t from = kContext;
    double* __restrict f = forward_.data();
    double* __restrict b = backward_.data();
    const double* __restrict x = x_.data();
    for (std::size_t n = from; n < to; ++n) f[n] = b[n] = x[n];
    for (std::size_t k = 1; k <= order; ++k) {
        const double ak = a[k];
        for (std::size_t n = from; n < to; ++n) {
            f[n] += ak * x[n - k];
            b[n] += ak * x[n + k];
        }
    }
}

bool SingleChannelAutoClickRemover::Interpolate(std::size_t start, std::size_t length, std::size_t order)
{
    const double* a = model_.data();
    const std::size_t m = length, p = order, w = p + 1;
    // Normal equations R x = b of min sum e[n]^2 over n in [start, start + m + p): R is
    // banded Toeplitz with c(d) = sum a[k] a[k + d].
    double c[kMaxOrder + 1];
    for (std::size_t d = 0; d <= p; ++d) {
        double s = 0.0;
        for (std::size_t k = 0; k + d <= p; ++k) s += a[k] * a[k + d];
        c[d] = s;
    }
    // Residual with the unknowns set to zero (restored when the solve fails).
    for (std::size_t i = 0; i < m; ++i) {
        saved_[i] = x_[start + i];
        x_[start + i] = 0.0;
    }
    const auto fail = [&] {
        for (std::size_t i = 0; i < m; ++i) x_[start + i] = saved_[i];
        return false;
    };
    for (std::size_t j = 0; j < m + p; ++j) {
        const std::size_t n = start + j;
        double e = 0.0;
        for (std::size_t k = 0; k <= p; ++k) e += a[k] * x_[n - k];
        residual_[j] = e;
    }
    for (std::size_t i = 0; i < m; ++i) {
        double s = 0.0;
        for (std::size_t k = 0; k <= p; ++k) s += a[k] * residual_[i + k];
        rhs_[i] = -s;
    }
    // Banded Cholesky: L(i, j) at band_[i * w + (i - j)] for i - p <= j <= i.
    const auto L = [&](std::size_t i, std::size_t j) -> double& { return band_[i * w + (i - j)]; };
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t j0 = i >= p ? i - p : 0;
        for (std::size_t j = j0; j <= i; ++j) {
            double s = c[i - j];
            const std::size_t k0 = std::max(j0, j >= p ? j - p : 0);
            for (std::size_t k = k0; k < j; ++k) s -= L(i, k) * L(j, k);
            if (i == j) {
                if (!(s > 0.0)) return fail();
                L(i, i) = std::sqrt(s);
            } else {
                L(i, j) = s / L(j, j);
            }
        }
    }
    for (std::size_t i = 0; i < m; ++i) {
        double s = rhs_[i];
        for (std::size_t k = i >= p ? i - p : 0; k < i; ++k) s -= L(i, k) * rhs_[k];
        rhs_[i] = s / L(i, i);
    }
    for (std::size_t ii = m; ii-- > 0;) {
        double s = rhs_[ii];
        for (std::size_t k = ii + 1; k < std::min(m, ii + p + 1); ++k) s -= L(k, ii) * rhs_[k];
        rhs_[ii] = s / L(ii, ii);
    }
    for (std::size_t i = 0; i < m; ++i)
        if (!std::isfinite(rhs_[i])) return fail();
    for (std::size_t i = 0; i < m; ++i) x_[start + i] = rhs_[i];
    return true;
}

void SingleChannelAutoClickRemover::ProcessBlock()
{
    const double threshold = threshold_.load(std::memory_order_relaxed);
    const double complexity = complexity_.load(std::memory_order_relaxed);
    const double rate = rate_.load(std::memory_order_relaxed);
    const auto order = static_cast<std::size_t>(std::lround(8.0 + (complexity - 1.0) * 40.0 / 99.0));
    const double factor = 2.0 + 0.15 * threshold;
    const double longestMs = 0.8 + 1.7 * (complexity - 1.0) / 99.0;
    const std::size_t longest =
        std::clamp<std::size_t>(static_cast<std::size_t>(longestMs * rate / 1000.0), 2, kMaxRun);

    // Clicks in the window bias the model towards a flat spectrum, which hides smaller clicks
    // and spoils the repairs: each pass refits the model to the window repaired so far. Runs are
    // found in the block and ahead of it; the next block looks at those ahead again.
    const std::size_t passes = complexity >= 50.0 ? 3 : 2;
    const std::size_t blockEnd = kContext + kBlock, searchEnd = kWindow - order - kMaxRun - 2;
    bool repairedAny = false;
    runCount_ = 0;
    std::size_t committed = repairedUntil_;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        // A refit only helps where the last pass repaired something.
        if (pass > 0 && !repairedAny) break;
        if (!FitModel(order)) break;
        // The runs repaired so far were filled in with a model that their clicks had spoilt:
        // they are filled in again with the refitted one.
        for (std::size_t r = 0; r < runCount_; ++r) Interpolate(runs_[r].start, runs_[r].length, order);
        PredictionErrors(order, searchEnd);
        for (std::size_t i = 0; i < kBlock; ++i) deviation_[i] = std::fabs(forward_[kContext + i]);
        std::nth_element(deviation_.begin(), deviation_.begin() + kBlock / 2, deviation_.end());
        const double limit = std::max({factor * 1.4826 * deviation_[kBlock / 2], kRelativeFloor * level_, kMinimumThreshold});
        const auto damaged = [&](std::size_t n) {
            return std::min(std::fabs(forward_[n]), std::fabs(backward_[n])) > limit;
        };
        const auto forward = [&](std::size_t n) { return std::fabs(forward_[n]) > limit; };
        const auto backward = [&](std::size_t n) { return std::fabs(backward_[n]) > limit; };
        const auto strong = [&](double e) { return std::fabs(e) > kStrong * limit; };
        std::size_t previousStart = 0, previousEnd = SIZE_MAX;
        for (std::size_t n = std::max(kContext, repairedUntil_); n < searchEnd; ++n) {
            // A longer click, whose inside is predicted well, shows its edges: the leading edge
            // a large backward error just before a large forward one, the trailing edge a large
            // backward error at the click's last sample and a large forward error just after it.
            const auto trailingEdge = [&] {
                std::size_t edge = SIZE_MAX;
                const std::size_t reach = std::min(searchEnd - 1, n + longest);
                for (std::size_t k = n + 1; k < reach; ++k)
                    if (strong(backward_[k]) && forward(k + 1)) edge = k;
                return edge;
            };
            std::size_t last = n;
            bool byEdges = false;
            const bool leadingEdge = strong(forward_[n]) && backward(n - 1);
            if (damaged(n)) {
                for (std::size_t k = n + 1; k < searchEnd && k <= last + kFusion; ++k)
                    if (damaged(k)) last = k;
                if (leadingEdge) {
                    const std::size_t edge = trailingEdge();
                    if (edge != SIZE_MAX && edge > last) last = edge, byEdges = true;
                }
            } else if (leadingEdge) {
                last = trailingEdge();
                if (last == SIZE_MAX) continue;
                byEdges = true;
            } else {
                continue;
            }
            // One sample of margin on each side of the run.
            std::size_t start = std::max(n - 1, repairedUntil_), end = last + 2;
            // Inside a click of random samples a few are predicted well by chance and split it:
            // a run whose gap to the one before holds only samples with a large error is joined
            // to it.
            if (previousEnd != SIZE_MAX && previousStart <= start && end - previousStart <= longest &&
                previousStart >= repairedUntil_) {
                bool bridged = true;
                for (std::size_t k = previousEnd; k < start + 1 && bridged; ++k) bridged = forward(k) || backward(k);
                if (bridged) start = previousStart;
            }
            const std::size_t length = end - start;
            if (length <= longest && Interpolate(start, length, order)) {
                repairedAny = true;
                if (byEdges && runCount_ < runs_.size()) runs_[runCount_++] = {start, length};
                previousStart = start;
                previousEnd = end;
                if (start < blockEnd) committed = std::max(committed, end);
                // A run is counted once, when it is first repaired.
                if (start >= countedUntil_) {
                    repaired_.fetch_add(1, std::memory_order_relaxed);
                    countedUntil_ = end;
                }
            }
            n = last + 1;
        }
    }
    repairedUntil_ = committed;
    if (repairedAny) sinceRepair_ = 0;
    sinceRepair_ += kBlock;
    isProcessing_.store(double(sinceRepair_) <= kStatusSeconds * rate + double(kBlock) ? 1.0f : 0.0f,
                        std::memory_order_relaxed);

    for (std::size_t i = 0; i < kBlock; ++i) output_[i] = static_cast<float>(x_[kContext + i]);
    std::memmove(x_.data(), x_.data() + kBlock, (kWindow - kBlock) * sizeof(double));
    repairedUntil_ = repairedUntil_ > kBlock ? repairedUntil_ - kBlock : 0;
    countedUntil_ = countedUntil_ > kBlock ? countedUntil_ - kBlock : 0;
}

}  // namespace dsp
