/*
 * Reads lists of names from standard input or a file and turns failures into an error text. Both
 * sources go through the same line reader, so they trim and skip alike.
 */
#include "tools/filelist.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace frosttools {

std::vector<std::string> ReadNameList(std::istream& in) {
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

NameList ReadNameListFrom(const std::string& source) {
    NameList list;
    if (source == "-") {
        list.names = ReadNameList(std::cin);
        if (std::cin.bad()) list.error = "cannot read the list from standard input";
        return list;
    }
    std::error_code ec;
    // On Linux a folder can be opened as a stream and fails only when read, so it is refused
    // first.
    if (std::filesystem::is_directory(source, ec)) {
        list.error = "cannot read " + source + ": it is a folder";
        return list;
    }
    std::ifstream in(source);
    if (!in) {
        list.error = "cannot read " + source + ": " + std::strerror(errno);
        return list;
    }
    list.names = ReadNameList(in);
    // Only bad() means a read error; getline also sets failbit at the ordinary end of a list.
    if (in.bad()) list.error = "cannot read " + source + ": " + std::strerror(errno);
    return list;
}

}  // namespace frosttools
