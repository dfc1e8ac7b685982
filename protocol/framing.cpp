#include "protocol/framing.h"

#include <cstdio>

Bytes RequestBytes(CommandSlot slot) {
    const CommandEntry& entry = EntryOf(slot);
    return entry.subCode == NoSubCode ? Bytes{entry.code} : Bytes{entry.code, entry.subCode};
}

Bytes SettingWriteRequest(std::uint8_t settingByte, std::uint8_t chatteringCode) {
    return {CodeOf(CommandSlot::WriteSetting), settingByte, chatteringCode};
}

Bytes OutputWriteRequest(std::uint8_t outputs) { return {CodeOf(CommandSlot::WriteOutputState), outputs}; }

int RequestLength(std::uint8_t code) {
    if (code == CodeOf(CommandSlot::WriteSetting))
        return kSettingRequestLength;
    if (code == CodeOf(CommandSlot::WriteOutputState))
        return kOutputWriteLength;
    for (const CommandEntry& entry : CommandTable)
        if (entry.code == code)
            return entry.subCode == NoSubCode ? 1 : 2;
    return 0;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += hex;
    }
    return text;
}
