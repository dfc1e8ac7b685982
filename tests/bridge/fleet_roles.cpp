// The manual's role statements, read from its "Rights, passwords and TLS".
#include "tests/bridge/fleet_roles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Turns the SQL printed in the manual into statements a test can run for a role of its own.
// ManualsRoleStatements cuts the section's sql fences out of the file word for word, and ForRole
// takes such text and puts a quoted name and password where the manual has its examples.
constexpr const char* kHeading = "### Rights, passwords and TLS";
constexpr const char* kPassword = "'its password'";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text: "dashboard" in quotes contains dashboard, and
    // would otherwise be found again without end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::vector<std::string> ManualsRoleStatements() {
    std::ifstream manual(KORRIN_BRIDGE_MANUAL_PATH);
    std::string line;
    // With no file or no such heading this runs the stream out, the next loop reads nothing, and
    // the empty result throws below.
    while (std::getline(manual, line) && line != kHeading) {
    }
    std::vector<std::string> blocks;
    bool inBlock = false;
    while (std::getline(manual, line) && !line.starts_with("## ") && !line.starts_with("### ")) {
        if (line == "```sql") {
            inBlock = true;
            blocks.emplace_back();
        } else if (line == "```") {
            inBlock = false;
        } else if (inBlock) {
            blocks.back() += line + "\n";
        }
    }
    if (blocks.empty())
        throw std::runtime_error(std::string("the manual has no statements under ") + kHeading);
    return blocks;
}

std::string ForRole(std::string statements, const std::string& name, const std::string& password) {
    for (const char* placeholder : {"\"hall-1\"", "dashboard"})
        ReplaceAll(statements, placeholder, "\"" + name + "\"");
    std::string quoted = "'";
    // A quote inside an SQL literal is doubled: o'k becomes 'o''k'.
    for (char c : password)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    ReplaceAll(statements, kPassword, quoted + "'");
    return statements;
}
