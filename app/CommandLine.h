// Cutting a one-text command line into arguments, and the command word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest argument: collection stops after this many bytes and the next argument begins
// with the byte that follows, inside a quoted stretch too.
inline constexpr std::size_t kMaxArgumentBytes = 4096;

// Cuts the next argument from `text` starting at `position` and moves `position` past it.
// Blanks and control bytes 0x01-0x20 and pairs of double quotes before the argument are
// skipped; the argument ends at a byte 0x00-0x20 or the end of the text. A double quote opens
// a stretch collected as it stands, blanks included, up to the next double quote; the quotes
// themselves are not collected. A backslash is an ordinary byte. An empty answer means the
// text is used up.
//   `e"a" 0` gives "ea", then "0", then "".
std::string NextArgument(std::string_view text, std::size_t& position);

// The command word: the argument with ASCII capitals A-Z lowered; every other byte, those
// above 0x7F included, unchanged. "EA" gives "ea"; "\xC9A" gives "\xC9a".
std::string CommandWord(std::string_view argument);

// The command's arguments, program name excluded: cut from `commandLine` where the system
// gives one text, else the elements of argv after the program's name, an empty element
// skipped as a pair of double quotes would be.
std::vector<std::string> CommandArguments(std::optional<std::string_view> commandLine, int argc,
                                          char** argv);
