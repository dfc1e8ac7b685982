// The unit models that the identification reply names by a code of 0 to 7.
#pragma once

#include "protocol/reply_decoding.h"

#include <string>

enum class UnitPanel { None, Io, Input };

struct UnitModel {
    const char* name;
    int diCount;      // DI lamps in use; models without a panel leave the counts alone
    int doCount;      // DO lamps in use
    UnitPanel panel;  // None: the model has no pulse mode and is refused
};

// Model code 7 has no entry: its connection is closed without a word.
constexpr int kSilentlyRefusedModel = 7;

constexpr UnitModel UnitModelTable[kSilentlyRefusedModel] = {
    {"KV-10", 3, 3, UnitPanel::Io},
    {"KV-11", 0, 0, UnitPanel::None},
    {"KV-12", 0, 0, UnitPanel::None},
    {"KV-13", 0, 0, UnitPanel::None},
    {"KV-14", 0, 0, UnitPanel::None},
    {"KV-15", 5, 0, UnitPanel::Input},
    {"KV-16", 3, 3, UnitPanel::Io},
};

// Whether the table names the model: neither code 7 nor -1, a model not
// read yet.
constexpr bool KnownModel(int modelCode) { return modelCode >= 0 && modelCode < kSilentlyRefusedModel; }

// Inputs a tool reports for a model: its own DI lamps, or all five inputs
// where the model has none of its own or is not known (the identification
// reply carries five).
constexpr int InputsReported(int modelCode) {
    return KnownModel(modelCode) && UnitModelTable[modelCode].diCount > 0 ? UnitModelTable[modelCode].diCount
                                                                          : kInputCount;
}
// Outputs a model has; every output there is while the model is not known.
constexpr int OutputsOf(int modelCode) {
    return KnownModel(modelCode) ? UnitModelTable[modelCode].doCount : kOutputCount;
}

// Why pulses cannot be counted with the model, in the words every tool
// refuses it with; empty when they can.
inline std::string WhyNoPulseMode(int modelCode) {
    if (!KnownModel(modelCode))
        return "model code " + std::to_string(modelCode) + " is refused";
    if (UnitModelTable[modelCode].panel == UnitPanel::None)
        return std::string(UnitModelTable[modelCode].name) + " has no pulse mode";
    return {};
}
