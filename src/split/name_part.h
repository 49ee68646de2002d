// The name part of a message file: the values of the name template joined, every byte a file
// name could not hold safely replaced, and the names of Windows devices kept off.
#pragma once

// Every byte but 0-9, A-Z, a-z and "-" becomes "_", up to the NUL.
void sanitize_name(char* name);

// Whether name[0..length) names a device of Windows to every program but one that names files
// as the tool does: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9 (the number also as the
// superscript 1, 2 or 3 of ISO-8859-1) in any letter case, alone or before a dot, blanks before
// the dot not counted ("NUL.xml", "com1.tar.gz", "Aux .txt"). A message file of such a name
// gets "_" after its name part (NUL_.xml), on every system, so that the accounting program that
// imports it opens the file and not the device.
bool names_a_device(const char* name, int length);
