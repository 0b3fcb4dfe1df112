// zelhost info EFFECT
#include <algorithm>
#include <ostream>
#include <vector>

#include "Commands.h"
#include "Common.h"

namespace zelhost {
namespace {

// What info probes: the standard layouts and two wider multichannel ones.
constexpr std::size_t kProbes[] = {1, 2, 6, 8, 16};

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
    auto filter = host.CreateFilter(d.GetUniqueID());
    if (!filter) return false;
    AudioFilterHost::Prepare(*filter, 48000.0f, 8192, StandardLayout(channels));
    outputs = filter->GetNumberOfOutputChannels();
    const bool takes = static_cast<std::size_t>(filter->GetNumberOfInputChannels()) == channels && outputs > 0;
    filter->Suspend();
    return takes;
}

int Info(const CommandContext& c)
{
    if (c.args.size() != 1) Usage("info takes one EFFECT (see zelhost help info)");
    std::ostream& out = c.out;
    const auto d = FindEffect(c.args[0]);
    AudioFilterHost host;
    auto filter = CreateEffect(host, *d, c.args[0]);
    // The layouts the effect's negotiation really takes, which its descriptor may not tell.
    std::vector<std::size_t> taken;
    std::vector<std::string> otherOutputs;  // "2 channels from 5.1" and so on
    for (std::size_t channels : kProbes) {
        int outputs = 0;
        if (!Takes(host, *d, channels, outputs)) continue;
        taken.push_back(channels);
        if (static_cast<std::size_t>(outputs) != channels)
            otherOutputs.push_back(std::to_string(outputs) + " channels from " + ProbeName(channels));
    }
    // "multichannel" in the descriptor stands for 8 and 16 channels alike.
    const bool declared[] = {d->SupportsMono(), d->SupportsStereo(), d->Supports51(), d->SupportsMulti(), d->SupportsMulti()};
    bool differs = false;
    std::vector<std::string> takenNames;
    for (std::size_t i = 0; i < std::size(kProbes); ++i) {
        const bool takes = std::find(taken.begin(), taken.end(), kProbes[i]) != taken.end();
        if (takes) takenNames.push_back(ProbeName(kProbes[i]));
        differs = differs || takes != declared[i];
    }
    const std::size_t channels = std::count(taken.begin(), taken.end(), 2) ? 2 : taken.empty() ? 2 : taken.front();
    AudioFilterHost::Prepare(*filter, 48000.0f, 8192, StandardLayout(channels));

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
    if (differs) out << "Declared layouts\t" << DeclaredNames(*d) << " (the descriptor; the effect takes the layouts above)\n";
    if (!otherOutputs.empty()) out << "Output\t" << Names(otherOutputs) << '\n';
    out << "Latency\t" << filter->GetInitialDelay() << " frames at 48000 Hz (" << channels << " channels)\n";
    const int count = filter->GetParameterCount();
    out << "Parameters\t" << count << '\n';
    out << "index\tname\tunit\trange\tdefault\tdisplay\n";
    for (int i = 0; i < count; ++i) {
        const auto info = filter->GetParameterInfo(i);
        const float normalized = filter->GetParameter(i);
        out << i << '\t' << (info ? Narrow(info->GetName()) : std::string("?")) << '\t'
            << (info ? Narrow(info->GetUnitsLabel()) : std::string()) << '\t';
        if (info)
            out << Number(info->FromNormalized(0.0f)) << " .. " << Number(info->FromNormalized(1.0f)) << '\t'
                << Number(info->FromNormalized(normalized));
        else
            out << "0 .. 1\t" << Number(normalized);
        out << '\t' << Narrow(filter->GetParameterString(i)) << '\n';
    }
    const int presets = filter->GetNumFactoryPresets();
    out << "Presets\t" << presets << '\n';
    for (int i = 0; i < presets; ++i) out << i << '\t' << Narrow(filter->GetFactoryPresetName(i)) << '\n';
    filter->Suspend();
    return kExitOK;
}

const CommandRegistrar kInfo({"info", 20,
                              "usage: zelhost info EFFECT\n"
                              "  Describes an effect: its parameters (index, name, unit, plain range, default and its\n"
                              "  display text), its factory presets (index, name), its latency at 48000 Hz and the\n"
                              "  channel layouts it takes (mono, stereo, 5.1, 8 and 16 channels are tried; where the\n"
                              "  descriptor declares others, they are shown as well, and where the output has another\n"
                              "  channel count, that count).\n"
                              "  EFFECT is an ID, a legacy ID or a title (case-insensitive).\n",
                              true, &Info});

}  // namespace
}  // namespace zelhost
