// The MBAP framing is written here rather than taken from libmodbus: its
// server blocks in modbus_receive, a thread per client, where every one of
// the bridge's clients is a coroutine on its one io_context thread.
#include "bridge/modbus_frames.h"

#include <algorithm>

namespace modbus {

namespace {

// Joins two bytes, the most significant first: 0x12 0x34 gives 0x1234. Indexing a span checks no
// bounds, so callers must first know that at + 1 lies inside.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The empty request is what marks a refusal; the exception has a meaning only beside it.
Parsed Refused(Exception exception) { return {std::nullopt, exception}; }

// A read: address and quantity, the quantity from 1 to most.
Parsed Read(Function function, std::span<const std::uint8_t> data, int most) {
    if (data.size() != 4)
        return Refused(kIllegalDataValue);
    const std::uint16_t quantity = Word(data, 2);
    if (quantity < 1 || quantity > most)
        return Refused(kIllegalDataValue);
    // The request is present, so the exception beside it is filler that Answer does not look at.
    return {Request{function, Word(data, 0), quantity, {}}, kIllegalFunction};
}

} // namespace

std::optional<Header> ReadHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
    const Header header{Word(bytes, 0), Word(bytes, 4), bytes[6]};
    // The length counts the unit identifier and a function code at least.
    if (Word(bytes, 2) != 0 || header.length < 2 || header.length > kLongestLength)
        return std::nullopt;
    return header;
}

Parsed ParsePdu(std::span<const std::uint8_t> pdu) {
    if (pdu.empty())
        return Refused(kIllegalFunction);
    // Function has a fixed underlying type, so a byte with no enumerator is still a valid value;
    // it matches no case and reaches the refusal after the switch.
    const auto function = static_cast<Function>(pdu[0]);
    const std::span<const std::uint8_t> data = pdu.subspan(1);
    switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
        return Read(function, data, kMostBits);
    case kReadHoldingRegisters:
    case kReadInputRegisters:
        return Read(function, data, kMostRegisters);
    case kWriteSingleCoil: {
        if (data.size() != 4)
            return Refused(kIllegalDataValue);
        const std::uint16_t value = Word(data, 2);
        if (value != 0xFF00 && value != 0x0000)
            return Refused(kIllegalDataValue);
        return {Request{function, Word(data, 0), 1, {value == 0xFF00}}, kIllegalFunction};
    }
    case kWriteMultipleCoils: {
        if (data.size() < 5)
            return Refused(kIllegalDataValue);
        const std::uint16_t quantity = Word(data, 2);
        const std::size_t bytes = data[4];
        // The byte count must agree both with the quantity and with the bytes that came, so the
        // loop below stays inside data. Ten coils need (10 + 7) / 8 = 2 bytes, seven in data with
        // address, quantity and count.
        if (quantity < 1 || quantity > kMostCoilsWritten || bytes != (quantity + 7u) / 8 || data.size() != 5 + bytes)
            return Refused(kIllegalDataValue);
        Request request{function, Word(data, 0), quantity, {}};
        // Coils are packed from the least significant bit up: coil 9 is bit 1 of data[6].
        for (int coil = 0; coil < quantity; ++coil)
            request.coils.push_back((data[5 + coil / 8] >> (coil % 8)) & 1);
        return {std::move(request), kIllegalFunction};
    }
    }
    return Refused(kIllegalFunction);
}

std::vector<std::uint8_t> Frame(const Header& asked, std::span<const std::uint8_t> pdu) {
    const std::size_t length = pdu.size() + 1;
    // The vector starts zeroed, which leaves the protocol identifier in bytes 2 and 3 at 0.
    // Transaction and unit are copied from the request so that the client can match the answer to
    // it.
    std::vector<std::uint8_t> frame(kHeaderSize + pdu.size());
    frame[0] = static_cast<std::uint8_t>(asked.transaction >> 8);
    frame[1] = static_cast<std::uint8_t>(asked.transaction);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length);
    frame[6] = asked.unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + kHeaderSize);
    return frame;
}

// The high bit marks the answer as an exception: a refused function 3 comes back as 0x83.
std::vector<std::uint8_t> ExceptionPdu(std::uint8_t function, Exception exception) {
    return {static_cast<std::uint8_t>(function | 0x80), exception};
}

} // namespace modbus
