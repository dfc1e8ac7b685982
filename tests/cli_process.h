// korrin-cli started as a process of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts korrin-cli with the arguments, its standard output and error going
// to the descriptors given.
pid_t StartCli(const std::vector<std::string>& arguments, int out, int err);
