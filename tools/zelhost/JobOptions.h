#pragma once
// The command line of the commands that run an effect over a file (apply, convert, and the
// ones built on them). The options every such command knows are parsed here; other options
// register themselves in their own file and are parsed, stored and listed in help with no
// edit here:
//
//   const JobOptionRegistrar kSidechain({"--sidechain", "FILE",
//       "a second input fed to the effect's sidechain", {"apply", "measure"}});
//
// and then read in the job: `options.Value("--sidechain")` (null when not given).
#include <map>
#include <string>
#include <vector>

namespace zelhost {

struct JobOptions {
    std::string effect, preset, in, out;
    bool hasPreset = false, normalised = false;
    std::vector<std::string> settings;
    std::vector<std::string> positional;  // as given, in order (EFFECT, IN and OUT are also stored above)
    int block = 8192;
    // Registered options as given, by name (a flag holds an empty value); in order when repeated.
    std::map<std::string, std::vector<std::string>> extra;

    bool Has(const std::string& name) const { return extra.count(name) != 0; }
    // The last value given, or null.
    const std::string* Value(const std::string& name) const;
};

// The positional arguments and options a command takes.
struct JobCommandLine {
    std::string command;                 // "apply": named in messages and matched with JobOption::commands
    std::vector<std::string> positional; // their names in order, as help shows them ("EFFECT", "IN", "OUT", ...)
    bool effectOptions = true;           // -p, -s and --norm are taken
};

JobOptions ParseJobOptions(const std::vector<std::string>& args, const JobCommandLine& line);

struct JobOption {
    std::string name;                    // "--tail"
    std::string valueName;               // "SECONDS"; empty for a flag
    std::string help;                    // one line (more may follow after '\n')
    std::vector<std::string> commands;   // the commands that take it
    bool repeatable = false;
};

struct JobOptionRegistrar {
    explicit JobOptionRegistrar(JobOption option);
};

// The help lines of the options registered for command ("" when none).
std::string JobOptionsHelp(const std::string& command);

}  // namespace zelhost
