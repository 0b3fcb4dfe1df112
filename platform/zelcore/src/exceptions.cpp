/*
 * Translates between exceptions and numeric result codes: a code becomes an exception with a
 * readable text, and a captured exception is rethrown to find the code that fits its type.
 */
#include "zelcore/exceptions.h"

#include <cstdio>
#include <new>

#include "zelcore/filesupport.h"

namespace zel {
namespace {
std::string CodeText(ResultCode code)
{
    // Code 10 gives "result 0x0000000A", 17 characters plus the terminator, well inside the
    // buffer.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "result 0x%08X", code);
    return buffer;
}
}  // namespace

zel_exception::zel_exception(ResultCode code) : std::runtime_error(CodeText(code)), code_(code) {}

namespace config {
ResultCode ExtractResultFromException(const std::exception_ptr& exception)
{
    // Rethrowing a null exception_ptr is undefined, so "no exception" is answered first, as
    // success.
    if (!exception) return result::kSuccess;
    try {
        std::rethrow_exception(exception);
    } catch (const zel_exception& e) {
        return e.GetResult();
    } catch (const std::bad_alloc&) {
        return result::kOutOfMemory;
    } catch (const filesupport::file_exception&) {
        return result::kFileError;
    } catch (int code) {
        return static_cast<ResultCode>(code);
    } catch (unsigned code) {
        return static_cast<ResultCode>(code);
    } catch (...) {
        return result::kUnknownError;
    }
}

void DoThrowNullPtrException(const char* typeName)
{
    throw zel_exception(std::string("null pointer of type ") + (typeName ? typeName : "?"), result::kNullPointer);
}
}  // namespace config

}  // namespace zel
