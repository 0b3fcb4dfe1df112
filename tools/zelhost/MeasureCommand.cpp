// zelhost measure EFFECT [OPTIONS] IN [--json]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

#include <boost/intrusive_ptr.hpp>

#include "Commands.h"
#include "Job.h"
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/metering/LoudnessMeter.h"
#include "zelaudiofilters/metering/SpectrumMeter.h"

namespace zelhost {
namespace {

using zelaudiofilters::LoudnessMeter;
using zelaudiofilters::spectrummeter::SpectrumMeter;
using Analyser = dsp::spectrummeter::SpectrumMeterDSP;

// Registered for measure alone. Measure asks only whether it is present and reads no value from
// it.
const JobOptionRegistrar kJson({"--json", "", "print the readings as one JSON object", {"measure"}});

// One reading: a value in a unit, or undefined (JSON null).
struct Reading {
    std::string name;
    bool defined;
    double value;
    std::string unit;
};

// Formats with a fixed number of decimals and no exponent: Fixed(-23.04, 1) gives "-23.0". The
// largest float with two decimals takes 42 characters, well inside the buffer, and snprintf would
// cut a longer text rather than overrun it. Infinity and NaN come out as words that JSON does not
// accept.
std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Undefined readings become the word null in both output forms, so the stored value is not looked
// at when defined is false.
std::string ValueText(const Reading& r) { return r.defined ? Fixed(r.value, 1) : "null"; }

// Takes the meter's state after the pass and decides for each reading whether it means anything.
// The order of the returned list is the order of printing.
std::vector<Reading> LoudnessReadings(LoudnessMeter& meter)
{
    // A level at kMinusInfDB itself counts as undefined, not as a very low level; the comparison
    // is strict for that reason. NaN and the infinities are ruled out too.
    const auto defined = [](float v) { return std::isfinite(v) && v > LoudnessMeter::kMinusInfDB; };
    const float integrated = meter.GetIntegratedLoudness();
    // The range is a difference of levels, so the floor test for levels does not apply to it; its
    // validity flag alone decides below.
    const float range = meter.GetLoudnessRange();
    const float peak = meter.GetTruePeak();
    const float momentary = meter.GetMaxMomentaryLoudness();
    const float shortTerm = meter.GetMaxShortTermLoudness();
    return {
        {"integrated", meter.IsIntegratedLoudnessValid() && defined(integrated), integrated, "LUFS"},
        {"range", meter.IsLoudnessRangeValid(), range, "LU"},
        {"true_peak", defined(peak), peak, "dBTP"},
        {"momentary_max", defined(momentary), momentary, "LUFS"},
        {"short_term_max", meter.IsShortTermLoudnessValid() && defined(shortTerm), shortTerm, "LUFS"},
    };
}

void PrintLoudness(const std::vector<Reading>& readings, bool json, std::ostream& out)
{
    // The plain form carries the unit on each line, for example "integrated -23.0 LUFS". The JSON
    // form leaves units out.
    if (!json) {
        for (const auto& r : readings) out << r.name << ' ' << ValueText(r) << ' ' << r.unit << '\n';
        return;
    }
    // Builds one flat object such as {"integrated": -23.0, "range": null}. Names are written
    // without escaping, so a new reading's name must hold no quote or backslash.
    out << '{';
    for (std::size_t i = 0; i < readings.size(); ++i)
        out << (i ? ", " : "") << '"' << readings[i].name << "\": " << ValueText(readings[i]);
    out << "}\n";
}

// One analyser per channel with the settings of the effect's own, fed with the aligned output.
struct ChannelSpectra {
    std::vector<boost::intrusive_ptr<Analyser>> analysers;

