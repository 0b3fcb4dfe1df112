#pragma once
// Renders first-order ambisonic B-format to binaural stereo over
// dsp::ambi::AmbisonicsBinauralizer, with the default HRIR set loaded at construction and a
// head orientation of yaw ("Pan"), pitch ("Tilt") and roll. Input as requested, output always
// one matrix-stereo bus. Presets are a 28-byte chunk of its own: signature, count 3, version 1
// and the three angles in degrees. The custom impulse interface is present but inert.
#include <memory>

#include "zelaudiodsp/ambi/AmbisonicsBinauralizer.h"
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"
#include "zelaudiofilters/spatial/AmbiOrientation.h"
#include "zelaudiofilters/spatial/HRIR.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kAmbisonicsBinauralizerID;

namespace ambisonics::binauralizer {

inline constexpr std::uint64_t kAmbiChunkSignature = 0x1BAD0DA2D38A8B85ull;

class ZELAUDIOFILTERS_EXPORT AmbiBinauralizer
    : public OrientationEffect<AmbiBinauralizer, ImpulseResponseAudioFilterBase, dsp::ambi::AmbisonicsBinauralizer,
                               kAmbiChunkSignature> {
public:
    AmbiBinauralizer();
    ~AmbiBinauralizer() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    // The requested inputs as they are, and one matrix-stereo output bus.
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;

    // A change of one angle on the main thread sends all three to the processing side.
    void DoSetParameter(int index, float degrees) override;

    FileFormats GetFileFormats() override;
    void SetCustomImpulseFile(const zel::filesupport::File&) override {}
    zel::filesupport::File GetCustomImpulseFile() override { return zel::filesupport::File(customPath_, 0); }
    bool HasCustomImpulseFile() override { return false; }
    bool HasCustomImpulseFileLoadError(WString& text) override;
    bool IsCustomImpulseSelected() override { return false; }

    // Renders through set instead of the one held (null leaves the renderer without a set,
    // which then outputs silence). Main thread, like construction.
    void UseHRIR(std::shared_ptr<HRIR> set);
    bool HasHRIR() const { return hrir_ != nullptr; }
    const dsp::ambi::AmbisonicsBinauralizer* GetDSP() const { return dsp_.get(); }

private:
    void CreateHRIR();
    void DestroyHRIR();
    void SetDSPCustomImpulsePath() {}

    WString customPath_;
    std::shared_ptr<HRIR> hrir_;
    WString hrirError_;
};

}  // namespace ambisonics::binauralizer
}  // namespace zelaudiofilters
