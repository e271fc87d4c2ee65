// The writer's text: 8 pages of 9 lines of exactly 33 characters.
#pragma once

#include <string>

namespace art {

constexpr int TextPages = 8;
constexpr int PageLines = 9;
constexpr int LineChars = 33;
constexpr int TextBytes = TextPages * PageLines * LineChars;  // 2376

// The whole text, laid out and checked: every line exactly 33 characters,
// codes 32..92 only, the prompts where the writer expects them. Throws with
// the offending line when a line does not fit.
std::string makeWriterText();

}  // namespace art
