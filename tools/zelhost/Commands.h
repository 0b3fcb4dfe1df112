#pragma once
// The command table. Each command lives in its own file and registers itself there:
//
//   const CommandRegistrar kMeasure({"measure", 35, kHelpText, true, &Measure});
//
// RunZelHost looks commands up here, and zelhost help lists them in the order of `order`.
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zelhost {

// What a command runs with: its arguments (after the command name) and the streams.
struct CommandContext {
    const std::vector<std::string>& args;
    std::ostream& out;  // results
    std::ostream& err;  // messages and progress
    bool errIsTerminal;
};

struct Command {
    std::string name;
    int order;             // place in the general help (list 10, info 20, apply 30, convert 40, help 90)
    std::string help;      // "usage: zelhost NAME ...\n" and its description, each line ending in '\n'
    bool startsLibrary;    // the library is started for the run (commands that create effects)
    std::function<int(const CommandContext&)> run;  // the exit status; failures throw Failure
};

// Where in a command's help text the lines of its registered job options go (a line of its own).
inline constexpr const char* kOptionsMark = "@OPTIONS\n";

struct CommandRegistrar {
    explicit CommandRegistrar(Command command);
};

// Longer help that `zelhost help NAME` and `zelhost NAME --help` add after the command's own
// text, made when asked (the script classes, which the library defines).
struct CommandDetailsRegistrar {
    CommandDetailsRegistrar(std::string name, std::function<std::string()> details);
};
std::string CommandDetails(const Command& command);

// Every registered command, in help order.
std::vector<const Command*> Commands();
const Command* FindCommand(const std::string& name);
// A command's help text, with the lines of the job options registered for it.
std::string CommandHelp(const Command& command);
std::string GeneralHelp();

}  // namespace zelhost
