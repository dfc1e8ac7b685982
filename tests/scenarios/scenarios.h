// Scenarios an operator goes through with a scripted unit, as data: the same
// table runs against our Qt platform layer on Linux and against Windows
// itself, so that any difference between the two shows as a failure.
#pragma once

#include <span>

enum class Act {
    Connect,        // types 127.0.0.1 and the unit's port, presses Connect
    Type,           // text into the control; "{port}" stands for the unit's port
    Press,          // a button or check box
    UnitSends,      // hex bytes from the unit
    UnitFloods,     // the reply in hex, id times over, as fast as the unit can send
    UnitCloses,     // the unit closes its connection
    // The unit sends the hex bytes and closes its connection. The console
    // says "Connection lost." with the unit's address and port and is back in
    // its disconnected state.
    UnitClosesAfter,
    // Waits, without letting the user interface handle anything, until the
    // receiver waits for it to carry out a window operation.
    HoldReceiver,
    Focus,          // puts the keyboard focus on the control
    Key,            // the operator presses "Tab", "Return" or "Escape"
    TabTo,          // the operator presses Tab; the focus moves to the control
    ExpectSent,     // the next bytes the console sends, exactly
    DropRepeats,    // whatever the console has sent since must be repeats of these bytes
    ExpectClosed,   // the console closes the connection, having sent nothing more
    ExpectQuiet,    // the user interface catches up and the console sends nothing
    ExpectNoConnection, // no connection reached the unit
    ExpectText,
    ExpectEnabled,
    ExpectDisabled,
    ExpectChecked,
    ExpectUnchecked,
    ExpectLit,      // a lamp shows the lit colour
    ExpectDark,
    ExpectPanel,    // the unit panel is shown
    ExpectNoPanel,
    ExpectMessage,  // a message box with this caption and text, which is answered
    ExpectNoMessage,
    ExpectFocus,
    ExpectReaderName,        // what a screen reader is told the control is called
    ExpectReaderDescription, // and what it is told beside that
    // The unit stops reading while it stays connected: the console's socket
    // is given a small send buffer and filled, as requests to such a unit
    // would fill it over time.
    UnitStopsReading,
    // Connect as the operator does it from the keyboard: types 127.0.0.1 and
    // the unit's port, puts the focus on Connect and presses Return.
    ConnectByKeyboard,
    ExpectReaderOn,  // the indicator is on, the toggle's output or mode on
    ExpectReaderOff,
};

enum class In { Main, Panel };

struct Step {
    Act act;
    In window = In::Main;
    int id = 0;
    const char* text = "";
    const char* caption = "Error"; // of a message box
};

struct Scenario {
    const char* name;
    std::span<const Step> steps;
};

std::span<const Scenario> Scenarios();
const char* NameOf(Act act);
