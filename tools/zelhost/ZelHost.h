#pragma once
// The command-line host: lists the registered effects, describes one, and applies one to a
// WAVE or AIFF file. The commands that create effects start the library
// (zelaudiofilters::Initialize) for their run and stop it after.
// Each command is a file of its own registered in the command table (Commands.h); the
// commands that run an effect over a file share the job (Job.h) and its options (JobOptions.h).
#include <iosfwd>
#include <string>
#include <vector>

namespace zelhost {

inline constexpr int kExitOK = 0;
inline constexpr int kExitUsage = 1;       // a bad command line: unknown effect, parameter, value...
inline constexpr int kExitProcessing = 2;  // a file that cannot be read or written, a failed pass

// args excludes the program name. Results go to out, messages and progress to err.
int RunZelHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal);

}  // namespace zelhost
