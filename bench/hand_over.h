// The cost of one window operation made from another thread.
#pragma once

// Prints one line: wall time and CPU time per operation.
void ReportHandOver();
