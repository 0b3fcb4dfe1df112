// zelhost info EFFECT
#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "Commands.h"
#include "Common.h"
#include "zelaudiofilters/channel/DryWetMixer.h"
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"
#include "zelaudiofilters/spatial/AmbiBinauralizer.h"
#include "zelaudiofilters/spatial/AmbiPanner.h"

namespace zelhost {
namespace {

// What info probes: the standard layouts, four channels (first-order B-format) and two wider
// multichannel ones.
constexpr std::size_t kProbes[] = {1, 2, 4, 6, 8, 16};

std::string ProbeName(std::size_t channels)
{
    switch (channels) {
    case 1: return "mono";
    case 2: return "stereo";
    case 6: return "5.1";
    default: return std::to_string(channels) + " channels";
    }
}

std::string Names(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "none" : text;
}

std::string DeclaredNames(const AudioFilterDescriptor& d)
{
    std::vector<std::string> names;
    if (d.SupportsMono()) names.push_back("mono");
    if (d.SupportsStereo()) names.push_back("stereo");
    if (d.Supports51()) names.push_back("5.1");
    if (d.SupportsMulti()) names.push_back("multichannel");
    return Names(names);
}

// Whether a new instance, prepared as apply prepares it, takes channels in (its output may
// have another count, as apply accepts).
bool Takes(AudioFilterHost& host, const AudioFilterDescriptor& d, std::size_t channels, int& outputs)
{
    // Each probe gets its own instance, so preparing for one layout leaves nothing behind for the
    // next or for the instance whose values are printed. When none can be created, outputs is left
    // as the caller set it.
    auto filter = host.CreateFilter(d.GetUniqueID());
    if (!filter) return false;
    AudioFilterHost::Prepare(*filter, 48000.0f, 8192, StandardLayout(channels));
    outputs = filter->GetNumberOfOutputChannels();
    // Read after Prepare, since the effect may have settled on other channel counts than those
    // offered. The layout counts as taken only if the input count is still the one asked for and
    // there is some output.
    const bool takes = static_cast<std::size_t>(filter->GetNumberOfInputChannels()) == channels && outputs > 0;
    filter->Suspend();
    return takes;
}

// The decimals of the number in a display text, or -1 when it holds none.
int DisplayDecimals(const std::string& text, double& number)
{
    // Units and words around the number are skipped: "-6.02 dB" gives -6.02 with 2 decimals, "440
    // Hz" gives 440 with 0.
    const auto start = text.find_first_of("-0123456789");
    if (start == std::string::npos) return -1;
    char* end = nullptr;
    number = std::strtod(text.c_str() + start, &end);
    const std::string digits(text.c_str() + start, static_cast<const char*>(end));
    // In exponent form the digits after the point do not tell the decimals, so such a text is
    // refused.
    if (digits.find_first_of("eE") != std::string::npos || !std::isfinite(number)) return -1;
    const auto point = digits.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(digits.size() - point - 1);
}

std::string Trimmed(std::string text)
{
    // Zeros are cut only after a decimal point, so "100" stays whole while "1.50" becomes "1.5"
    // and "2.000" becomes "2". A rounded "-0.00" shrinks to "-0" and is returned as "0".
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

// A plain value as the parameter shows it: a whole-valued one as a whole number, others with
// the decimals of their display text where that text shows the plain value, else to five
// significant digits; float noise around zero is zero.
std::string PlainText(const zelaudiofilterhost::AudioFilterParameterInfo& info, float normalized)
{
    double plain = info.FromNormalized(normalized);
    // An end of a range may be infinite, and Number prints that as it is; rounding and the
    // comparisons below need a finite value.
    if (!std::isfinite(plain)) return Number(plain);
    if (IsWholeValued(info)) return Trimmed(Number(std::round(plain)));
    const double span = std::fabs(static_cast<double>(info.FromNormalized(1.0f)) - info.FromNormalized(0.0f));
    // The noise limit follows the width of the range: from -1 to 1 it is 2e-6.
    if (std::fabs(plain) <= 1e-6 * span) plain = 0.0;
    double shown = 0.0;
    const int decimals = DisplayDecimals(Narrow(info.GetParameterString(normalized)), shown);
    char buffer[64];
    // The display text's precision is used only if its number is the plain value rounded to that
    // many decimals. For 0.7071 shown as "0.7" the gap of 0.0071 is under 0.05, so 0.7 is printed.
    // Shown as "70.7 %" the numbers disagree, and five significant digits give 0.7071.
    if (decimals >= 0 && decimals <= 6 && std::fabs(shown - plain) <= 0.5001 * std::pow(10.0, -decimals) + 1e-9 * std::fabs(plain))
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, plain);
    else
        std::snprintf(buffer, sizeof buffer, "%.5g", plain);
    return Trimmed(buffer);
}

// "0 Lowpass, 1 Highpass, 2 Bandpass": each whole value of a parameter of steps and its text
// (at most 64; none when the texts are only the numbers).
std::string StepTexts(const zelaudiofilterhost::AudioFilterParameterInfo& info)
{
    const double a = info.FromNormalized(0.0f), b = info.FromNormalized(1.0f);
    // A range without finite ends cannot be walked, and one wider than 64 would make too long a
    // line, so both give no list.
    if (!std::isfinite(a) || !std::isfinite(b) || std::fabs(b - a) > 64) return {};
    std::string text;
    bool named = false;
    for (double plain = std::ceil(std::min(a, b)); plain <= std::max(a, b); ++plain) {
        // The nudged value makes the text belong to this step and not to the one below it.
        const std::string shown = Narrow(info.GetParameterString(NormalizedForWhole(info, plain)));
        if (shown.empty()) continue;
        double number = 0.0;
        // One text that is not simply its own number is enough to keep the whole list. "Lowpass"
        // at 0 or "12 dB" at 1 does that, while "2" or "2 poles" at 2 does not.
        named = named || DisplayDecimals(shown, number) < 0 || number != plain;
        text += (text.empty() ? "" : ", ") + Trimmed(Number(plain)) + " " + shown;
    }
    return named ? text : std::string();
}

// The channel order and normalisation of the effects that take first-order B-format, or "".
std::string BFormat(const AudioFilterDescriptor& d)
{
    // Both work in FuMa terms (their shared orientation processor is set up so).
    if (d.GetUniqueID() == zelaudiofilters::kAmbisonicsPannerID || d.GetUniqueID() == zelaudiofilters::kAmbisonicsBinauralizerID)
        return "first order, 4 channels W X Y Z (FuMa order), maxN normalisation (W at 1/sqrt(2), -3 dB)";
    return {};
}

int Info(const CommandContext& c)
{
    if (c.args.size() != 1) Usage("info takes one EFFECT (see zelhost help info)");
    std::ostream& out = c.out;
    const auto d = FindEffect(c.args[0]);
    AudioFilterHost host;
    // This instance stays apart from the probes and supplies the latency, parameters and presets
    // printed below.
    auto filter = CreateEffect(host, *d, c.args[0]);
    // The layouts the effect's negotiation really takes, which its descriptor may not tell.
    std::vector<std::size_t> taken;
    std::vector<std::string> otherOutputs;  // "2 channels from 5.1" and so on
    for (std::size_t channels : kProbes) {
        int outputs = 0;
        if (!Takes(host, *d, channels, outputs)) continue;
        taken.push_back(channels);
        // An effect may turn one layout into another, such as six channels into two; only those
        // cases get an entry.
        if (static_cast<std::size_t>(outputs) != channels)
            otherOutputs.push_back(std::to_string(outputs) + " channels from " + ProbeName(channels));
    }
    // "multichannel" in the descriptor stands for 4, 8 and 16 channels alike.
    const bool declared[] = {d->SupportsMono(),  d->SupportsStereo(), d->SupportsMulti(),
                             d->Supports51(),    d->SupportsMulti(),  d->SupportsMulti()};
    bool differs = false;
    std::vector<std::string> takenNames;
    // Entry i of declared answers for entry i of kProbes, so a change to the probes needs the same
    // change there. Index 3, for example, is six channels and pairs with Supports51.
    for (std::size_t i = 0; i < std::size(kProbes); ++i) {
        const bool takes = std::find(taken.begin(), taken.end(), kProbes[i]) != taken.end();
        if (takes) takenNames.push_back(ProbeName(kProbes[i]));
        differs = differs || takes != declared[i];
    }
    // Stereo is preferred when the effect takes it, else the smallest layout taken. If no probe
    // succeeded, 2 is used so that the report can still be made.
    const std::size_t channels = std::count(taken.begin(), taken.end(), 2) ? 2 : taken.empty() ? 2 : taken.front();
    // Has to come before the latency is read, as the delay is reported for this rate and layout.
    // The effect stays prepared until the Suspend at the end.
    AudioFilterHost::Prepare(*filter, 48000.0f, 8192, StandardLayout(channels));

    // Each line is a label, a tab and its value, and the parameter table below also separates its
    // columns with tabs.
    out << "ID\t" << Narrow(d->GetUniqueID()) << '\n';
    out << "Title\t" << Narrow(d->GetTitle()) << '\n';
    out << "Category\t" << CategoryName(d->GetCategory()) << " (" << d->GetCategory() << ")\n";
    const auto legacy = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().GetLegacyIDs(d->GetUniqueID());
    if (!legacy.empty()) {
        out << "Legacy IDs\t";
        for (std::size_t i = 0; i < legacy.size(); ++i) out << (i ? ", " : "") << Narrow(legacy[i]);
        out << '\n';
    }
    out << "Layouts\t" << Names(takenNames) << '\n';
    // Printed only when at least one probe disagrees with the descriptor, so a matching descriptor
    // adds no line.
    if (differs) out << "Declared layouts\t" << DeclaredNames(*d) << " (the descriptor; the effect takes the layouts above)\n";
    if (!otherOutputs.empty()) out << "Output\t" << Names(otherOutputs) << '\n';
    out << "Latency\t" << filter->GetInitialDelay() << " frames at 48000 Hz (" << channels << " channels)\n";
    out << "Side chain\t" << (filter->CanUseSideChaining() ? "yes (apply --sidechain FILE)" : "no") << '\n';
    out << "Impulse file\t"
        << (dynamic_cast<zelaudiofilters::ImpulseResponseAudioFilterBase*>(filter.get()) ? "yes (apply --impulse FILE)" : "no")
        << '\n';
    if (const std::string bFormat = BFormat(*d); !bFormat.empty()) out << "B-format\t" << bFormat << '\n';
    if (d->IsHidden()) out << "Hidden\tyes (zelhost list shows it only with --all)\n";
    if (d->GetUniqueID() == zelaudiofilters::kDryWetMixerID)
        out << "Note\tthe mixer blends a dry input (bus 1) with a wet input (bus 2) of one layout; zelhost feeds an\n"
               "\teffect one input, so the mixer needs a host that gives it both (here it passes its input through)\n";
    const int count = filter->GetParameterCount();
    out << "Parameters\t" << count << '\n';
    out << "index\tname\tunit\trange\tdefault\tdisplay\n";
    for (int i = 0; i < count; ++i) {
        const auto info = filter->GetParameterInfo(i);
        // No preset or setting has been applied to this instance, so its current value is what the
        // default column shows.
        const float normalized = filter->GetParameter(i);
        // A parameter may have no info. It is then listed with an empty unit and the range 0 .. 1,
        // and its value is printed in normalised form.
        const std::string name = info ? Narrow(info->GetName()) : std::string();
        // A parameter without a name is shown by its index, which -s accepts in place of a name.
        out << i << '\t' << (name.empty() ? "(unnamed, index " + std::to_string(i) + ")" : name) << '\t'
            << (info ? Narrow(info->GetUnitsLabel()) : std::string()) << '\t';
        // The range runs from normalised 0 to normalised 1 and is not sorted, so a falling
        // parameter reads from high to low, as in "100 .. 0".
        if (info)
            out << PlainText(*info, 0.0f) << " .. " << PlainText(*info, 1.0f) << '\t' << PlainText(*info, normalized);
        else
            out << "0 .. 1\t" << Number(normalized);
        out << '\t' << Narrow(filter->GetParameterString(i)) << '\n';
        // Switches and whole numbers come through here as well as parameters of steps; StepTexts
        // returns nothing when their texts are only numbers, and the line is left out.
        if (info && IsWholeValued(*info)) {
            const std::string steps = StepTexts(*info);
            if (!steps.empty()) out << "\tvalues: " << steps << '\n';
        }
    }
    const int presets = filter->GetNumFactoryPresets();
    out << "Presets\t" << presets << '\n';
    // These indexes are the ones FindPreset accepts.
    for (int i = 0; i < presets; ++i) out << i << '\t' << Narrow(filter->GetFactoryPresetName(i)) << '\n';
    filter->Suspend();
    return kExitOK;
}

// The library is started for the run because Info looks up and creates effects; LibraryScope stops
// it only after the local filter and host are gone.
const CommandRegistrar kInfo({"info", 20,
                              "usage: zelhost info EFFECT\n"
                              "  Describes an effect: its parameters (index, name, unit, plain range, default and its\n"
                              "  display text), its factory presets (index, name), its latency at 48000 Hz and the\n"
                              "  channel layouts it takes (mono, stereo, 4 channels, 5.1, 8 and 16 channels are tried; where the\n"
                              "  descriptor declares others, they are shown as well, and where the output has another\n"
                              "  channel count, that count).\n"
                              "  Also whether it takes a side chain (--sidechain) or an impulse file (--impulse), and for\n"
                              "  effects of B-format the channel order and normalisation they expect. Values are\n"
                              "  rounded as the parameter shows them; a parameter of steps lists each step's value\n"
                              "  and text (-s takes either).\n"
                              "  EFFECT is an ID, a legacy ID or a title (case-insensitive).\n",
                              true, &Info});

}  // namespace
}  // namespace zelhost
