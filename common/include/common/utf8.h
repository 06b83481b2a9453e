// UTF-8 read with the Unicode Standard's strict rules (chapter 3, "UTF-8"):
// no overlong forms, no surrogates, nothing above U+10FFFF. Every reader of
// UTF-8 in the programs (address checks, lossy text, speech, white space)
// decides what is valid here, so none of them lets through what another
// refuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// One character read from the start of a text.
struct Utf8Char {
    enum class Kind {
        Valid,   // a whole, well-formed sequence
        CutOff,  // a valid start of a sequence that the text ends before completing
        Invalid  // a maximal subpart of an ill-formed sequence, or a byte that never starts one
    };
    Kind kind;
    // The scalar value; U+FFFD unless the character is valid.
    char32_t value;
    // The bytes it takes: the whole sequence, what the text holds of a
    // cut-off one, or the maximal invalid subpart (always at least 1).
    std::size_t length;
};

// Reads the character that starts `bytes`, which must not be empty.
Utf8Char read_utf8_char(std::string_view bytes);

// Whether all of `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Lossy UTF-8: turns arbitrary bytes into valid UTF-8, replacing each maximal
// invalid subpart (and a cut-off sequence at the end) with one U+FFFD, as the
// Unicode Standard recommends ("U+FFFD Substitution of Maximal Subparts").
std::string utf8_lossy(std::string_view bytes);

// The length of `bytes` without a character cut off at its end. For output
// read in chunks, where the rest of the character comes with the next chunk.
std::size_t utf8_complete_prefix(std::string_view bytes);

}  // namespace common
