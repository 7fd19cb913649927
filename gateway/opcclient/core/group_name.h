// Group names within one server connection: the server refuses a duplicate name, so a pasted or
// copied group is renamed first ("Tank" -> "Tank1", "Group0" -> "Group1").
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace opcclient::core {

// Whether `name` is among `existing`, compared without regard to ASCII case as the server does.
bool ContainsGroupName(std::span<const std::string> existing, std::string_view name);

// `name` when it is not among `existing`. Otherwise the name with a number at its end: trailing
// digits count up from their value plus 1, else the numbers start at 1, and the result keeps to 32
// bytes (the base is cut, never inside a UTF-8 character). When the number alone would leave no
// byte for the base, the name is given back unchanged.
std::string MakeUniqueGroupName(std::string_view name, std::span<const std::string> existing);

}  // namespace opcclient::core
