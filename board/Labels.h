// The French labels of the board's channels and the board's identification texts.
// Texts are Windows-1252 ("\xE9" for the e acute, "\xFB" for the u circumflex), end with a NUL
// and contain no line end. None of these operations touches the board or fails: an index an
// operation does not serve gives the empty text.
#pragma once

#include <cstdint>
#include <string>

// A NUL-terminated Windows-1252 text, never a null pointer; the empty text is one NUL byte.
// It stays valid and unchanged at least until the same operation is called again.
using LabelText = const char*;

// Inserted after the board name in both identification texts; empty for the whole run.
extern std::string TitleSuffix;

// 0: "EA 1 (0..255)", 1: "EA 2 (0..255)", 2: "compteur EB1", 3: "compteur EB2".
LabelText nea(std::int32_t channel);
// 0: "voie 1 (0..255)", 1: "voie 2 (0..255)", 2: "compteur EB1", 3: "compteur EB2".
LabelText nead(std::int32_t channel);
// 0: "SA 1 (0..255)", 1: "SA 2 (0.255)" (one dot: the board's own text). Takes 16 bits, so
// the driver's index 65536 names output 1.
LabelText nsa(std::int16_t channel);
// 0: "SA 1 (0..5 V)", 1: "SA 2 (0..5 V)".
LabelText nsad(std::int32_t channel);
// 0-4 (as unsigned): "Entr\xE9" "e binaire 1" to "... 5".
LabelText neb(std::int32_t channel);
// 0-7 (as unsigned): "sortie binaire 1" to "... 8"; 8: "RAZ compteur 1"; 9: "RAZ compteur 2".
LabelText nsb(std::int32_t channel);
// "Davoveve Z8055 " + TitleSuffix (15 bytes, the last a blank).
LabelText titre();
// "Davoveve Z8055 (USB)" + TitleSuffix + " par Varnelle, le 30 ao\xFB" "t 2008" (50 bytes).
LabelText detail();
