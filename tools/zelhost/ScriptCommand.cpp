// zelhost script FILE [ARGS...]: runs a Lua script in which the library's script objects
// exist, then delivers their events until no job is pending.
#include <algorithm>
#include <fstream>
#include <string>

#include "Commands.h"
#include "Common.h"
#include "ZelHost.h"
#include "zelscripting/ScriptDefinitions.h"
#include "zelscripting/ScriptEngine.h"

namespace zelhost {
namespace {

// Gives the word the help text uses for a value's kind. The class name matters for objects only:
// kObject with "WaveFile" gives "WaveFile", without a name "object".
std::string KindName(zelscripting::ValueKind kind, const std::string& className = {})
{
    using zelscripting::ValueKind;
    // There is no default case, so a compiler can warn when a new kind is not handled; the return
    // after the switch covers values outside the enumeration.
    switch (kind) {
    case ValueKind::kNil: return "nothing";
    case ValueKind::kBool: return "boolean";
    case ValueKind::kInteger: return "integer";
    case ValueKind::kNumber: return "number";
    case ValueKind::kString: return "string";
    case ValueKind::kObject: return className.empty() ? "object" : className;
    case ValueKind::kList: return "list";
    }
    return "value";
}

// Makes the bracketed list of a signature, for example "(input: WaveFile, preset: string)". No
// parameters give "()", so a call without arguments still reads as a call.
std::string Parameters(const std::vector<zelscripting::ParameterDecl>& parameters)
{
    std::string text;
    // The separator depends on text being empty, which works because each parameter adds at least
    // its colon. An unnamed parameter is shown as "value".
    for (const auto& p : parameters)
        text += (text.empty() ? "" : ", ") + (p.name.empty() ? std::string("value") : p.name) + ": " + KindName(p.kind, p.className);
    return "(" + text + ")";
}

// The head line, then the description wrapped to lines of at most 92 characters under it.
void Describe(std::string& text, const std::string& head, const std::string& description)
{
    text += "    " + head + "\n";
    std::string line;
    std::size_t start = 0;
    while (start < description.size()) {
        // After the last space find returns npos, and min turns that into the end of the text, so
        // the last word is taken like the others.
        const std::size_t end = std::min(description.find(' ', start), description.size());
        const std::string word = description.substr(start, end - start);
        // Counts the indent of 8, the line, one space and the word. With 70 characters in line, a
        // word of 13 makes 92 and stays, one of 14 makes 93 and wraps. The test for an empty line
        // lets a word too long for any line stand on its own, unsplit, without a blank line before
        // it.
        if (!line.empty() && 8 + line.size() + 1 + word.size() > 92) {
            text += "        " + line + "\n";
            line.clear();
        }
        // Two spaces in a row yield an empty word, which adds a space inside a line and nothing at
        // its start.
        line += (line.empty() ? "" : " ") + word;
        // Steps over the space. After the last word this is one past the size, which ends the
        // loop.
        start = end + 1;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still held
    // here. An empty description adds nothing under the head.
    if (!line.empty()) text += "        " + line + "\n";
}

// Every script class the library defines, with its constructor, methods, properties and
// constants as the definitions give them, and the events the objects send.
std::string ScriptClassesHelp()
{
    using zelscripting::MemberDefinition;
    // The text starts with a newline to set it off from whatever is printed before it.
    std::string text = "\nScript classes:\n";
    for (const auto& definition : zelscripting::ScriptDefinitions::Instance().GetAll()) {
        const std::string& name = definition->GetName();
        // The flag is one bit among others, so it is masked out, not compared whole.
        const bool event = (definition->GetObjectFlags() & zelscripting::kObjectFlagEvent) != 0;
        text += "  " + name + (event ? " (an event class: its objects come to listeners)" : "") + "\n";
        if (!definition->GetDescription().empty()) text += "    " + definition->GetDescription() + "\n";
        // No constructor is listed for an event class, since scripts receive its objects and do
        // not make them.
        if (!event) {
            const auto& parameters = definition->GetConstructorParameters();
            std::string description;
            // The constructor has no description of its own here. The last parameter with a
            // non-empty one supplies the text for the whole signature, so descriptions on earlier
            // parameters do not appear.
            for (const auto& p : parameters)
                if (!p.description.empty()) description = p.description;
            Describe(text, name + ".new" + Parameters(parameters), description);
        }
        for (const auto& m : definition->GetMembers()) {
            // Methods are shown with a colon and properties with a dot on an object, constants
            // with a dot on the class, as a script would write them.
            switch (m.kind) {
            case MemberDefinition::Kind::kMethod:
                Describe(text, "obj:" + m.name + Parameters(m.parameters) + " -> " + KindName(m.result), m.description);
                break;
            case MemberDefinition::Kind::kProperty:
                // A property without a setter is marked read-only.
                Describe(text, "obj." + m.name + ": " + KindName(m.result) + (m.set ? "" : ", read-only"), m.description);
                break;
            case MemberDefinition::Kind::kConstant: {
                // Only string constants show their value; for any other type get_if gives null and
                // the name stands alone.
                const auto* value = std::get_if<std::string>(&m.constant.data);
                Describe(text, name + "." + m.name + (value ? " = \"" + *value + "\"" : ""), m.description);
                break;
            }
            }
        }
    }
    // Unlike the class list above, this part is fixed text. A change to an event's name or fields
    // has to be made here by hand.
    text +=
        "\nEvents (fields besides type and target):\n"
        "  AudioFilterProcessor.ProcessingCompleted   to the processor: input, audioFilter, preset, output\n"
        "  AudioFilterProcessor.ProcessingFailed      to the processor: input, audioFilter, preset, output, error\n"
        "  AudioFilterProcessor.ComparisonCompleted   to the processor: input, audioFilter, preset, baseline,\n"
        "                                             difference (the largest sample difference)\n"
        "  AudioFilterProcessor.ComparisonFailed      to the processor: input, audioFilter, preset, baseline, error\n"
        "  VirtualAudioFilterEvent.Constructed, .Destroyed, .Suspended, .Resumed\n"
        "                                             to the script (addEventListener(type, fn)): the filter's\n"
        "                                             state changes\n";
    return text;
}

// The name has to match the command registered below, as it is what ties these details to it.
const CommandDetailsRegistrar kScriptClasses("script", &ScriptClassesHelp);

// Checks the script file, runs it in an engine of its own and maps the engine's result to the exit
// status.
int Script(const CommandContext& c)
{
    // Must come first: both args[0] and begin() + 1 below need at least one argument.
    if (c.args.empty()) Usage("script: a script file is needed");
    const std::string& path = c.args[0];
    // Opens the file only to see whether it can be read; the temporary stream closes at once and
    // the engine is handed the path. An unreadable file is thus reported as a usage error before
    // an engine exists.
    if (!std::ifstream(path)) Usage("script: cannot read " + path);
    // Holds what follows the script's path: "script a.lua x y" passes x and y.
    const std::vector<std::string> arguments(c.args.begin() + 1, c.args.end());
    zelscripting::ScriptEngine engine(c.out, c.err);
    // A script error shares the usage status, while a failed job gets the processing status, so a
    // caller can tell a faulty script from failed audio work.
    switch (engine.RunFile(path, arguments)) {
    case zelscripting::ScriptEngine::kOK: return kExitOK;
    case zelscripting::ScriptEngine::kScriptError: return kExitUsage;
    case zelscripting::ScriptEngine::kJobFailed: return kExitProcessing;
    }
    // Any result not named above counts as a failure, never as success.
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
                                "  A script runs with your full rights, like any program you start: the whole Lua\n"
                                "  standard library is there (os.execute, io.open of any file, os.remove,\n"
                                "  package.loadlib, require of Lua and C modules from package.path and\n"
                                "  package.cpath, the current folder included). Run only scripts you trust. Scripts\n"
                                "  and the chunks they load (load, loadfile, dofile, require) are Lua source: a\n"
                                "  precompiled chunk is refused.\n"
                                "  Example:\n"
                                "    local p = AudioFilterProcessor.new()\n"
                                "    for i, name in ipairs(p:getPresets(\"Distortion\")) do print(i, name) end\n"
                                "    p:addEventListener(\"AudioFilterProcessor.ProcessingCompleted\", function(e)\n"
                                "      print(\"wrote \" .. e.output)\n"
                                "    end)\n"
                                "    p:process(WaveFile.new(arg[1]), \"Distortion\", \"Tape Drive\", WaveFile.new(arg[2]))\n"
                                "  An empty preset name (\"\") runs the effect at its defaults.\n",
                                true, &Script});

}  // namespace
}  // namespace zelhost
