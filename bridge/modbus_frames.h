// Modbus TCP's frames as the bridge's server reads and writes them: the MBAP
// header, and each request's PDU read into what it asks or the exception it
// earns. Pure functions of the bytes, so that a fuzzer can drive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace modbus {

constexpr std::size_t kHeaderSize = 7; // transaction, protocol, length, unit identifier
// The length field counts the unit identifier and the PDU, which is 253
// bytes at most.
constexpr std::size_t kLongestLength = 254;
constexpr int kMostRegisters = 125; // a read of registers, by the protocol
constexpr int kMostBits = 2000;     // a read of coils or discrete inputs
constexpr int kMostCoilsWritten = 1968;

enum Function : std::uint8_t {
    kReadCoils = 1,
    kReadDiscreteInputs = 2,
    kReadHoldingRegisters = 3,
    kReadInputRegisters = 4,
    kWriteSingleCoil = 5,
    kWriteMultipleCoils = 15,
};

enum Exception : std::uint8_t {
    kIllegalFunction = 1,
    kIllegalDataAddress = 2,
    kIllegalDataValue = 3,
    kServerDeviceFailure = 4,
    kGatewayPathUnavailable = 10,
};

struct Header {
    std::uint16_t transaction = 0;
    std::uint16_t length = 0; // of the unit identifier and the PDU
    std::uint8_t unit = 0;
};

// The header of a frame, or nothing when it cannot be one (a protocol
// identifier other than 0, a length out of bounds): a client that sends it
// is not speaking Modbus TCP, and nothing after it can be framed.
std::optional<Header> ReadHeader(std::span<const std::uint8_t, kHeaderSize> bytes);

// What a PDU asks: a read of a table, or coils to write.
struct Request {
    Function function = kReadInputRegisters;
    std::uint16_t address = 0;
    std::uint16_t quantity = 0;
    std::vector<bool> coils; // to write, from address on
};

// The request, or the exception it is answered with.
struct Parsed {
    std::optional<Request> request;
    Exception exception = kIllegalFunction;
};
Parsed ParsePdu(std::span<const std::uint8_t> pdu);

// A whole frame answering the header's request with the PDU.
std::vector<std::uint8_t> Frame(const Header& asked, std::span<const std::uint8_t> pdu);
std::vector<std::uint8_t> ExceptionPdu(std::uint8_t function, Exception exception);

} // namespace modbus
