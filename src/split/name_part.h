// The name part of a message file: the values of the name template joined, and every byte a
// file name could not hold safely replaced.
#pragma once

// Every byte but 0-9, A-Z, a-z and "-" becomes "_", up to the NUL.
void sanitize_name(char* name);
