/*
 * Parses the command line shared by the commands that run an effect over a file, and keeps the
 * registry of options that other files add. Registrars fill the registry first; ParseJobOptions
 * and JobOptionsHelp then look up the entries that list the given command. Mistakes by the user
 * end in Usage, which the parser counts on not returning.
 */
#include "JobOptions.h"

#include <algorithm>

#include "Common.h"

namespace zelhost {
namespace {

std::vector<JobOption>& Registered()
{
    static std::vector<JobOption> options;
    return options;
}

// The command is part of the match, so one name may be registered separately for different
// commands; the first match wins. The pointer leads into the registry and may dangle once another
// option is registered.
const JobOption* FindOption(const std::string& name, const std::string& command)
{
    for (const auto& o : Registered())
        if (o.name == name && std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end()) return &o;
    return nullptr;
}

// Three names give "EFFECT, IN and OUT", two give "IN and OUT", and one stands alone.
std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

}  // namespace

// A flag that was given yields a pointer to an empty string, not null.
const std::string* JobOptions::Value(const std::string& name) const
{
    const auto it = extra.find(name);
    return it == extra.end() || it->second.empty() ? nullptr : &it->second.back();
}

JobOptionRegistrar::JobOptionRegistrar(JobOption option)
{
    Registered().push_back(std::move(option));
}

std::string JobOptionsHelp(const std::string& command)
{
    std::vector<const JobOption*> options;
    for (const auto& o : Registered())
        if (std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end()) options.push_back(&o);
    // Sorted by name because registration order depends on the order in which source files are
    // initialised.
    std::sort(options.begin(), options.end(), [](const JobOption* a, const JobOption* b) { return a->name < b->name; });
    std::string text;
    for (const JobOption* o : options) {
        std::string head = "  " + o->name + (o->valueName.empty() ? "" : " " + o->valueName);
        // Help text starts at column 19. "  --tail SECONDS" is 16 characters and is padded to 19;
        // a longer head still gets one space.
        head.resize(std::max<std::size_t>(head.size() + 1, 19), ' ');
        // The first help line beside the option, the others under it.
        std::size_t start = 0;
        // The body runs once even for an empty help text, so the option is still listed. A newline
        // at the very end adds no blank line.
        do {
            const std::size_t end = std::min(o->help.find('\n', start), o->help.size());
            text += (start == 0 ? head : std::string(19, ' ')) + o->help.substr(start, end - start) + "\n";
            start = end + 1;
        } while (start < o->help.size());
    }
    return text;
}

JobOptions ParseJobOptions(const std::vector<std::string>& args, const JobCommandLine& line)
{
    JobOptions o;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on, so the value is not parsed again as an argument. It is taken as it stands,
        // even when it begins with '-'.
        auto value = [&](const std::string& option) -> const std::string& {
            if (i + 1 >= args.size()) Usage(option + " needs a value");
            return args[++i];
        };
        const bool effectOption = a == "-p" || a == "--preset" || a == "-s" || a == "--set" || a == "--norm";
        if (effectOption && !line.effectOptions) {
            Usage(line.command + " takes only --block, " + Joined(line.positional));
        } else if (a == "-p" || a == "--preset") {
            if (o.hasPreset) Usage("-p given twice");
            o.preset = value("-p");
            o.hasPreset = true;
        } else if (a == "-s" || a == "--set") {
            o.settings.push_back(value("-s"));
        } else if (a == "--norm") {
            o.normalised = true;
        } else if (a == "--block") {
            const std::string& n = value("--block");
            long block = 0;
            if (!ParseIndex(n, block) || block < 1 || block > 1048576)
                Usage("--block " + n + ": give a number of frames from 1 to 1048576");
            o.block = static_cast<int>(block);
        } else if (const JobOption* registered = FindOption(a, line.command)) {
            // Creates the entry that Has looks for. A flag stores an empty string below, so that a
            // second use is noticed.
            auto& values = o.extra[a];
            if (!values.empty() && !registered->repeatable) Usage(a + " given twice");
            values.push_back(registered->valueName.empty() ? std::string() : value(a));
        } else if (a.size() > 1 && a[0] == '-') {
            Usage("unknown option '" + a + "' (see zelhost help " + line.command + ")");
        } else {
            // A lone "-" also lands here, as the option test asks for more than one character.
            positional.push_back(a);
        }
    }
    // Must come before the loop, which uses one index for both lists.
    if (positional.size() != line.positional.size())
        Usage(line.command + " needs " + Joined(line.positional) + " (see zelhost help " + line.command + ")");
    for (std::size_t i = 0; i < positional.size(); ++i) {
        const std::string& name = line.positional[i];
        if (name == "EFFECT") o.effect = positional[i];
        if (name == "IN") o.in = positional[i];
        if (name == "OUT") o.out = positional[i];
    }
    // Moved last, since the loop above still copies from it.
    o.positional = std::move(positional);
    return o;
}

}  // namespace zelhost
