#pragma once
// The guitar multi-effect: compressor, one of three filter models, one of three distortion
// models and a cabinet model, each section bypassable, blended with the dry signal by Mix.
// The dry path and, while the compressor is bypassed, the wet path are delayed by the
// compressor's latency so that the blend stays aligned either way. The processors are laid
// out mono for one channel and stereo otherwise; with more than two channels the others
// take the wet path unprocessed, delayed like the rest so that they stay aligned. Silent
// input channels run on zeros, so their output carries the chain's tails.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/dynamics/SingleBandCompressorDSP.h"
#include "zelaudiodsp/guitar/BoxModeler.h"
#include "zelaudiodsp/guitar/GarageFuzz.h"
#include "zelaudiodsp/guitar/Retro.h"
#include "zelaudiodsp/guitar/Rez.h"
#include "zelaudiodsp/guitar/SmoothOverdrive.h"
#include "zelaudiodsp/guitar/StraightFuzz.h"
#include "zelaudiodsp/guitar/TalkBox.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"

namespace zelaudiofilters::guitarsuite {

// One program: the name key, then the values in parameter order.
struct GuitarSuiteProgram {
    std::string nameKey;
    float compAmount = 0, filterFreq = 0, filterResonance = 0, distAmount = 0, mix = 0;
    bool bypassCompressor = false, bypassFilter = false, bypassDistortion = false, bypassBoxModeler = false;
    std::uint32_t filter = 0, distType = 0, filterType = 0, boxModel = 0;
};

class ZELAUDIOFILTERS_EXPORT GuitarSuite : public HXEffect<GuitarSuite, GuitarSuiteProgram> {
public:
    enum ParameterIndex : int {
        kCompAmount = 0,
        kFilterFreq,
        kFilterResonance,
        kDistAmount,
        kMix,
        kBypassCompressor,
        kBypassFilter,
        kBypassDistortion,
        kBypassBoxModeler,
        kFilter,
        kDistType,
        kFilterType,
        kBoxModel,
        kParameterCount
    };
    // Capacity of every plane, and the largest block handled in one piece.
    static constexpr std::size_t kPlaneFrames = 8192;

    static const Program kFactoryPresets[18];
    static constexpr std::array<ProgramField<Program>, kParameterCount> kProgramFields = {
        Field(0, &Program::compAmount),        Field(1, &Program::filterFreq),
        Field(2, &Program::filterResonance),   Field(3, &Program::distAmount),
        Field(4, &Program::mix),               Field(5, &Program::bypassCompressor),
        Field(6, &Program::bypassFilter),      Field(7, &Program::bypassDistortion),
        Field(8, &Program::bypassBoxModeler),  Field(9, &Program::filter),
        Field(10, &Program::distType),         Field(11, &Program::filterType),
        Field(12, &Program::boxModel)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kGuitarSuite;

    GuitarSuite();
    ~GuitarSuite() override;

    void SetSampleRate(float rate) override;
    // Processing thread. Blocks longer than the planes are processed in pieces.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    int GetInitialDelay() override { return static_cast<int>(compressor_->GetLatency()); }
    void OnNumberOfChannelsChanged(std::size_t count) override;
    // Indices outside 0..12 are ignored; values that are not finite leave numeric settings
    // as they were.
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    void SetCompAmount(float amount);
    void SetFilterFreq(float hz);
    void SetFilterResonance(float amount);
    void SetDistAmount(float amount);
    void SetFilter(std::uint32_t filter);
    void SetFilterType(std::uint32_t type);
    void SetBoxModel(std::uint32_t model);

    // The processors, for inspection.
    const dsp::dynamics::SingleBandCompressorDSP& GetCompressor() const { return *compressor_; }
    const dsp::guitarsuite::retro::Retro& GetRetro() const { return *retro_; }
    const dsp::guitarsuite::rez::Rez& GetRez() const { return *rez_; }
    const dsp::guitarsuite::talkbox::TalkBox& GetTalkBox() const { return *talkBox_; }
    const dsp::guitarsuite::garagefuzz::GarageFuzz& GetGarageFuzz() const { return *garageFuzz_; }
    const dsp::guitarsuite::smoothoverdrive::SmoothOverdrive& GetSmoothOverdrive() const { return *smoothOverdrive_; }
    const dsp::guitarsuite::straightfuzz::StraightFuzz& GetStraightFuzz() const { return *straightFuzz_; }
    const dsp::guitarsuite::boxmodeler::BoxModeler& GetBoxModeler() const { return *boxModeler_; }

private:
    void SetupParameterInfos();
    void RebuildDelayLinesAndBuffers();
    void ResetCompressorSection();
    void ProcessPiece(float** in, float** out, std::size_t offset, std::uint32_t frames, SilenceFlags flags,
                      std::size_t inputs, std::size_t outputs);

    // Processing state: written by SetDSPParameter (processing thread, automation) and read back
    // by GetDSPParameter on the main thread, hence single atomic values.
    std::atomic<std::uint32_t> filter_{0}, distType_{0};
    std::atomic<float> compAmount_{50}, filterFreq_{1000}, filterResonance_{20}, distAmount_{0}, mix_{100};
    std::atomic<std::uint32_t> filterType_{0}, boxModel_{0};
    std::atomic<bool> bypassCompressor_{true}, bypassFilter_{true}, bypassDistortion_{true}, bypassBoxModeler_{true};

    zel::Vector<float> dryStorage_, wetStorage_;
    zel::Vector<float*> dryPlanes_, wetPlanes_;
    boost::intrusive_ptr<dsp::dynamics::SingleBandCompressorDSP> compressor_;
    boost::intrusive_ptr<dsp::guitarsuite::retro::Retro> retro_;
    boost::intrusive_ptr<dsp::guitarsuite::rez::Rez> rez_;
    boost::intrusive_ptr<dsp::guitarsuite::talkbox::TalkBox> talkBox_;
    boost::intrusive_ptr<dsp::guitarsuite::garagefuzz::GarageFuzz> garageFuzz_;
    boost::intrusive_ptr<dsp::guitarsuite::smoothoverdrive::SmoothOverdrive> smoothOverdrive_;
    boost::intrusive_ptr<dsp::guitarsuite::straightfuzz::StraightFuzz> straightFuzz_;
    boost::intrusive_ptr<dsp::guitarsuite::boxmodeler::BoxModeler> boxModeler_;
    // The compressor's latency on the dry path and, for the channels it does not run, on the
    // wet path: per channel the last latency_ input samples, oldest first.
    std::size_t latency_ = 0;
    zel::Vector<float> dryHistory_, bypassHistory_;
    zel::Vector<float> zeros_;  // the input of silent channels
};

}  // namespace zelaudiofilters::guitarsuite
