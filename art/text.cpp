/*
 * Turns a table of hand-written pages into one flat string of fixed-width rows, with no separators
 * or line ends between them. makeWriterText walks the table page by page and row by row, has
 * layOut strip the alignment marker and pad the row with spaces, checks the characters and appends
 * the result. Since rows all have the same width, a row is found again by arithmetic alone, which
 * is how the prompts are checked once the text is complete. Any rule that is broken raises
 * std::runtime_error, so a caller gets either the full text or none of it.
 */
#include "art/text.h"

#include <array>
#include <stdexcept>
#include <string_view>

namespace art {

namespace {

// One line of a page: a leading '^' centres it, '>' aligns it right,
// anything else is set flush left.
using Page = std::array<std::string_view, PageLines>;

// Text edits must stay within upper case, digits and the punctuation up to code 92, since
// lower-case letters lie above that and are rejected. Too many rows in a page do not compile, but
// too few do: the missing ones become empty views and come out as blank rows. The prompts on the
// first and last pages are tied to their row positions, so moving them means changing the checks
// in makeWriterText too.
const Page Pages[TextPages] = {{
                                   "^WELCOME TO FROSTMIX",
                                   "",
                                   "A LITTLE INTRO IN THE OLD STYLE:",
                                   "A TITLE PICTURE, THIS WRITER AND",
                                   "AN END PICTURE IN 320X200 WITH",
                                   "256 COLOURS, ALL TIMED BY THE VGA",
                                   "RETRACE, ALL OVER A TRACKER TUNE.",
                                   "",
                                   ">(PRESS SPACE)",
                               },
                               {
                                   "^HOW IT IS PUT TOGETHER",
                                   "",
                                   "FOUR PROGRAMS SHARE ONE DISK. THE",
                                   "MAIN ONE FINDS THE SOUND CARD,",
                                   "LOADS THE MODULE AND PLAYS IT",
                                   "FROM INTERRUPTS, THEN RUNS THE",
                                   "THREE PART PROGRAMS ONE BY ONE",
                                   "THROUGH DOS EXEC. THE MUSIC GOES",
                                   "ON WHILE EACH OF THEM RUNS.",
                               },
                               {
                                   "^TWO SOUND CARDS, ONE PLAYER",
                                   "",
                                   "ON A GRAVIS ULTRASOUND THE CARD'S",
                                   "OWN VOICES PLAY THE SAMPLES FROM",
                                   "ITS MEMORY. ITS TIMER, OR THE PC",
                                   "TIMER SPED UP TO 625 TICKS A",
                                   "SECOND, PACES THE SONG. MOD FILES",
                                   "OF 4 TO 32 CHANNELS AND S3M FILES",
                                   "BOTH LOAD INTO ONE SONG MODEL.",
                               },
                               {
                                   "^AND THE SOUND BLASTER",
                                   "",
                                   "ON A SOUND BLASTER THE PLAYER",
                                   "MIXES EVERY CHANNEL IN SOFTWARE",
                                   "INTO A DMA DOUBLE BUFFER: WHILE",
                                   "ONE HALF PLAYS, THE INTERRUPT",
                                   "MIXES THE OTHER. THE SAMPLES WAIT",
                                   "IN EXPANDED MEMORY, 8 OR 16 BITS",
                                   "OUT, WHATEVER THE CARD CAN TAKE.",
                               },
                               {
                                   "^A PC OF ITS OWN",
                                   "",
                                   "NO REAL PC WAS HARMED: THE INTRO",
                                   "RUNS ON A SMALL STAND-IN PC MADE",
                                   "FOR IT, WITH TIMER, INTERRUPTS,",
                                   "VGA, KEYBOARD, DOS AND BOTH SOUND",
                                   "CARDS, ALL IN VIRTUAL TIME. IT",
                                   "CAN RUN IN A WINDOW, OR HEADLESS",
                                   "AND FAR FASTER THAN REAL TIME.",
                               },
                               {
                                   "^PIXELS AND PALETTE",
                                   "",
                                   "THE PICTURES, THE PALETTE, THIS",
                                   "FONT AND THIS TEXT ARE ALL MADE",
                                   "BY SMALL GENERATOR PROGRAMS EACH",
                                   "TIME THE DEMO IS BUILT. ONE TABLE",
                                   "OF COLOUR RAMPS SERVES ALL THREE",
                                   "PICTURES: NIGHT, ICE, AURORA,",
                                   "VIOLET, GOLD AND SNOW.",
                               },
                               {
                                   "^THANKS",
                                   "",
                                   "TO EVERYONE WHO KEEPS TRACKER",
                                   "MUSIC ALIVE: THE MUSICIANS WHO",
                                   "STILL WRITE MODULES, THE KEEPERS",
                                   "OF THE ARCHIVES, THE AUTHORS OF",
                                   "TRACKERS AND PLAYERS, AND ALL WHO",
                                   "SHARE THEIR SONGS FOR FREE. YOUR",
                                   "PATTERNS KEEP THE SCENE WARM.",
                               },
                               {
                                   "^THAT IS ALL FOR NOW",
                                   "",
                                   "THANK YOU FOR READING THIS FAR.",
                                   "STAY WARM, KEEP THE VOLUME UP AND",
                                   "THE FLOPPIES DRY. ONE MORE",
                                   "PICTURE IS WAITING FOR YOU.",
                                   "",
                                   "^(PRESS ESC FOR THE NEXT PART)",
                                   "AND NOW THE TEXT STARTS AGAIN...",
                               }};

// Returns the row at exactly LineChars characters. The zero-based page and row serve only the
// error message, which counts from 1.
std::string layOut(std::string_view line, int page, int row) {
    char align = 'l';
    // The empty test must come first, because front() on an empty view is undefined; a blank line
    // falls through and becomes 33 spaces. Only one marker is removed, so a second '^' stays in
    // the text and fails the later character check (its code is 94).
    if (!line.empty() && (line.front() == '^' || line.front() == '>')) {
        align = line.front();
        line.remove_prefix(1);
    }
    // Measured after the marker is gone, so a marked source line may be 34 characters long. This
    // also keeps spare from going negative, which the cast to size_t below relies on.
    if (static_cast<int>(line.size()) > LineChars) {
        throw std::runtime_error("writer text page " + std::to_string(page + 1) + " line " +
                                 std::to_string(row + 1) + " is " + std::to_string(line.size()) +
                                 " characters long: \"" + std::string(line) + "\"");
    }
    const int spare = LineChars - static_cast<int>(line.size());
    int left = 0;
    // An odd remainder puts the extra space on the right: "THANKS" has 6 characters, so spare is
    // 27, with 13 spaces before it and 14 after.
    if (align == '^') left = spare / 2;
    if (align == '>') left = spare;
    std::string out(static_cast<size_t>(left), ' ');
    out += line;
    // Only ever pads, since left plus the line length cannot exceed LineChars here.
    out.resize(LineChars, ' ');
    return out;
}

}  // namespace

std::string makeWriterText() {
    std::string text;
    for (int page = 0; page < TextPages; ++page) {
        for (int row = 0; row < PageLines; ++row) {
            std::string line = layOut(Pages[page][row], page, row);
            for (char c : line) {
                // Runs on the laid-out row, so a leading '^' has already been removed and does not
                // trip it. Bytes above 127 fail whether char is signed or not: they are either
                // negative or greater than 92.
                if (c < 32 || c > 92) {
                    throw std::runtime_error("writer text page " + std::to_string(page + 1) + " line " +
                                             std::to_string(row + 1) + " has a character outside 32..92");
                }
            }
            text += line;
        }
    }
    // The two prompts the writer's layout promises.
    auto line = [&](int page, int row) {
        // Page and row count from zero, so line(7, 7) starts at (7 * 9 + 7) * 33 = 2310. The
        // result is a view into text and holds only while text is left unchanged.
        return std::string_view(text).substr(static_cast<size_t>((page * PageLines + row) * LineChars),
                                             LineChars);
    };
    // Needs the prompt set flush right: its 13 characters then fill columns 20 to 32. Centred or
    // flush left, the padding spaces after it would make ends_with fail.
    if (!line(0, 8).ends_with("(PRESS SPACE)"))
        throw std::runtime_error("page 1 must end with the space prompt");
    // A search rather than an end test, because this prompt is centred and has spaces on both
    // sides: 29 characters leave 4 spare, 2 each side.
    if (line(7, 7).find("(PRESS ESC") == std::string_view::npos) {
        throw std::runtime_error("page 8 line 8 must carry the ESC prompt");
    }
    // Guards the total that row arithmetic depends on: 8 pages of 9 rows at 33 characters make
    // 2376.
    if (text.size() != static_cast<size_t>(TextBytes))
        throw std::runtime_error("writer text has the wrong size");
    return text;
}

}  // namespace art
