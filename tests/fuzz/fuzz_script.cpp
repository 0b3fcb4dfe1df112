// Drives the script engine with its objects: each input becomes a Lua program of calls on the
// registered script classes (constructors, methods, property reads and writes, listeners and
// the hash function) with arbitrary argument counts and values, run with an arbitrary number
// of script arguments. No call may crash the host, whatever it is given; refusals are Lua
// errors, caught by the program.
//
// Every file the program names lies in a scratch folder that is the working directory while
// the program runs: the strings it makes hold no '/', so no path leaves it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zelaudiofilterhost/Registration.h"
#include "zelaudiofilters/framework/Library.h"
#include "zelcore/strings.h"
#include "zelscripting/ScriptDefinitions.h"
#include "zelscripting/ScriptEngine.h"

namespace {

struct Vocabulary {
    std::vector<std::string> classes;  // constructible classes
    std::vector<std::string> members;  // of every class
    std::vector<std::string> constants;  // "Class.NAME"
    std::vector<std::string> effects;  // titles
};
Vocabulary* gWords = nullptr;
std::string* gScratch = nullptr;

const char* const kFiles[] = {"in.wav", "mono.wav", "empty.wav", "bad.wav", "out.wav", "missing.wav", "sub", ""};
const char* const kPresets[] = {"", "Tape Drive", "Default", "Snakeskin"};
const char* const kEvents[] = {"AudioFilterProcessor.ProcessingCompleted", "AudioFilterProcessor.ComparisonCompleted",
                               "AudioFilterProcessor.ProcessingFailed", "VirtualAudioFilterEvent.Resumed"};

void PutU32(std::ostream& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU16(std::ostream& out, std::uint16_t v)
{
    out.put(static_cast<char>(v & 0xFF));
    out.put(static_cast<char>(v >> 8));
}

// A WAVE file of frames x channels samples (16-bit PCM, or 32-bit float).
void WriteWave(const std::string& path, std::uint16_t channels, std::uint32_t frames, bool floats)
{
    std::ofstream out(path, std::ios::binary);
    const std::uint16_t bytes = floats ? 4 : 2;
    const std::uint32_t data = frames * channels * bytes;
    out.write("RIFF", 4);
    PutU32(out, 36 + data);
    out.write("WAVEfmt ", 8);
    PutU32(out, 16);
    PutU16(out, floats ? 3 : 1);
    PutU16(out, channels);
    PutU32(out, 8000);
    PutU32(out, 8000u * channels * bytes);
    PutU16(out, static_cast<std::uint16_t>(channels * bytes));
    PutU16(out, static_cast<std::uint16_t>(bytes * 8));
    out.write("data", 4);
    PutU32(out, data);
    for (std::uint32_t i = 0; i < frames * channels; ++i) {
        const float x = static_cast<float>((i * 37) % 200) / 400.0f - 0.25f;
        if (floats) out.write(reinterpret_cast<const char*>(&x), 4);
        else PutU16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(x * 32767.0f)));
    }
}

// Reads the input as a stream of choices.
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t Pick(std::size_t count) { return count == 0 ? 0 : Byte() % count; }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

std::string Quoted(const std::string& text)
{
    std::string q = "\"";
    for (unsigned char c : text) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%03u", c);
        q += escape;
    }
    return q + "\"";
}

// A string without '/': a file of the scratch folder, a name the objects know, or bytes.
std::string FuzzString(Choices& in)
{
    switch (in.Pick(5)) {
    case 0: return kFiles[in.Pick(std::size(kFiles))];
    case 1: return gWords->effects.empty() ? std::string() : gWords->effects[in.Pick(gWords->effects.size())];
    case 2: return kPresets[in.Pick(std::size(kPresets))];
    case 3: return kEvents[in.Pick(std::size(kEvents))];
    default: {
        std::string text;
        for (std::size_t n = in.Pick(12); n > 0; --n) {
            const char c = static_cast<char>(in.Byte());
            text += c == '/' ? '_' : c;
        }
        return text;
    }
    }
}

