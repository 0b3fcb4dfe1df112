#pragma once
// Errors that script objects raise; a script sees each as an error carrying what().
#include <stdexcept>
#include <string>

namespace zelscripting {

class ScriptException : public std::runtime_error {
public:
    // type: the kind of failure (16: a file could not be opened).
    explicit ScriptException(int type, const std::string& message = {})
        : std::runtime_error(message.empty() ? "script error " + std::to_string(type) : message), type_(type)
    {
    }
    int GetType() const { return type_; }

private:
    int type_;
};

// A script passed an argument of the wrong kind.
class IllegalParameterTypeException : public ScriptException {
public:
    explicit IllegalParameterTypeException(const std::string& message) : ScriptException(2, message) {}
};

// A script passed arguments that the operation refuses.
class ParameterErrorException : public ScriptException {
public:
    explicit ParameterErrorException(const std::string& message = "parameter error")
        : ScriptException(3, message.empty() ? "parameter error" : message)
    {
    }
};

// Something that should not happen inside a script object.
class InternalErrorException : public ScriptException {
public:
    explicit InternalErrorException(const std::string& message) : ScriptException(4, message) {}
};

}  // namespace zelscripting
