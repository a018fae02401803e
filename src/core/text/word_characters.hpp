#pragma once

namespace pelmor::core {

// A character of "\w" in Unicode mode, and so the side of a "\b" word boundary: Alphabetic, the
// marks Mn, Mc and Me, the decimal digits Nd, the connector punctuation Pc and Join_Control.
// Hand-written matchers that stand for fixed regular expressions use it, so they answer as the
// expressions would in Unicode mode.
bool is_word_character(char32_t c);

// An alphanumeric character: Alphabetic, or a number of the classes Nd, Nl or No ("²", "½").
bool is_alphanumeric_character(char32_t c);

}  // namespace pelmor::core
