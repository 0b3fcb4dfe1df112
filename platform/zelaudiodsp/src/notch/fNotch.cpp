/*
 * Runs audio in place through one peaking filter section that can glide to new settings. Each
 * setup designs the same response twice, as a biquad and as a state-variable filter, and the
 * current coefficients move towards the form in use. Both forms keep their memory in the same two
 * state variables but with different meaning, so changing form clears them. Processing advances
 * the filter state and the glide together.
 */
#include "zelaudiodsp/notch/fNotch.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "zelaudiodsp/filters/Biquad.h"

namespace dsp {

fNotch::fNotch() = default;
fNotch::fNotch(const fNotch& other) = default;
fNotch& fNotch::operator=(const fNotch& other) = default;
fNotch::~fNotch() = default;

void fNotch::ClearState()
{
    mS1 = mS2 = 0.0;
}

void fNotch::enable()
{
    mEnabled = true;
}

void fNotch::disable()
{
    mEnabled = false;
}

void fNotch::setEnable(bool on)
{
    mEnabled = on;
}

bool fNotch::isEnabled() const
{
    return mEnabled;
}

void fNotch::Design(Coefficients& biquad, Coefficients& svf) const
{
    const double fs = mSampleRate;
    // The upper limit stays below half the sample rate, where the tangent below would grow without
    // bound.
    const double f = std::clamp(static_cast<double>(mFrequency), 1e-3, 0.49 * fs);
    const auto b = filters::DesignBiquad(filters::BiquadType::kPeaking, f, fs, mQ, mGainDB);
    biquad.c[0] = b.b0;
    biquad.c[1] = b.b1;
    biquad.c[2] = b.b2;
    biquad.c[3] = b.a1;
    biquad.c[4] = b.a2;
    // The same peaking response as a trapezoidal state-variable filter: y = x + m v1, with
    // g = tan(pi f / fs), k = 1 / (Q A), m = k (A^2 - 1), A = 10^(gain / 40).
    const double A = std::pow(10.0, mGainDB / 40.0);
    const double g = std::tan(M_PI * f / fs);
    const double k = 1.0 / (static_cast<double>(mQ) * A);
    svf.c[0] = 1.0 / (1.0 + g * (g + k));
    svf.c[1] = g * svf.c[0];
    svf.c[2] = g * svf.c[1];
    // At 0 dB A is 1, so this factor is 0 and the output equals the input.
    svf.c[3] = k * (A * A - 1.0);
    // This form needs four values; the fifth is set to 0 because the ramp loops run over all five.
    svf.c[4] = 0.0;
}

void fNotch::Setup(float sampleRate, float frequency, float gainDB)
{
    // The Q is given in hundredths, so 720 means 7.2. This call also replaces any smoothing time
    // set earlier with 0.1 seconds.
    SetupCoefficients(sampleRate, frequency, gainDB, 720.0f, 0.1f, 0.1f);
}

void fNotch::SetupCoefficients(float sampleRate, float frequency, float gainDB, float qHundredths, float smoothingTime,
                               float rampTime)
{
    // Rejected input returns before anything is stored, so the previous settings stay in force.
    if (!std::isfinite(sampleRate) || !(sampleRate > 0.0f) || !std::isfinite(frequency) || !std::isfinite(gainDB) ||
        !std::isfinite(qHundredths) || !(qHundredths > 0.0f))
        return;
    mSampleRate = sampleRate;
    mFrequency = frequency;
    mGainDB = gainDB;
    mQ = std::max(qHundredths / 100.0f, 1e-3f);
    if (std::isfinite(smoothingTime) && smoothingTime >= 0.0f) mSmoothingTime = smoothingTime;
    Design(mTargetBiquad, mTargetSVF);
    // The first setup has no earlier coefficients to glide from, so it takes effect at once.
    if (!mHasCoefficients) {
        mHasCoefficients = true;
        TerminateRamp();
        return;
    }
    const float seconds = std::isfinite(rampTime) ? std::min(mSmoothingTime, std::max(rampTime, 0.0f)) : 0.0f;
    // The shorter of the two times wins: smoothing 0.5 s and ramp 0.25 s at 48 kHz give 12000
    // samples. The cap keeps the value within int range.
    SetupRamp(static_cast<int>(std::min(1e7f, seconds * sampleRate)));
}

void fNotch::ConvertCoefficientsToStateVariableForm()
{
    if (mStateVariable) return;
    mStateVariable = true;
    ClearState();
    TerminateRamp();
}

// Takes over the design without a glide. The filter memory, the enabled flag, the smoothing time
// and the chosen form stay this object's own.
void fNotch::CopyCoefficients(const fNotch& other)
{
    mSampleRate = other.mSampleRate;
    mFrequency = other.mFrequency;
    mGainDB = other.mGainDB;
    mQ = other.mQ;
    mHasCoefficients = other.mHasCoefficients;
    mTargetBiquad = other.mTargetBiquad;
    mTargetSVF = other.mTargetSVF;
    TerminateRamp();
}

void fNotch::setSmoothingTime(float seconds)
{
    if (std::isfinite(seconds) && seconds >= 0.0f) mSmoothingTime = seconds;
}

float fNotch::getSmoothingTime() const
{
    return mSmoothingTime;
}

void fNotch::setStateVariable(bool on)
{
    if (on == mStateVariable) return;
    // The two forms keep different state: switching starts the new one from rest.
    mStateVariable = on;
    ClearState();
    TerminateRamp();
}

bool fNotch::isStateVariable() const
{
    return mStateVariable;
}

void fNotch::SetupRamp(int samples)
{
    if (samples <= 0) {
        TerminateRamp();
        return;
    }
    const Coefficients& target = TargetForm();
    // Starts from the current values, so a setup during a glide continues from the point reached.
    for (int i = 0; i < 5; ++i) mIncrement.c[i] = (target.c[i] - mCurrent.c[i]) / samples;
    mRampCounter = samples;
}

void fNotch::TerminateRamp()
{
    // Copying the target exactly removes the rounding error that repeated increments leave behind.
    mCurrent = TargetForm();
    mIncrement = Coefficients{};
    for (double& c : mIncrement.c) c = 0.0;
    mRampCounter = 0;
}

void fNotch::ClearCoefficients()
{
    // Makes the next setup jump instead of glide, and computeResponse pass its product through.
    mHasCoefficients = false;
    mTargetBiquad = Coefficients{};
    mTargetSVF = Coefficients{};
    mTargetSVF.c[0] = 1.0;
    TerminateRamp();
}

void fNotch::StepRamp(int samples)
{
    for (int i = 0; i < 5; ++i) mCurrent.c[i] += mIncrement.c[i] * samples;
    mRampCounter -= samples;
    if (mRampCounter <= 0) TerminateRamp();
}

template <class T>
void fNotch::Run(T* data, int frames)
{
    int pos = 0;
    while (pos < frames) {
        // While gliding, coefficients move every 16 samples; otherwise one run to the end.
        const int run = mRampCounter > 0 ? std::min({frames - pos, 16, mRampCounter}) : frames - pos;
        // Coefficients stay fixed within a run: a 40-sample glide processed in one call is split
        // into 16, 16 and 8. Smaller calls make smaller steps.
        const Coefficients c = mCurrent;
        double s1 = mS1, s2 = mS2;
        T* d = data + pos;
        if (mStateVariable) {
            for (int i = 0; i < run; ++i) {
                const double x = d[i];
                const double v3 = x - s2;
                const double v1 = c.c[0] * s1 + c.c[1] * v3;
                const double v2 = s2 + c.c[1] * s1 + c.c[2] * v3;
                s1 = 2.0 * v1 - s1;
                s2 = 2.0 * v2 - s2;
                d[i] = static_cast<T>(x + c.c[3] * v1);
            }
        } else {
            for (int i = 0; i < run; ++i) {
                const double x = d[i];
                const double y = c.c[0] * x + s1;
                // s1 needs the old s2, so it must be updated first.
                s1 = c.c[1] * x - c.c[3] * y + s2;
                s2 = c.c[2] * x - c.c[4] * y;
                d[i] = static_cast<T>(y);
            }
        }
        filters::SettleState(s1, s2);
        mS1 = s1;
        mS2 = s2;
        if (mRampCounter > 0) StepRamp(run);
        pos += run;
    }
}

void fNotch::processInplace(float* data, int frames)
{
    // While disabled, the data is left as it is, and both filter memory and glide stand still
    // until processing resumes.
    if (mEnabled && frames > 0 && data) Run(data, frames);
}

void fNotch::dprocessInplace(double* data, int frames)
{
    if (mEnabled && frames > 0 && data) Run(data, frames);
}

float fNotch::processOneSample(float x)
{
    processInplace(&x, 1);
    return x;
}

double fNotch::dprocessOneSample(double x)
{
    dprocessInplace(&x, 1);
    return x;
}

void fNotch::ProcessPair(fNotch& a, float* dataA, fNotch& b, float* dataB, int frames)
{
    // The joint loop handles only two steady biquads; a glide, the other form or a disabled filter
    // sends each through its own path.
    const bool fused = a.mEnabled && b.mEnabled && !a.mStateVariable && !b.mStateVariable && a.mRampCounter == 0 &&
                       b.mRampCounter == 0;
    if (!fused) {
        a.processInplace(dataA, frames);
        b.processInplace(dataB, frames);
        return;
    }
    const Coefficients c = a.mCurrent, d = b.mCurrent;
    // The two filters must be different objects, because each state is carried in locals and
    // written back at the end.
    double s1 = a.mS1, s2 = a.mS2, t1 = b.mS1, t2 = b.mS2;
    for (int i = 0; i < frames; ++i) {
        const double x = dataA[i], u = dataB[i];
        const double y = c.c[0] * x + s1, v = d.c[0] * u + t1;
        s1 = c.c[1] * x - c.c[3] * y + s2;
        t1 = d.c[1] * u - d.c[3] * v + t2;
        s2 = c.c[2] * x - c.c[4] * y;
        t2 = d.c[2] * u - d.c[4] * v;
        dataA[i] = static_cast<float>(y);
        dataB[i] = static_cast<float>(v);
    }
    filters::SettleState(s1, s2);
    filters::SettleState(t1, t2);
    a.mS1 = s1, a.mS2 = s2;
    b.mS1 = t1, b.mS2 = t2;
}

// Multiplies the given product by this filter's magnitude, so calls can be chained over several
// filters. It uses the target design, not the values reached during a glide, and the biquad set
// serves for both forms.
float fNotch::computeResponse(float frequency, float runningProduct) const
{
    if (!mEnabled || !mHasCoefficients || !(mSampleRate > 0.0f)) return runningProduct;
    filters::BiquadCoefficients b;
    b.b0 = mTargetBiquad.c[0];
    b.b1 = mTargetBiquad.c[1];
    b.b2 = mTargetBiquad.c[2];
    b.a1 = mTargetBiquad.c[3];
    b.a2 = mTargetBiquad.c[4];
    return static_cast<float>(runningProduct * std::abs(b.Response(frequency, mSampleRate)));
}

}  // namespace dsp
