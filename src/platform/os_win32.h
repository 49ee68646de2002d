// What the Windows test programs may ask of os_win32.cpp beyond os.h: the form in which a path
// of the program reaches the system.
#pragma once

#include <cstddef>
#include <cstdint>

// The \\?\ form that every call of the layer hands the system for the program's path (its
// bytes, "/" or "\" between levels, relative to the working folder unless absolute), in out
// with a NUL after length units; false with error set when it has none or it does not fit.
bool os_win32_system_path(const char* path, std::uint16_t* out, std::size_t room, std::size_t& length, int& error);
