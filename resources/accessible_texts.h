// What a screen reader is told of the controls beyond what a label beside
// them says: a name for each control that no text on screen names by itself
// (the lamps, the panels' Auto boxes and interval fields, the count), and a
// description for each button whose text another button repeats, and for
// each unit a synthesiser would spell out.
#pragma once

struct AccessibleText {
    const char* name;        // nullptr: its own text names it
    const char* description; // or nullptr
    // A lamp is an indicator to a reader; a button that switches an output
    // or a mode is a toggle, its state the state of what it switches.
    enum class Kind { Plain, Indicator, Toggle } kind = Kind::Plain;
};

// A control's name is the one the layout gives it, else the text of the
// label that names it on screen.
AccessibleText AccessibleTextOf(int control);
