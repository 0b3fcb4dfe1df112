#pragma once
// Head-related impulse sets in the CIPIC layout: 25 lateral angles x 50 polar angles, stored
// as 50 WAVE files (one per azimuth and ear, one channel per elevation). The default set lies
// in the impulse directory; the loaders read every file again on each call and hand out a
// set only when all 50 files loaded.
#include <memory>
#include <utility>
#include <vector>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiodsp/ambi/AmbisonicsFilterDescriptor.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelcore/filesupport.h"

namespace zelaudiofilters::ambisonics::binauralizer {

class ZELAUDIOFILTERS_EXPORT HRIR {
public:
    virtual ~HRIR();
    const dsp::ambi::AmbisonicsFilterDescriptor& GetDescriptor() const { return descriptor_; }
    // Indexed [azimuth][elevation][frame], both angle orders ascending.
    float*** GetLeftData() const { return left_; }
    float*** GetRightData() const { return right_; }

protected:
    HRIR() = default;
    dsp::ambi::AmbisonicsFilterDescriptor descriptor_{};
    float*** left_ = nullptr;
    float*** right_ = nullptr;
};

using FormatList = std::vector<std::pair<const char*, std::vector<WString>>>;

class ZELAUDIOFILTERS_EXPORT CpicHRIR : public HRIR {
public:
    static std::shared_ptr<HRIR> LoadDefault();
    // The set in the folder of the named file; null with a message in error on failure.
    static std::shared_ptr<HRIR> Load(const WString& path, WString& error);
    static FormatList GetSupportedFormats();

private:
    CpicHRIR();
    bool Load(const zel::filesupport::Dir& dir, WString& error);
    bool LoadAzimuth(const zel::filesupport::File& file, std::vector<float**>::iterator plane,
                     std::vector<dsp::AudioBuffer>& buffers, WString& error);

    std::vector<float> azimuths_;
    std::vector<float> elevations_;
    std::vector<float**> leftPlanes_, rightPlanes_;
    std::vector<dsp::AudioBuffer> leftBuffers_, rightBuffers_;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t length_ = 0;
};

ZELAUDIOFILTERS_EXPORT WString GetAzimuthFileName(int azimuth, const WString& ear);
ZELAUDIOFILTERS_EXPORT const std::vector<float>& CpicAzimuths();
ZELAUDIOFILTERS_EXPORT const std::vector<float>& CpicElevations();

}  // namespace zelaudiofilters::ambisonics::binauralizer

namespace zelaudiofilters {
ZELAUDIOFILTERS_EXPORT std::shared_ptr<ambisonics::binauralizer::HRIR> GetDefaultHRIR();
ZELAUDIOFILTERS_EXPORT std::shared_ptr<ambisonics::binauralizer::HRIR> LoadHRIR(const WString& path, WString& error);
ZELAUDIOFILTERS_EXPORT ambisonics::binauralizer::FormatList GetSupportedHRIRFormats();
}  // namespace zelaudiofilters
