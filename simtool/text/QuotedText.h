// A piece of an untrusted file, shown in an error message as one readable line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most characters of a file's bytes an error quotes: a damaged file of a megabyte still
// gets a message of one readable line.
inline constexpr std::size_t kMostQuoted = 40;

// `text` between single quotes, as a terminal shows it whole: bytes outside printable ASCII
// (a NUL, a Windows-1252 letter, a line end) as \xHH, a backslash doubled, and "..." after
// the first kMostQuoted characters when there is more.
std::string QuotedText(std::string_view text);
