// The roles of the fleet's database as the manual makes them, read from
// docs/bridge.md so that the tests run exactly its statements.
#pragma once

#include <string>
#include <vector>

// Each ```sql block of the manual's "Rights, passwords and TLS", in its
// order: the roles made once a database, a bridge's role ("hall-1"), a
// reader's ("dashboard"), each with the password 'its password'. Throws
// std::runtime_error when the manual has no such part.
std::vector<std::string> ManualsRoleStatements();
// The statements with every "hall-1" or "dashboard" (the role's name in
// them) and 'its password' in place of what is given.
std::string ForRole(std::string statements, const std::string& name, const std::string& password);
