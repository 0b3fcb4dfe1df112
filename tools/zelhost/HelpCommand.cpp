// zelhost help [COMMAND]
#include <ostream>

#include "Commands.h"
#include "Common.h"

namespace zelhost {
namespace {

int Help(const CommandContext& c)
{
    if (c.args.empty()) {
        c.out << GeneralHelp();
        return kExitOK;
    }
    const Command* command = FindCommand(c.args[0]);
    // args[0] exists here because the empty case has returned. Two or more arguments are refused
    // even when the first is a known command, and the message names that first one.
    if (c.args.size() != 1 || !command) Usage("help: unknown command '" + c.args[0] + "'");
    c.out << CommandHelp(*command) << CommandDetails(*command);
    return kExitOK;
}

const CommandRegistrar kHelp({"help", 90,
                              "usage: zelhost help [COMMAND]\n"
                              "  Describes all commands, or one.\n",
                              false, &Help});

}  // namespace
}  // namespace zelhost
