// What a screen reader is told of the controls beyond what a label beside
// them says: a name for each control that no text on screen names by itself
// (the lamps, the panels' Auto boxes and interval fields, the count), and a
// description for each button whose text another button repeats.
#pragma once

struct AccessibleText {
    const char* name;        // nullptr: its own text names it
    const char* description; // or nullptr
};

// A control's name is the one the layout gives it, else the text of the
// label that names it on screen.
AccessibleText AccessibleTextOf(int control);
