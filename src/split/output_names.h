// The names of the files the run creates: message files named from element values, and
// archive copies named as their material file. Both take the first free name: the plain
// one, else "_" and the first free number up to 999999.
#pragma once

#include "core/result_code.h"

// Every byte but 0-9, A-Z, a-z and "-" becomes "_", up to the NUL.
void sanitize_name(char* name);

// Appends to path, in place, the first suffix (".xml", "_N.xml" or "N.xml") under which no
// entry exists. NameError when all numbers up to 999999 are taken.
ResultCode make_unique_xml_name(char* path);

// The first free message file name for the first length characters of path (folder text
// and name part), from the number after the highest this run planned under that name on.
// The suffix is written after those characters. Returns the number taken (0 for the plain
// ".xml"), or -1 when all are taken.
long find_first_free_xml_name(char* path, int length);

// As find_first_free_xml_name, from number first on: the next try after a name that was
// taken between the query and the creation.
long find_free_xml_name(char* path, int length, long first);

// Notes that this run planned the message file numbered number (0: the plain name) under
// the name: from now on it counts as taken, whether or not the file has that name yet.
void remember_planned_name(const char* path, int length, long number);

// Forgets what the run noted: at its start, and whenever it deletes a file from a folder it
// names files into, since the freed name is then the first free one again.
void forget_taken_names();

// Makes archivePath name no existing entry: the plain name, or "_N" inserted before the
// last "." of the file name. NameError (path unchanged) when all numbers up to 999999 are taken.
ResultCode make_unique_archive_name(char* archivePath);

// The first free archive name for original from number first on (0 is the plain name),
// written into path. Returns the number taken, or -1 when none is free.
long find_free_archive_name(char* path, const char* original, long first);
