// A CSV line's fields, for the tests of what the report prints: its fields
// are never quoted, so a comma always ends one.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// Every field, the empty last one too.
inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream cells(line + ",");
    for (std::string cell; std::getline(cells, cell, ',');)
        fields.push_back(cell);
    return fields;
}
