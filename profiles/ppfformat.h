// The text of ppf files and of the default-profile file, apart from any file:
// the store reads and writes through these, and the fuzz targets call them directly.
#pragma once
#include <istream>
#include <string>

#include "profiles/korpasswdinfo.h"

// Reads the value lines into a record the caller has zeroed. False when a line
// of group A is missing or group B holds a line with a wrong label.
bool parseProfile(std::istream& in, KORPASSWDINFO& record);
// The whole file as written: four comment lines, then 51 or 78 lines in all.
std::string formatProfile(const KORPASSWDINFO& record);

// The name line and the length line; the length line decides the name's length.
// False (name untouched) when the length is negative or longer than a name can be.
bool parseDefProfile(std::istream& in, std::string& name);
std::string formatDefProfile(const std::string& name);
