#pragma once
// A Lua 5.4 interpreter in which every registered script class exists:
//   - a class is a global table; Class.new(...) constructs an object, class constants are
//     fields of the table (VirtualAudioFilterEvent.EVENT_RESUMED);
//   - methods are called with a colon (processor:process(...)), properties read and write as
//     fields (file.sampleRate);
//   - obj:addEventListener(type, function(event) ... end) listens to events queued for obj,
//     addEventListener(type, fn) to events queued for the script as a whole; an event's fields
//     are its type, its target and its properties;
//   - hash(providerName, ...) answers the digest of the bytes the provider feeds (hex text);
//   - errors of script objects raise Lua errors carrying the object's exception text.
// Run executes a file, then delivers queued events until no job of a script object is pending
// and no event is left.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace zelscripting {

class ScriptEngine {
public:
    enum Status : int { kOK = 0, kScriptError = 1, kJobFailed = 2 };

    // print writes to out; error messages (with file and line) go to err.
    ScriptEngine(std::ostream& out, std::ostream& err);
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // args become the global table arg (arg[0] the script's path).
    Status RunFile(const std::string& path, const std::vector<std::string>& args);
    Status RunString(const std::string& chunk, const std::string& chunkName, const std::vector<std::string>& args = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelscripting
