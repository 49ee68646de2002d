// The name part of a message file, made safe for every file system.
#include "split/name_part.h"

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
