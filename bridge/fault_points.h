// Named points in a reading where a test may have the bridge die as a
// kill -9 would end it, to show that no point loses or repeats a pulse, or
// hold still while the test changes the world around it.
#pragma once

// Ends the process with SIGKILL when KORRIN_BRIDGE_CRASH_AT names this
// point ("restart.after_stop"), or this point and the time it is passed
// ("reading.after_commit:3"). Stops it with SIGSTOP, as a debugger holds
// it, when KORRIN_BRIDGE_PAUSE_AT names it so, until it is sent SIGCONT.
// Does nothing otherwise.
void FaultPoint(const char* name);
