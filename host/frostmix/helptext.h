// What frostmix --help says after the options: exit codes, key names and
// where the manual page is.
#pragma once

#include <string>

namespace frost::host {

std::string HelpFooter();

}  // namespace frost::host
