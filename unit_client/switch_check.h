// The one check that a switch or a write did as asked: a command succeeds
// only when the unit's reply to it reports the state that was asked for.
// And the one check of a status that a tool relies on.
#pragma once

#include "unit_client/unit_client.h"

// Whether the reply to F4 (pulse mode), F7 (the measurement), F6 (the
// setting) or F0 (the outputs) reports what the request asked for.
bool AsAsked(const Bytes& request, const Bytes& reply);

// Fails the command with "after request F4 01 the unit reports pulse off"
// unless the reply reports what was asked; reported is what the unit
// reports in the caller's words, the reply's bytes when it gives none.
void CheckAsAsked(const UnitAddress& unit, const Bytes& request, const Bytes& reply, const std::string& reported = {});

// Whether the reply to the slot's status request (E4, E7) says on: a status
// that is neither on nor off fails as a bad reply, never taken for either.
bool IsOn(const UnitAddress& unit, CommandSlot slot, const Bytes& reply);
