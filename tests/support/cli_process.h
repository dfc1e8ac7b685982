// korrin-cli started as a process of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts korrin-cli with the arguments, its standard output and error going
// to the descriptors given; the words before, when given, start it (such as
// prlimit and its options). With KORRIN_CLI_EXE set in the environment, that
// Windows build of it runs instead, under Wine.
pid_t StartCli(const std::vector<std::string>& arguments, int out, int err,
               const std::vector<std::string>& before = {});
bool CliUnderWine();
