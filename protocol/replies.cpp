// Each reply's bytes, read by name.
#include "protocol/replies.h"

Identification ReadIdentification(const Bytes& reply) {
    Identification identification{ModelOf(reply[0]), UnitIdOf(reply[0]), 0};
    for (int input = 0; input < kInputCount; ++input)
        identification.inputs |= static_cast<std::uint8_t>(InputLit(reply[0], reply[1], input) << input);
    return identification;
}

Outcome ReadStatus(const Bytes& reply) { return OutcomeOf(reply[0], reply[1]); }

Setting ReadSetting(const Bytes& reply) { return {reply[1], reply[2]}; }

CountReading ReadCount(const Bytes& reply) { return DecodeCount({reply[1], reply[2], reply[3], reply[4]}); }

std::uint8_t ReadOutputs(const Bytes& reply) { return reply[1]; }
