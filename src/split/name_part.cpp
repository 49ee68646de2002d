// The name part of a message file, made safe for every file system and for every Windows
// program.
#include "split/name_part.h"

namespace {

// Whether name begins with the three capitals, each in either letter case.
bool begins_with_letters(const char* name, const char* capitals)
{
    for (int index = 0; index < 3; ++index) {
        char byte = name[index];
        char capital = (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
        if (capital != capitals[index]) {
            return false;
        }
    }
    return true;
}

}  // namespace

void sanitize_name(char* name)
{
    for (char* cursor = name; *cursor != '\0'; ++cursor) {
        char byte = *cursor;
        bool kept = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                    byte == '-';
        if (!kept) {
            *cursor = '_';
        }
    }
}

bool names_a_device(const char* name, int length)
{
    int stem = 0;
    while (stem < length && name[stem] != '.') {
        ++stem;
    }
    while (stem > 0 && name[stem - 1] == ' ') {
        --stem;
    }
    if (stem == 3) {
        return begins_with_letters(name, "CON") || begins_with_letters(name, "PRN") ||
               begins_with_letters(name, "AUX") || begins_with_letters(name, "NUL");
    }
    if (stem == 4 && (begins_with_letters(name, "COM") || begins_with_letters(name, "LPT"))) {
        auto digit = static_cast<unsigned char>(name[3]);
        return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;  // ¹ ² ³
    }
    return false;
}