    ChannelSpectra(const Analyser& settings, float rate, std::size_t channels)
    {
        for (std::size_t c = 0; c < channels; ++c) {
            // Each analyser is made for a single channel, which keeps the channels' spectra apart;
            // Feed relies on this when it passes one plane.
            boost::intrusive_ptr<Analyser> a(new Analyser(rate, 1));
            a->SetFFTSize(settings.GetFFTSize());
            a->SetFFTWindow(settings.GetFFTWindow());
            a->SetFFTOverlap(settings.GetFFTOverlap());
            a->SetAverageWindow(settings.GetAverageWindow());
            // Set to decibels whatever spectrum type the effect itself uses, because PrintSpectra
            // labels every value dB.
            a->SetSpectrumType(dsp::spectrummeter::kSpectrumTypeDecibel);
            analysers.push_back(a);
        }
    }
    void Feed(std::int64_t frames, const dsp::AudioSubBuffer& buffer)
    {
        // Stops at the smaller of the two channel counts, so extra buffer channels are ignored and
        // extra analysers get no audio.
        for (std::size_t c = 0; c < analysers.size() && c < buffer.GetNumChannels(); ++c) {
            const float* plane = buffer.GetChannel(c);
            // Process takes an array of channel pointers; the address of plane serves as an array
            // of one.
            analysers[c]->Process(&plane, static_cast<int>(frames), {});
        }
    }
};

void PrintSpectra(ChannelSpectra& spectra, float rate, bool json, std::ostream& out)
{
    // A block of N samples has N / 2 + 1 bins from 0 Hz to half the rate, both included: 4097 for
    // 8192. GetBands is given no capacity, so an FFT size above this one would need a larger
    // buffer here.
    std::vector<float> bands(Analyser::GetFFTBlockSize(dsp::spectrummeter::kFFTSize8192) / 2 + 1);
    if (json) out << "{\"spectrum\": [";
    for (std::size_t c = 0; c < spectra.analysers.size(); ++c) {
        Analyser& a = *spectra.analysers[c];
        unsigned count = 0;
        dsp::spectrummeter::SpectrumType type{};
        const bool ok = a.GetBands(bands.data(), count, type, false);
        // Bin k lies at k times this width. At 48000 Hz with blocks of 8192 the width is 5.859375
        // Hz, so bin 1 is printed as 5.86. Multiplying the unrounded width keeps the rounding from
        // adding up over the bins.
        const double binWidth = static_cast<double>(rate) / a.GetFFTBlockSize();
        if (json) {
            out << (c ? ", " : "") << "{\"channel\": " << c << ", \"bins\": ";
            // A channel without a spectrum still gets its entry, with null for the bins. The
            // object is closed here because continue skips the closing text below.
            if (!ok) {
                out << "null}";
                continue;
            }
            out << '[';
            for (unsigned k = 0; k < count; ++k)
                out << (k ? ", " : "") << '[' << Fixed(k * binWidth, 2) << ", " << Fixed(bands[k], 2) << ']';
            out << "]}";
        } else if (!ok) {
            out << "channel" << c << " null dB\n";
        } else {
            for (unsigned k = 0; k < count; ++k)
                out << "channel" << c << '@' << Fixed(k * binWidth, 2) << "Hz " << Fixed(bands[k], 2) << " dB\n";
        }
    }
    if (json) out << "]}\n";
}

// The order matters: the effect is created before its type can be tested, set up before its
// analyser settings are copied, and run before any reading is taken.
int Measure(const CommandContext& c)
{
    const JobOptions options = ParseJobOptions(c.args, {"measure", {"EFFECT", "IN"}});
    FindEffect(options.effect);  // an unknown effect is named before any file is opened
    const bool json = options.Has("--json");
    Job job(options, c);
    OpenJobInput(job);
    std::shared_ptr<AudioFilter> filter = CreateJobEffect(job);
    // The kind of meter is found from the created object, not from the effect's name. The pointers
    // are borrowed from filter, which must outlive their use.
    auto* loudness = dynamic_cast<LoudnessMeter*>(filter.get());
    auto* spectrum = dynamic_cast<SpectrumMeter*>(filter.get());
    if (!loudness && !spectrum)
        Usage(job.effectName + ": the effect has no meter readings (measure takes the Loudness Meter or the Spectrum Meter)");
    SetUpJobEffect(job, filter);
    const float rate = static_cast<float>(job.input->rate);
    std::unique_ptr<ChannelSpectra> spectra;
    // Built after SetUpJobEffect so that the analysers copy the settings as that step leaves them.
    if (spectrum) spectra = std::make_unique<ChannelSpectra>(*spectrum->GetSpectrumMeter(), rate, job.channels);
    if (loudness) (void)loudness->GetTruePeak();  // the highest peak of this pass alone
    // The callback writes no audio. For the Loudness Meter it does nothing, since that effect
    // measures while it processes; for the Spectrum Meter it feeds the separate analysers.
    const bool ok = RunJob(job, [&](std::int64_t, std::int64_t n, const dsp::AudioSubBuffer& buffer) {
        if (spectra) spectra->Feed(n, buffer);
        return true;
    });
    // Tested before printing, so that readings of a pass that broke off are not presented as
    // results.
    if (!ok) Processing(job.effectName + ": processing failed");
    if (loudness) PrintLoudness(LoudnessReadings(*loudness), json, c.out);
    if (spectra) PrintSpectra(*spectra, rate, json, c.out);
    return kExitOK;
}

const CommandRegistrar kMeasure(
    {"measure", 35,
     "usage: zelhost measure EFFECT [-p PRESET] [-s PARAM=VALUE]... [--norm] [--block N] [OPTIONS] IN\n"
     "  Runs the meter EFFECT over the whole of IN (latency-compensated, as apply) without writing\n"
     "  audio, then prints its readings, one 'name value unit' line each, or with --json one JSON\n"
     "  object; a value that is not defined (too short a file, silence) is null.\n"
     "  Loudness Meter: integrated (LUFS), range (LU), true_peak (dBTP, highest over the channels),\n"
     "  momentary_max and short_term_max (LUFS, over full 400 ms and 3 s windows).\n"
     "  Spectrum Meter: the last averaged spectrum of each channel with the effect's analyser\n"
     "  settings, one line per bin: channelC@FREQHz VALUE dB.\n"
     "  Effects without meter readings are refused. -p, -s, --norm and --block as for apply.\n",
     true, &Measure});

}  // namespace
}  // namespace zelhost
