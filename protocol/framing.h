// How requests and replies are framed on the wire: the bytes of each
// request, how long a request and a reply are, and frames written out in hex.
#pragma once

#include "protocol/command_table.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The setting write carries the setting byte and the chattering code, the
// output write the output byte, where other requests carry a sub-code.
constexpr int kSettingRequestLength = 3;
constexpr int kOutputWriteLength = 2;

// A slot's request: its code, then its sub-code unless that is NoSubCode.
Bytes RequestBytes(CommandSlot slot);
Bytes SettingWriteRequest(std::uint8_t settingByte, std::uint8_t chatteringCode);
Bytes OutputWriteRequest(std::uint8_t outputs);

// How many bytes a request that begins with this code has; 0 for a code
// that begins no request.
int RequestLength(std::uint8_t code);

// Payload bytes after a reply's first byte, which alone decides them. Every
// first byte that is no reply code begins an identification reply.
constexpr int ReplyPayloadLength(std::uint8_t firstByte) {
    if (firstByte == CodeOf(CommandSlot::InquireCount))
        return 4;
    if (firstByte == CodeOf(CommandSlot::CheckSetting) || firstByte == CodeOf(CommandSlot::WriteSetting))
        return 2;
    return 1;
}

// The whole reply to a request that begins with this code: the
// identification reply is two data bytes, every other reply its code and the
// payload that code has.
constexpr std::size_t ReplyLength(std::uint8_t requestCode) {
    return requestCode == CodeOf(CommandSlot::CheckIdentification)
               ? 2
               : 1 + static_cast<std::size_t>(ReplyPayloadLength(requestCode));
}

// "F5 04": every byte in two upper-case hex digits, one blank between.
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);
inline std::string HexBytes(const Bytes& bytes) { return HexBytes(bytes.data(), bytes.size()); }
