// What a running process has used so far, read from /proc.
#pragma once

#include <sys/types.h>

// User and system time, in seconds.
double CpuSecondsOf(pid_t pid);
// Resident memory now (VmRSS) and at its peak (VmHWM), in MiB.
double ResidentMegabytesOf(pid_t pid);
double PeakMegabytesOf(pid_t pid);
