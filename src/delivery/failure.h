// A failure of the delivery as a value: its result code and the lines that tell it, formed
// once where it happens and told where its lines belong (after the lines of the messages
// before it, in the order of the batch's files). Every failure of a file operation tells the
// same way: the system's text of the error, the program's line, the path, each indented; a
// few begin with the line that names the file concerned.
#pragma once

#include "core/names.h"
#include "core/result_code.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"

struct [[nodiscard]] Failure {
    ResultCode code = ResultCode::Ok;
    const char* leadText = nullptr;  // a line before the others: a catalogue text and leadPath
    Indent leadIndent = Indent::Indented;
    ShownPath leadPath;
    bool hasError = false;       // the system's text of error comes first
    SysError error;
    const char* line = nullptr;  // the program's line
    ShownPath path;              // the path concerned, when there is one
    SysError closeError;         // a close that failed after the failure: its text and the close's line

    bool failed() const { return code != ResultCode::Ok; }
};

inline constexpr Failure kNoFailure{};

// A failure of code told by the error's text, the catalogue line and the path (a line of -1
// and a path of length 0 are left out).
inline Failure failure_of(ResultCode code, SysError error, int line, const ShownPath& path)
{
    Failure failure;
    failure.code = code;
    failure.hasError = true;
    failure.error = error;
    failure.line = (line >= 0) ? messageText[static_cast<std::size_t>(line)] : nullptr;
    failure.path = path;
    return failure;
}

inline Failure failure_of(ResultCode code, SysError error, int line)
{
    return failure_of(code, error, line, ShownPath{});
}

// A failure told without a system's text: the catalogue line and the path, when there are.
inline Failure failure_line(ResultCode code, int line, const ShownPath& path = ShownPath{})
{
    Failure failure = failure_of(code, kNoError, line, path);
    failure.hasError = false;
    return failure;
}

// The system's text only where there is an error to tell.
inline Failure failure_if(ResultCode code, SysError error, int line, const ShownPath& path)
{
    return error.failed() ? failure_of(code, error, line, path) : failure_line(code, line, path);
}

// The same failure after a line that names the file concerned: a catalogue text and a path.
inline Failure led_by(Failure failure, int text, const ShownPath& path, Indent indent = Indent::Indented)
{
    failure.leadText = messageText[static_cast<std::size_t>(text)];
    failure.leadPath = path;
    failure.leadIndent = indent;
    return failure;
}
