// Text comparison without regard to letter case, by Unicode simple case folding: the rule for
// matching JSON keys to fields and for comparing the API's status words.
#pragma once

#include <string>
#include <string_view>

namespace vantro {

// True when a and b hold the same code points once each is folded to the smallest member of
// its simple case folding orbit ("K", "k" and the Kelvin sign are equal). Bytes that are not
// valid UTF-8 are compared as they are.
bool equalFold(std::string_view a, std::string_view b);

// The folded form that equalFold compares: equalFold(a, b) == (foldKey(a) == foldKey(b)).
std::string foldKey(std::string_view s);

}  // namespace vantro
