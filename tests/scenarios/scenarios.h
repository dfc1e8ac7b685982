// Scenarios an operator goes through with a scripted unit, as data: the same
// table runs against our Qt platform layer on Linux and against Windows
// itself, so that any difference between the two shows as a failure.
#pragma once

#include <span>

enum class Act {
    Connect,        // types 127.0.0.1 and the unit's port, presses Connect
    Type,           // text into the control
    Press,          // a button or check box
    UnitSends,      // hex bytes from the unit
    ExpectSent,     // the next bytes the console sends, exactly
    DropRepeats,    // whatever the console has sent since must be repeats of these bytes
    ExpectClosed,   // the console closes the connection, having sent nothing more
    ExpectText,
    ExpectEnabled,
    ExpectDisabled,
    ExpectChecked,
    ExpectUnchecked,
    ExpectLit,      // a lamp shows the lit colour
    ExpectDark,
    ExpectPanel,    // the unit panel is shown
    ExpectNoPanel,
    ExpectMessage,  // a message box with this text, which is answered
};

enum class In { Main, Panel };

struct Step {
    Act act;
    In window = In::Main;
    int id = 0;
    const char* text = "";
};

struct Scenario {
    const char* name;
    std::span<const Step> steps;
};

std::span<const Scenario> Scenarios();
const char* NameOf(Act act);
