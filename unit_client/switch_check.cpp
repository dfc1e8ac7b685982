// Whether the unit did as a switch or a write asked.
#include "unit_client/switch_check.h"

#include "protocol/replies.h"

bool AsAsked(const Bytes& request, const Bytes& reply) {
    const std::uint8_t code = request[0];
    if (code == CodeOf(CommandSlot::WriteSetting)) {
        const Setting written = ReadSetting(reply), asked = ReadSetting(request);
        return written.byte == asked.byte && written.chatteringCode == asked.chatteringCode;
    }
    if (code == CodeOf(CommandSlot::WriteOutputState))
        return ReadOutputs(reply) == request[1];
    // F4 01 and F7 01 switch on, F4 02 and F7 02 off.
    return ReadStatus(reply) == (request[1] == EntryOf(CommandSlot::PulseModeOn).subCode ? Outcome::On : Outcome::Off);
}

void CheckAsAsked(const UnitAddress& unit, const Bytes& request, const Bytes& reply, const std::string& reported) {
    if (!AsAsked(request, reply))
        throw UnitFailure(UnitFailure::Reply, unit,
                          "after request " + HexBytes(request) + " the unit reports " +
                              (reported.empty() ? HexBytes(reply) : reported));
}

bool IsOn(const UnitAddress& unit, CommandSlot slot, const Bytes& reply) {
    const Outcome outcome = ReadStatus(reply);
    if (outcome == Outcome::Unknown)
        throw UnitFailure::BadReply(unit, RequestBytes(slot), reply, "neither on nor off");
    return outcome == Outcome::On;
}
