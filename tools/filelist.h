// Lists of file names for the tools' --files-from: one name a line, from a
// file or from standard input, for lists longer than a command line takes.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace frosttools {

// The names in `in`, one a line, in order. A line is taken as it stands
// (spaces and all) but for its line end ("\n", or "\r\n" from a list
// written on DOS or Windows); empty lines are skipped.
std::vector<std::string> ReadNameList(std::istream& in);

// The names listed in `source` ("-" for standard input); an error line
// ("cannot read LIST: why") when the list cannot be read.
struct NameList {
    std::vector<std::string> names;
    std::string error;
};
NameList ReadNameListFrom(const std::string& source);

}  // namespace frosttools
