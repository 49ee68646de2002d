// The result of every operation that can fail, and the run code that becomes the
// process exit status. There is deliberately no code 2.
#pragma once

enum class [[nodiscard]] ResultCode : int {
    Ok = 0,
    CommandLineError = 1,  // the parameter file name is too long
    ParameterError = 3,    // a setting is wrong, missing, repeated or too long
    FolderError = 4,       // a folder cannot be created or its name is taken by a file
    ProbeError = 5,        // no file can be created in a folder
    OpenError = 6,         // a file cannot be opened
    IoError = 7,           // a seek, read, write, close or delete failed, or a source changed while it was processed
    SourceError = 8,       // a NUL byte in a source file
    NameError = 9,         // no free numbered name up to 999999
};
