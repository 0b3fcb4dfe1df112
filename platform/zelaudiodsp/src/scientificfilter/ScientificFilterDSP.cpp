/*
 * Turns clamped parameters into a cascade of biquad sections, runs it on audio and answers queries
 * about its response. SetParameter only stores a value, so ParamsHaveBeenUpdated must follow to
 * start a design, while SetSampleRate starts one itself. Finished sections reach Process through
 * three slots whose indices are swapped atomically, so neither side waits for the other. The
 * queries work on a separate design made from the same parameters, with the pass-band ripple
 * added, and redo it only when the generation counter has moved.
 */
#include "zelaudiodsp/scientificfilter/ScientificFilterDSP.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/denormal.h"

namespace dsp::scientificfilter {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Bounds {
    float lo, hi, initial;
};
// The initial values are the default setting: a second-order Butterworth low pass.
constexpr Bounds kBounds[ScientificFilterDSP::kParameterCount] = {
    {0.0f, 3.0f, 0.0f},         {0.0f, 3.0f, 0.0f},     {0.0f, 40.0f, 2.0f},   {0.0f, 1.0f, 1.0f},
    {0.0f, 192.0f, 10.0f},      {0.0f, 44100.0f, 59.0f}, {0.0f, 44100.0f, 66.37f}, {0.0f, 44100.0f, 53.38f},
    {0.0f, 44100.0f, 61.0f},    {0.0f, 120.0f, 0.0f},   {0.0f, 120.0f, 1.0f},  {-50.0f, 50.0f, 0.0f},
    {0.0f, 192000.0f, 44100.0f},
};

// Edges are fractions of the Nyquist frequency. At exactly 0 or 1 the tangent taken in MakeDesign
// would be zero or unbounded. At 44100 Hz the upper limit is 0.9995 * 22050, about 22039 Hz.
constexpr double kLowestEdge = 1e-6;
constexpr double kHighestEdge = 0.9995;
constexpr double kEdgeRatio = 1.0001;

int Choice(float v, int count)
{
    // Halves round away from zero before the limit applies: with count 4, 1.5 gives 2 and 3.7
    // gives 3.
    return std::clamp(static_cast<int>(std::lround(v)), 0, count - 1);
}

// Normalised edges held inside (0, 1) and strictly ascending.
void PrepareEdges(double* e, int n)
{
    for (int i = 0; i < n; ++i) e[i] = std::clamp(e[i], kLowestEdge, kHighestEdge);
    std::sort(e, e + n);
    // Equal edges are pushed apart upwards, which can lift the last one over the limit; the cap
    // and the downward pass then repair that. {0.9995, 0.9995} becomes about {0.9995, 0.9996} here
    // and ends as {0.9994, 0.9995}. n must be at least 1.
    for (int i = 1; i < n; ++i) e[i] = std::max(e[i], e[i - 1] * kEdgeRatio);
    e[n - 1] = std::min(e[n - 1], kHighestEdge);
    for (int i = n - 2; i >= 0; --i) e[i] = std::min(e[i], e[i + 1] / kEdgeRatio);
}

}  // namespace

ScientificFilterDSP::ScientificFilterDSP()
{
    for (int i = 0; i < kParameterCount; ++i) params_[static_cast<std::size_t>(i)].store(kBounds[i].initial);
    ParamsHaveBeenUpdated();
}

void ScientificFilterDSP::GetBounds(int index, float& lo, float& hi)
{
    if (index < 0 || index >= kParameterCount) {
        lo = 0.0f;
        hi = 1.0f;
        return;
    }
    lo = kBounds[index].lo;
    hi = kBounds[index].hi;
}

void ScientificFilterDSP::SetParameter(int index, float value)
{
    // NaN has to be refused here, because clamping does not turn it into a number within the
    // bounds.
    if (index < 0 || index >= kParameterCount || std::isnan(value)) return;
    params_[static_cast<std::size_t>(index)].store(std::clamp(value, kBounds[index].lo, kBounds[index].hi),
                                                   std::memory_order_relaxed);
}

float ScientificFilterDSP::GetParameter(int index) const
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return params_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

void ScientificFilterDSP::SetChannels(int channels)
{
    channels_ = std::clamp(channels, 0, kMaxChannels);
    state_.fill(0.0);
}