std::string Value(Choices& in, int depth = 0)
{
    static const char* const kNumbers[] = {"0", "-1", "1", "2", "0.5", "-0.0", "1e308", "-1e308", "0/0", "1/0", "-1/0",
                                           "2147483647", "2147483648", "4294967296", "-2147483649", "math.maxinteger",
                                           "math.mininteger", "8192", "1e-45"};
    switch (in.Pick(depth > 2 ? 6 : 8)) {
    case 0: return "nil";
    case 1: return in.Byte() & 1 ? "true" : "false";
    case 2: return kNumbers[in.Pick(std::size(kNumbers))];
    case 3:
    case 4: return Quoted(FuzzString(in));
    case 5: return "o[" + std::to_string(in.Pick(8) + 1) + "]";
    case 6: {
        std::string t = "{";
        for (std::size_t n = in.Pick(4); n > 0; --n) t += Value(in, depth + 1) + ",";
        return t + "}";
    }
    default: return "function() end";
    }
}

std::string Arguments(Choices& in)
{
    std::string args;
    for (std::size_t n = in.Pick(7); n > 0; --n) args += (args.empty() ? "" : ", ") + Value(in);
    return args;
}

// One statement of the program, run in its own protected call.
std::string Statement(Choices& in)
{
    const std::string slot = "o[" + std::to_string(in.Pick(8) + 1) + "]";
    const auto& members = gWords->members;
    const std::string member = members.empty() ? std::string("x") : members[in.Pick(members.size())];
    std::string body;
    switch (in.Pick(8)) {
    case 0:
    case 1:
        body = slot + " = " + gWords->classes[in.Pick(gWords->classes.size())] + ".new(" + Arguments(in) + ")";
        break;
    case 2:
    case 3: body = "local r = " + slot + ":" + member + "(" + Arguments(in) + ") o[#o + 1] = r"; break;
    case 4: body = "local r = " + slot + "." + member + " o[#o + 1] = r"; break;
    case 5: body = slot + "." + member + " = " + Value(in); break;
    case 6:
        body = slot + ":addEventListener(" + Quoted(kEvents[in.Pick(std::size(kEvents))]) +
               ", function(e) local t = {e.type, e.target, e.input, e.output, e.difference, e.error} end)";
        break;
    default:
        body = in.Byte() & 1 ? "hash(\"WaveFile\", " + Arguments(in) + ")"
                             : "local r = " + (gWords->constants.empty() ? std::string("nil") : gWords->constants[in.Pick(gWords->constants.size())]);
        break;
    }
    return "pcall(function() " + body + " end)\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/fuzz-script-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    gScratch = new std::string(folder);
    std::atexit([] { std::filesystem::remove_all(*gScratch); });
    WriteWave(*gScratch + "/in.wav", 2, 300, true);
    WriteWave(*gScratch + "/mono.wav", 1, 100, false);
    WriteWave(*gScratch + "/empty.wav", 2, 0, true);
    std::ofstream(*gScratch + "/bad.wav") << "RIFF\x10\0\0\0WAVEfmt ";
    zelaudiofilters::Initialize();
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());

    gWords = new Vocabulary;
    for (const auto& definition : zelscripting::ScriptDefinitions::Instance().GetAll()) {
        if (!(definition->GetObjectFlags() & zelscripting::kObjectFlagEvent)) gWords->classes.push_back(definition->GetName());
        for (const auto& m : definition->GetMembers()) {
            if (m.kind == zelscripting::MemberDefinition::Kind::kConstant)
                gWords->constants.push_back(definition->GetName() + "." + m.name);
            else
                gWords->members.push_back(m.name);
        }
    }
    for (const auto& d : zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors())
        gWords->effects.push_back(zel::string::UTF16to8(d->GetTitle()));
    if (gWords->classes.empty()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Choices in(data, size);
    // Script arguments: up to a few hundred, past what Lua's stack holds without growing.
    std::vector<std::string> arguments(in.Pick(4) == 0 ? static_cast<std::size_t>(in.Byte()) * 2 : in.Pick(4), "in.wav");
    std::string program = "local o = {}\n";
    for (int statements = 0; in.More() && statements < 24; ++statements) program += Statement(in);
    program += "o = nil\ncollectgarbage()\n";
    // The scratch folder is the working directory only while the program runs: libFuzzer names
    // its corpus and artifacts relative to the one it was started in.
    const int previous = open(".", O_RDONLY | O_DIRECTORY);
    if (previous < 0 || chdir(gScratch->c_str()) != 0) std::abort();
    {
        std::ostringstream out, err;
        zelscripting::ScriptEngine engine(out, err);
        (void)engine.RunString(program, "fuzz.lua", arguments);
    }
    if (fchdir(previous) != 0) std::abort();
    close(previous);
    return 0;
}
