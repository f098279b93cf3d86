// libmex.dll of our Windows test host: the console and the error calls, which
// hand their text to libmx.dll. An error ends the call there with longjmp; no
// object with a destructor is alive in these frames when it does.
#include <cstdarg>
#include <cstdio>

#include "windows_host.h"

namespace {

// Long enough for every message and console line of the modules; longer texts are cut.
constexpr int TEXT_BYTES = 4096;

}  // namespace

void mexErrMsgTxt(const char* message) { ivc_host_raise("", message); }

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...)
{
    char message[TEXT_BYTES];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    ivc_host_raise(identifier, message);
}

int mexPrintf(const char* format, ...)
{
    char text[TEXT_BYTES];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    ivc_host_print(text);
    return length;
}