void ScientificFilterDSP::SetSampleRate(int rate)
{
    // A negative rate is stored as 0, for which MakeDesign gives a plain gain instead of a filter.
    rate_.store(std::max(0, rate), std::memory_order_relaxed);
    ParamsHaveBeenUpdated();
}

void ScientificFilterDSP::Resume()
{
    state_.fill(0.0);
}

void ScientificFilterDSP::MakeDesign(Design& out, bool withRipple) const
{
    out = Design{};
    const double fs = rate_.load(std::memory_order_relaxed);
    float p[kParameterCount];
    // Each parameter is read once, so a setter running meanwhile cannot change a value halfway
    // through the design.
    for (int i = 0; i < kParameterCount; ++i) p[i] = params_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    const double gain = std::pow(10.0, p[kGain] / 20.0);
    // The fallback is one section that only scales by the gain and reports order 0.
    const auto identity = [&] {
        out.sections.count = 1;
        out.sections.sections[0] = filters::BiquadCoefficients{gain, 0.0, 0.0, 0.0, 0.0};
        out.order = 0;
    };
    if (!(fs >= 1.0)) {
        identity();
        return;
    }
    const auto type = static_cast<FilterType>(Choice(p[kType], 4));
    const auto mode = static_cast<FilterMode>(Choice(p[kMode], 4));
    const bool band = mode == FilterMode::kBandPass || mode == FilterMode::kBandStop;
    const double nyquist = fs / 2.0;
    // The floors keep a setting of 0 dB out of the design formulas. A pass ripple of 0 below means
    // that the order estimate uses rp instead.
    const double rp = std::max(1e-3, static_cast<double>(p[kActualRipple]));
    const double rs = std::max(1e-2, static_cast<double>(p[kStopAttenuation]));
    const double gpass = p[kPassRipple] > 0.0f ? static_cast<double>(p[kPassRipple]) : rp;

    // The user's pass edges, as the ripple query's pass band.
    double edges[4] = {p[kEdge1] / nyquist, p[kEdge2] / nyquist, p[kEdge3] / nyquist, p[kEdge4] / nyquist};
    // Low and high pass use only the first two edges, so the other two stay unsorted and are not
    // read later.
    PrepareEdges(edges, band ? 4 : 2);

    int order = 0;
    double wn[2] = {0.0, 0.0};
    if (p[kOrderEnabled] < 0.5f) {
        double wp[2] = {0.0, 0.0}, ws[2] = {0.0, 0.0};
        // The ascending edges get their roles from the mode: the stop edges lie outside the pass
        // edges for a band pass and inside them for a band stop.
        switch (mode) {
        case FilterMode::kLowPass: wp[0] = edges[0], ws[0] = edges[1]; break;
        case FilterMode::kHighPass: ws[0] = edges[0], wp[0] = edges[1]; break;
        case FilterMode::kBandPass: ws[0] = edges[0], wp[0] = edges[1], wp[1] = edges[2], ws[1] = edges[3]; break;
        case FilterMode::kBandStop: wp[0] = edges[0], ws[0] = edges[1], ws[1] = edges[2], wp[1] = edges[3]; break;
        }
        order = EstimateOrder(type, mode, wp, ws, gpass, rs, wn);
        // Order 0 marks the estimate as unusable and sends control to the fixed-order branch,
        // which overwrites wn.
        if (band && !(wn[0] < wn[1])) order = 0;
        for (int i = 0; i < (band ? 2 : 1); ++i)
            if (!(wn[i] > 0.0 && wn[i] < 1.0)) order = 0;
    }
    if (order == 0) {
        // A fixed order (or an estimate that the edges do not allow): the design edges are the
        // pass edges, for Chebyshev II the stop edges.
        order = std::clamp(static_cast<int>(std::lround(p[kOrderValue])), 1, kMaxOrder);
        const bool atStop = type == FilterType::kChebyshev2;
        double raw[2] = {0.0, 0.0};
        switch (mode) {
        case FilterMode::kLowPass: raw[0] = atStop ? p[kEdge2] : p[kEdge1]; break;
        case FilterMode::kHighPass: raw[0] = atStop ? p[kEdge1] : p[kEdge2]; break;
        case FilterMode::kBandPass:
            raw[0] = atStop ? p[kEdge1] : p[kEdge2];
            raw[1] = atStop ? p[kEdge4] : p[kEdge3];
            break;
        case FilterMode::kBandStop:
            raw[0] = atStop ? p[kEdge2] : p[kEdge1];
            raw[1] = atStop ? p[kEdge3] : p[kEdge4];
            break;
        }
        wn[0] = raw[0] / nyquist;
        wn[1] = raw[1] / nyquist;
        PrepareEdges(wn, band ? 2 : 1);
    }
    // An estimate may exceed the limit; the filter then has fewer poles than the requested
    // attenuation calls for.
    order = std::min(order, kMaxOrder);

    // The frequency each section is normalised at: inside the pass band.
    double wRef = 0.0;
    if (mode == FilterMode::kHighPass) wRef = kPi;
    // The centre is the geometric mean of the edges after the tangent mapping of the bilinear
    // transform. For wn = {0.25, 0.75} the tangents multiply to 1, so wRef is pi / 2, halfway to
    // Nyquist. Low pass and band stop keep 0, which lies in their pass band.
    if (mode == FilterMode::kBandPass)
        wRef = 2.0 * std::atan(std::sqrt(std::tan(kPi * wn[0] / 2.0) * std::tan(kPi * wn[1] / 2.0)));

    // Should a design fail numerically, the next lower order is taken.
    for (; order >= 1; --order) {
        ZPK zpk;
        if (DigitalDesign(type, mode, order, wn, rp, rs, zpk) && ToSections(zpk, wRef, out.sections)) break;
    }
    if (order < 1) {
        identity();
        return;
    }
    out.order = order;
    // A distinct number for each type, mode and order: mode stays below 4 and order never exceeds
    // kMaxOrder, so the parts cannot overlap. Process compares it to decide whether the filter
    // state may be kept.
    out.structure = (static_cast<int>(type) * 4 + static_cast<int>(mode)) * (kMaxOrder + 1) + order;
    // Scaling one numerator scales the whole cascade and leaves the poles alone. The ripple below
    // is a difference in dB, so the gain cancels out of it.
    auto& first = out.sections.sections[0];
    first.b0 *= gain;
    first.b1 *= gain;
    first.b2 *= gain;
    if (!withRipple) return;

    // Pass-band loss below the pass-band peak, sampled on a logarithmic grid.
    double ranges[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    int rangeCount = 1;
    switch (mode) {
    case FilterMode::kLowPass: ranges[0][0] = 1e-4, ranges[0][1] = edges[0]; break;
    case FilterMode::kHighPass: ranges[0][0] = edges[1], ranges[0][1] = 1.0; break;
    case FilterMode::kBandPass: ranges[0][0] = edges[1], ranges[0][1] = edges[2]; break;
    case FilterMode::kBandStop:
        ranges[0][0] = 1e-4, ranges[0][1] = edges[0];
        ranges[1][0] = edges[3], ranges[1][1] = 1.0;
        rangeCount = 2;
        break;
    }
    double peak = -1e300, lowest = 1e300;
    constexpr int kPoints = 256;
    for (int r = 0; r < rangeCount; ++r) {
        // A pass edge can lie below the 1e-4 start of the grid, as 1 Hz at 44100 Hz does with
        // about 4.5e-5, so the ends are put in order first.
        const double lo = std::min(ranges[r][0], ranges[r][1]), hi = std::max(ranges[r][0], ranges[r][1]);
        for (int k = 0; k <= kPoints; ++k) {
            // Steps of equal ratio, both ends included: from 0.0001 to 0.01, k = 128 gives 0.001.
            // The grid cannot start at 0, and the 1e-300 below keeps the logarithm finite at a
            // zero of the response.
            const double w = lo * std::pow(hi / lo, static_cast<double>(k) / kPoints);
            const double db = 20.0 * std::log10(std::abs(out.sections.Response(kPi * std::min(w, 1.0))) + 1e-300);
            peak = std::max(peak, db);
            lowest = std::min(lowest, db);
        }
    }
    // Peak and lowest run over both ranges of a band stop, so a level difference between its two
    // pass bands counts as ripple.
    out.actualRipple = peak - lowest;
}

void ScientificFilterDSP::ParamsHaveBeenUpdated()
{
    // One thread designs at a time; a request that arrives meanwhile is served by a further
    // round of the thread already designing.
    if (pendingDesigns_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    // The counter holds the requests not yet served. If two more arrive during the first round,
    // fetch_sub(1) returns 3, seen becomes 2 and one further round serves both. A caller that
    // returned early may therefore come back before its design is published.
    int seen = 1;
    for (;;) {
        Publish();
        const int before = pendingDesigns_.fetch_sub(seen, std::memory_order_acq_rel);
        if (before == seen) break;
        seen = before - seen;
    }
}

namespace {
// Every section finite and inside the stability triangle (|a2| < 1, |a1| < 1 + a2).
bool IsRunnable(const SectionDesign& design)
{
    for (int k = 0; k < design.count; ++k) {
        const auto& q = design.sections[static_cast<std::size_t>(k)];
        // The negated comparisons also reject NaN. With a2 = 0.81, a1 = -1.8 passes because 1.8 <
        // 1.81, while a1 = -1.9 fails.
        if (!std::isfinite(q.b0) || !std::isfinite(q.b1) || !std::isfinite(q.b2) || !std::isfinite(q.a1) ||
            !std::isfinite(q.a2) || !(std::fabs(q.a2) < 1.0) || !(std::fabs(q.a1) < 1.0 + q.a2))
            return false;
    }
    return true;
}
}  // namespace

void ScientificFilterDSP::Publish()
{
    Design design;
    MakeDesign(design, false);
    // A design that cannot run (settings at the edge of what the prototypes take) leaves the
    // running filter as it is.
    if (!IsRunnable(design.sections)) {
        // The counter still moves, so the next query recomputes the analysis for the current
        // settings.
        generation_.fetch_add(1, std::memory_order_release);
        return;
    }
    // Only the designing thread touches the slot at back_, so it can be filled without a lock.
    Slot& slot = slots_[static_cast<std::size_t>(back_)];
    slot.sections = design.sections;
    slot.order = design.order;
    slot.structure = design.structure;
    // The filled slot goes to the middle and the slot found there becomes the next back slot. If
    // Process had not yet taken that one, its design is dropped and the newer one wins. The
    // release order makes the slot contents visible before its index.
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & 3;
    generation_.fetch_add(1, std::memory_order_release);
}

void ScientificFilterDSP::Process(const float* const* in, float* const* out, int frames)
{
    Process(in, out, frames, channels_);
}

void ScientificFilterDSP::Process(const float* const* in, float* const* out, int frames, int channels)
{
    if (frames <= 0) return;
    if (middle_.load(std::memory_order_acquire) & kFresh) {
        // The index goes back without kFresh, so the same design is not taken twice. The mask
        // strips the flag from the index received.
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3;
        // A design of another type, mode or order starts from rest; new frequencies or gain
        // keep the state, so that sweeps run on without a break.
        const int structure = slots_[static_cast<std::size_t>(front_)].structure;
        if (structure != stateStructure_) {
            state_.fill(0.0);
            stateStructure_ = structure;
        }
    }
    const SectionDesign& design = slots_[static_cast<std::size_t>(front_)].sections;
    const int sections = design.count;
    const auto n = static_cast<std::size_t>(frames);
    const accelerate::ScopedNoDenormals noDenormals;
    // A caller may ask for fewer channels than were set, but not more, since state_ is laid out
    // and cleared for channels_.
    const int active = std::clamp(channels, 0, channels_);
    int c = 0;
    // Two channels at a time: their independent recursions overlap in the processor.
    for (; c + 1 < active; c += 2) {
        const float* x0 = in[c];
        const float* x1 = in[c + 1];
        float* y0 = out[c];
        float* y1 = out[c + 1];
        // Each channel owns kMaxSections * 2 consecutive values, two per section, whatever the
        // current section count.
        double* s0 = state_.data() + static_cast<std::size_t>(c) * kMaxSections * 2;
        double* s1 = s0 + kMaxSections * 2;
        for (std::size_t i = 0; i < n; ++i) {
            double v0 = x0[i], v1 = x1[i];
            for (int k = 0; k < sections; ++k) {
                const filters::BiquadCoefficients& q = design.sections[static_cast<std::size_t>(k)];
                double* st0 = s0 + 2 * k;
                double* st1 = s1 + 2 * k;
                const double o0 = q.b0 * v0 + st0[0];
                const double o1 = q.b0 * v1 + st1[0];
                // Transposed direct form II: the output uses the old first state, and this line
                // needs the old second state, so it must run before that one is overwritten.
                st0[0] = q.b1 * v0 - q.a1 * o0 + st0[1];
                st1[0] = q.b1 * v1 - q.a1 * o1 + st1[1];
                st0[1] = q.b2 * v0 - q.a2 * o0;
                st1[1] = q.b2 * v1 - q.a2 * o1;
                v0 = o0;
                v1 = o1;
            }
            // The limit keeps the conversion to float within range. Both inputs of a frame are
            // read before its outputs are written, so a channel can be processed in place.
            y0[i] = static_cast<float>(std::clamp(v0, -1e30, 1e30));
            y1[i] = static_cast<float>(std::clamp(v1, -1e30, 1e30));
        }
    }
    for (; c < active; ++c) {
        const float* x = in[c];
        float* y = out[c];
        double* s = state_.data() + static_cast<std::size_t>(c) * kMaxSections * 2;
        for (std::size_t i = 0; i < n; ++i) {
            double v = x[i];
            for (int k = 0; k < sections; ++k) {
                const filters::BiquadCoefficients& q = design.sections[static_cast<std::size_t>(k)];
                double* st = s + 2 * k;
                const double o = q.b0 * v + st[0];
                st[0] = q.b1 * v - q.a1 * o + st[1];
                st[1] = q.b2 * v - q.a2 * o;
                v = o;
            }
            y[i] = static_cast<float>(std::clamp(v, -1e30, 1e30));
        }
    }
    // A jump between very different designs of one structure can drive the carried state out
    // of range; such a block comes out silent and the filter restarts from rest.
    // (A state beyond 1e30 already overflows single-precision output.)
    bool outOfRange = false;
    // The negated test counts NaN as out of range too. One bad value in any active channel
    // silences them all and clears the state of every channel.
    for (int k = 0; k < active * kMaxSections * 2; ++k)
        outOfRange = outOfRange || !(std::fabs(state_[static_cast<std::size_t>(k)]) < 1e30);
    for (int ch = 0; ch < active && !outOfRange; ++ch)
        for (std::size_t i = 0; i < n; ++i) outOfRange = outOfRange || !std::isfinite(out[ch][i]);
    if (outOfRange) {
        state_.fill(0.0);
        for (int ch = 0; ch < active; ++ch) std::fill(out[ch], out[ch] + n, 0.0f);
    }
}

void ScientificFilterDSP::RefreshAnalysis()
{
    // Read before the design starts: a change that arrives during MakeDesign leaves the stored
    // number behind, and the next query computes again.
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (generation == analysisGeneration_) return;
    MakeDesign(analysis_, true);
    analysisGeneration_ = generation;
}

void ScientificFilterDSP::GetAnalysisData(double frequency, double& magnitude, double& phase, double& groupDelay)
{
    RefreshAnalysis();
    const double fs = rate_.load(std::memory_order_relaxed);
    // A frequency that is not finite is answered as 0 Hz, and one above Nyquist as Nyquist. At
    // 44100 Hz, 11025 Hz gives pi / 2.
    double w = fs > 0.0 && std::isfinite(frequency) ? 2.0 * kPi * frequency / fs : 0.0;
    w = std::clamp(w, 0.0, kPi);
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    std::complex<double> h = 1.0;
    double delay = 0.0;
    for (int k = 0; k < analysis_.sections.count; ++k) {
        const auto& s = analysis_.sections.sections[static_cast<std::size_t>(k)];
        const std::complex<double> b = s.b0 + s.b1 * z1 + s.b2 * z2, a = 1.0 + s.a1 * z1 + s.a2 * z2;
        // The group delay of sum c_k e^(-j w k) is Re(sum k c_k e^(-j w k) / sum c_k e^(-j w k)).
        const std::complex<double> db = s.b1 * z1 + 2.0 * s.b2 * z2, da = s.a1 * z1 + 2.0 * s.a2 * z2;
        // A zero on the unit circle makes b vanish at its own frequency, where the quotient is
        // undefined, so its share is left out. The delay is in samples: a section with only b1 = 1
        // has db equal to b and adds exactly 1.
        if (std::abs(b) > 0.0) delay += (db / b).real();
        delay -= (da / a).real();
        h *= b / a;
    }
    // The magnitude is linear and includes the gain; the phase is wrapped to one turn, not
    // accumulated over the sections.
    magnitude = std::abs(h);
    phase = std::arg(h);
    groupDelay = delay;
}

double ScientificFilterDSP::QueryActualRipple()
{
    RefreshAnalysis();
    return analysis_.actualRipple;
}

double ScientificFilterDSP::QueryOrderValues()
{
    RefreshAnalysis();
    return analysis_.order;
}

}  // namespace dsp::scientificfilter
