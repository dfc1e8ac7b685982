// The texts of the console's set-up lists, from its string table.
#pragma once

#include <string>

// The text of entry index of the list whose texts start at firstText, without
// the blanks that align it in the list.
std::string ListText(unsigned firstText, int index);
