// zelhost info EFFECT
#include <ostream>

#include "Commands.h"
#include "Common.h"

namespace zelhost {
namespace {

std::string LayoutNames(const AudioFilterDescriptor& d)
{
    std::string names;
    auto add = [&names](bool on, const char* name) {
        if (!on) return;
        if (!names.empty()) names += ", ";
        names += name;
    };
    add(d.SupportsMono(), "mono");
    add(d.SupportsStereo(), "stereo");
    add(d.Supports51(), "5.1");
    add(d.SupportsMulti(), "multichannel");
    return names.empty() ? "none" : names;
}

int Info(const CommandContext& c)
{
    if (c.args.size() != 1) Usage("info takes one EFFECT (see zelhost help info)");
    std::ostream& out = c.out;
    const auto d = FindEffect(c.args[0]);
    AudioFilterHost host;
    auto filter = CreateEffect(host, *d, c.args[0]);
    const std::size_t channels = d->SupportsStereo() ? 2 : d->SupportsMono() ? 1 : d->Supports51() ? 6 : 2;
    AudioFilterHost::Prepare(*filter, 48000.0f, 8192, StandardLayout(channels));

    out << "ID\t" << Narrow(d->GetUniqueID()) << '\n';
    out << "Title\t" << Narrow(d->GetTitle()) << '\n';
    out << "Category\t" << d->GetCategory() << '\n';
    const auto legacy = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().GetLegacyIDs(d->GetUniqueID());
    if (!legacy.empty()) {
        out << "Legacy IDs\t";
        for (std::size_t i = 0; i < legacy.size(); ++i) out << (i ? ", " : "") << Narrow(legacy[i]);
        out << '\n';
    }
    out << "Layouts\t" << LayoutNames(*d) << '\n';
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
                              "  channel layouts it supports.\n"
                              "  EFFECT is an ID, a legacy ID or a title (case-insensitive).\n",
                              true, &Info});

}  // namespace
}  // namespace zelhost
