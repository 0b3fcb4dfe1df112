/*
 * Collects commands in a table while static objects are constructed, then runs the one named by
 * the first argument. The registrar constructors fill two lists, one of commands and one of
 * functions that make extra help, tied together only by the command's name. Lookup, sorting and
 * the help texts read these lists. The entry point answers help and version requests itself, opens
 * the library only for commands that ask for it, and turns the exceptions it handles into a
 * message on err and an exit status.
 */
#include "Commands.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "Common.h"
#include "zelaudiofilters/scripting/OfflineFiles.h"
#include "JobOptions.h"

#ifndef ZELHOST_VERSION
#define ZELHOST_VERSION "0.1"
#endif

namespace zelhost {
namespace {

std::vector<std::unique_ptr<Command>>& Table()
{
    // Built on first use, so a registrar in another file can append during static initialisation
    // whatever order the files run in. The unique_ptr keeps each Command at one address while the
    // vector grows, so pointers handed out earlier stay valid.
    static std::vector<std::unique_ptr<Command>> table;
    return table;
}

std::vector<std::pair<std::string, std::function<std::string()>>>& Details()
{
    static std::vector<std::pair<std::string, std::function<std::string()>>> details;
    return details;
}

}  // namespace

CommandDetailsRegistrar::CommandDetailsRegistrar(std::string name, std::function<std::string()> details)
{
    Details().emplace_back(std::move(name), std::move(details));
}

std::string CommandDetails(const Command& command)
{
    std::string text;
    // Several registrations under one name are joined in the order they were made; a name with
    // none gives an empty text.
    for (const auto& [name, details] : Details())
        if (name == command.name) text += details();
    return text;
}

CommandRegistrar::CommandRegistrar(Command command)
{
    Table().push_back(std::make_unique<Command>(std::move(command)));
}

std::vector<const Command*> Commands()
{
    std::vector<const Command*> commands;
    for (const auto& c : Table()) commands.push_back(c.get());
    // Equal orders fall back to the name, so the listing does not depend on which file registered
    // first.
    std::stable_sort(commands.begin(), commands.end(), [](const Command* a, const Command* b) {
        return a->order != b->order ? a->order < b->order : a->name < b->name;
    });
    return commands;
}

const Command* FindCommand(const std::string& name)
{
    // The match is exact and case-sensitive, and the first registration wins if a name occurs
    // twice.
    for (const auto& c : Table())
        if (c->name == name) return c.get();
    return nullptr;
}

std::string CommandHelp(const Command& command)
{
    // The registered options' lines stand where the text marks them, else at its end.
    const std::string options = JobOptionsHelp(command.name);
    std::string text = command.help;
    // Only the first mark is replaced. The string_view counts the mark's newline but not its
    // terminating zero, so the options take over the whole line.
    if (const auto at = text.find(kOptionsMark); at != std::string::npos)
        return text.replace(at, std::string_view(kOptionsMark).size(), options);
    return text + options;
}

std::string GeneralHelp()
{
    std::string text =
        "zelhost: the command-line host of the zelaudiofilters effects.\n"
        "usage: zelhost COMMAND [ARGUMENTS]\n"
        "       zelhost --version\n\n";
    // A command's help ends in a newline, so the one added here leaves a blank line between
    // commands.
    for (const Command* command : Commands()) text += CommandHelp(*command) + "\n";
    text +=
        "Exit status: 0 success, 1 usage error (bad arguments, unknown effect, parameter, preset\n"
        "or value, an OUT that is not a regular file or names another format), 2 processing\n"
        "error (a file that cannot be read or written, an effect that cannot take the file's\n"
        "channels), 130 and 143 when interrupted by SIGINT and SIGTERM.\n";
    return text;
}

int RunZelHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    try {
        if (args.empty()) Usage("no command (zelhost --help describes them)");
        const std::string& name = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (name == "--help" || name == "-h") {
            out << GeneralHelp();
            return kExitOK;
        }
        if (name == "--version") {
            out << "zelhost " ZELHOST_VERSION "\n";
            return kExitOK;
        }
        const Command* command = FindCommand(name);
        if (!command) Usage("unknown command '" + name + "' (zelhost --help describes them)");
        // Found anywhere among the arguments, --help wins before the command parses them and
        // before the library starts.
        if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
            out << CommandHelp(*command) << CommandDetails(*command);
            return kExitOK;
        }
        // The context refers to rest rather than copying it, so rest has to live until run
        // returns.
        const CommandContext context{rest, out, err, errIsTerminal};
        if (!command->startsLibrary) return command->run(context);
        // Destroyed when run returns or throws, so the library is already stopped when a handler
        // below prints its message.
        LibraryScope library;
        return command->run(context);
    } catch (const Failure& f) {
        // Failure has no std::exception base, so the general handler at the end would not catch
        // it.
        err << "zelhost: " << f.message << '\n';
        return f.code;
    } catch (const zelaudiofilters::scripting::OfflineFileError& e) {
        err << "zelhost: " << e.what() << '\n';
        return e.kind == zelaudiofilters::scripting::OfflineFileError::kUsage ? kExitUsage : kExitProcessing;
    } catch (const std::exception& e) {
        err << "zelhost: " << e.what() << '\n';
        return kExitProcessing;
    }
}

}  // namespace zelhost
