// Named points in a reading where a test may have the bridge die as a
// kill -9 would end it, to show that no point loses or repeats a pulse.
#pragma once

// Ends the process with SIGKILL when KORRIN_BRIDGE_CRASH_AT names this
// point ("restart.after_stop"), or this point and the time it is passed
// ("reading.after_commit:3"). Does nothing otherwise.
void FaultPoint(const char* name);
