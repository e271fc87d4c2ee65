/*
 * Builds the closing part of the help as one string: fixed text around a key list that comes from
 * KeyNames(), so the list follows the key table without an edit here.
 */
#include "host/frostmix/helptext.h"

#include "machine/keys.h"

namespace frost::host {

namespace {

// Words joined with spaces, wrapped before column 80 with an indent.
std::string Wrapped(const std::vector<std::string>& words, const std::string& indent) {
    // Starting with the indent means an empty list still gives one line, the indent alone.
    std::string out = indent;
    size_t column = indent.size();
    for (const std::string& word : words) {
        // Lines end at column 79 at most: at column 70 an 8-letter word still fits (70 + 1 + 8), a
        // 9-letter one wraps. The first test keeps a word too long for any line from leaving an
        // empty line before it.
        if (column > indent.size() && column + 1 + word.size() > 79) {
            out += "\n" + indent;
            column = indent.size();
        } else if (column > indent.size()) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out + "\n";
}

}  // namespace

std::string HelpFooter() {
    std::string text =
        "Exit codes:\n"
        "  0..255  the DOS program's own: 0 for the demo, 1 when it finds no expanded\n"
        "          memory, a run-time error's number (100, 203...), 255 after Ctrl-Break\n"
        "  1       the program cannot run, or an output file cannot be written\n"
        "  2       a bad option, or no display without --headless\n"
        "  3       the program waits for a key and the --keys script has none left\n"
        "  124     --seconds ran out\n"
        "  130     the window was closed\n"
        "  128+N   stopped by signal N (SIGINT, SIGTERM, SIGHUP)\n"
        "\n"
        "Key names for --keys:\n";
    text += Wrapped(KeyNames(), "  ");
    text +=
        "\n"
        "Window keys: Alt+Enter fullscreen, PrintScreen saves frostmix-NNN.png,\n"
        "Ctrl+Pause is Ctrl-Break.\n"
        "After a run, what went wrong goes to standard error, one line each, and a\n"
        "headless run ends with a summary line (-q: errors only).\n"
        "More in the manual page: man frostmix\n";
    return text;
}

}  // namespace frost::host
