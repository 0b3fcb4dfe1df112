// zelhost script FILE [ARGS...]: runs a Lua script in which the library's script objects
// exist, then delivers their events until no job is pending.
#include <fstream>

#include "Commands.h"
#include "Common.h"
#include "ZelHost.h"
#include "zelscripting/ScriptEngine.h"

namespace zelhost {
namespace {

int Script(const CommandContext& c)
{
    if (c.args.empty()) Usage("script: a script file is needed");
    const std::string& path = c.args[0];
    if (!std::ifstream(path)) Usage("script: cannot read " + path);
    const std::vector<std::string> arguments(c.args.begin() + 1, c.args.end());
    zelscripting::ScriptEngine engine(c.out, c.err);
    switch (engine.RunFile(path, arguments)) {
    case zelscripting::ScriptEngine::kOK: return kExitOK;
    case zelscripting::ScriptEngine::kScriptError: return kExitUsage;
    case zelscripting::ScriptEngine::kJobFailed: return kExitProcessing;
    }
    return kExitProcessing;
}

const CommandRegistrar kScript({"script", 60,
                                "usage: zelhost script FILE [ARGS...]\n"
                                "  Runs the Lua script FILE (ARGS in the table arg, arg[0] the file) with the library's\n"
                                "  script classes: WaveFile, AudioFilterProcessor, VirtualAudioFilter and\n"
                                "  VirtualAudioFilterEvent. Class.new(...) makes an object, obj:method(...) calls,\n"
                                "  obj.property reads; obj:addEventListener(type, function(event) ... end) receives\n"
                                "  the events of the jobs an object starts, which are delivered once the script's\n"
                                "  main part has run, until no job is pending. hash(\"WaveFile\", file) digests the\n"
                                "  samples of a file.\n"
                                "  Exit status: 0 the script ended normally, 1 a script error (printed with file and\n"
                                "  line), 2 a job failed.\n"
                                "  Example:\n"
                                "    local p = AudioFilterProcessor.new()\n"
                                "    for i, name in ipairs(p:getPresets(\"Distortion\")) do print(i, name) end\n"
                                "    p:addEventListener(\"AudioFilterProcessor.ProcessingCompleted\", function(e)\n"
                                "      print(\"wrote \" .. e.output)\n"
                                "    end)\n"
                                "    p:process(WaveFile.new(arg[1]), \"Distortion\", \"Tape Drive\", WaveFile.new(arg[2]))\n",
                                true, &Script});

}  // namespace
}  // namespace zelhost
