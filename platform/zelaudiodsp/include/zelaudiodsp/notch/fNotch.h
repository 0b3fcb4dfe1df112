#pragma once
// One peaking section for notch filtering: the audio-EQ cookbook's peaking equaliser (a cut
// for a negative gain, a boost for a positive one) at a centre frequency, run in double
// precision either as a transposed direct form II biquad or, in state-variable form, as a
// trapezoidal state-variable filter with the same response (quieter under changes of its
// settings). New settings on a section that already had some glide to the new coefficients
// over a ramp; a disabled section passes its input unchanged.
//
// Not thread-safe: one thread sets a section up and processes it.
namespace dsp {

class fNotch {
public:
    fNotch();
    fNotch(const fNotch& other);
    fNotch& operator=(const fNotch& other);
    virtual ~fNotch();

    virtual void ClearState();
    virtual void enable();
    virtual void disable();
    virtual void setEnable(bool on);
    virtual bool isEnabled() const;
    virtual float processOneSample(float x);
    virtual double dprocessOneSample(double x);
    // Filters frames samples of data in place.
    virtual void processInplace(float* data, int frames);
    virtual void dprocessInplace(double* data, int frames);
    // runningProduct times this section's magnitude at frequency (Hz) with the coefficients it
    // is heading for; a disabled section leaves the product as it is.
    virtual float computeResponse(float frequency, float runningProduct) const;
    // SetupCoefficients with a Q of 7.2 and 0.1 s smoothing and ramp.
    virtual void Setup(float sampleRate, float frequency, float gainDB);
    // Designs for the rate, the centre frequency (held inside (0, 0.49 rate)) and the gain.
    // qHundredths is the quality factor times 100 (720 gives Q 7.2, a bandwidth of about a
    // fifth of an octave); a change glides over min(smoothingTime, rampTime) seconds. Values
    // that are not finite, or a rate of 0, leave the section as it was.
    virtual void SetupCoefficients(float sampleRate, float frequency, float gainDB, float qHundredths,
                                   float smoothingTime, float rampTime);
    virtual void ConvertCoefficientsToStateVariableForm();
    virtual void CopyCoefficients(const fNotch& other);
    virtual void setSmoothingTime(float seconds);
    virtual float getSmoothingTime() const;
    virtual void setStateVariable(bool on);
    virtual bool isStateVariable() const;
    // Glides from the current coefficients to the target ones over samples samples.
    virtual void SetupRamp(int samples);
    // Ends a glide at its target at once.
    virtual void TerminateRamp();
    // Back to the identity section (no coefficients).
    virtual void ClearCoefficients();

    // Samples left of the glide in progress; 0 when none runs.
    int GetRampCounter() const { return mRampCounter; }

    // Two sections over two buffers in one loop (the recursions overlap); each is filtered as
    // its own processInplace would.
    static void ProcessPair(fNotch& a, float* dataA, fNotch& b, float* dataB, int frames);

private:
    // Coefficients of both forms: biquad (b0, b1, b2, a1, a2) and state-variable
    // (g1 = 1 / (1 + g (g + k)), g2 = g g1, g3 = g g2, m = k (A^2 - 1)).
    struct Coefficients {
        double c[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
    };
    void Design(Coefficients& biquad, Coefficients& svf) const;
    const Coefficients& TargetForm() const { return mStateVariable ? mTargetSVF : mTargetBiquad; }
    void StepRamp(int samples);
    template <class T>
    void Run(T* data, int frames);

    float mSampleRate = 0.0f, mFrequency = 1000.0f, mGainDB = 0.0f, mQ = 7.2f;
    float mSmoothingTime = 0.1f;
    bool mEnabled = false;
    bool mStateVariable = false;
    bool mHasCoefficients = false;
    int mRampCounter = 0;
    Coefficients mTargetBiquad, mTargetSVF;  // where the section is heading
    Coefficients mCurrent, mIncrement;       // in the active form
    double mS1 = 0.0, mS2 = 0.0;             // state (biquad or state-variable)
};

}  // namespace dsp
