// libFuzzer target: any bytes a client may send korrin-bridge's Modbus
// server, framed as the server frames them and each PDU read as it reads
// them. A request read is always within the protocol's bounds, and every
// answer frames back to the header it answers.
#include "bridge/modbus_frames.h"

#include <cstdlib>

namespace {

void Check(bool holds) {
    if (!holds)
        std::abort();
}

void CheckRequest(const modbus::Request& request) {
    using namespace modbus;
    const int most = request.function == kReadCoils || request.function == kReadDiscreteInputs ? kMostBits
                     : request.function == kWriteMultipleCoils                                ? kMostCoilsWritten
                     : request.function == kWriteSingleCoil                                   ? 1
                                                                                              : kMostRegisters;
    Check(request.quantity >= 1 && request.quantity <= most);
    const bool writes = request.function == kWriteSingleCoil || request.function == kWriteMultipleCoils;
    Check(request.coils.size() == (writes ? request.quantity : 0u));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> rest(data, size);
    while (rest.size() >= modbus::kHeaderSize) {
        const std::optional<modbus::Header> header =
            modbus::ReadHeader(rest.first<modbus::kHeaderSize>());
        if (!header)
            return 0; // the server closes the connection
        rest = rest.subspan(modbus::kHeaderSize);
        if (rest.size() < header->length - 1u)
            return 0; // the server waits for the rest
        const std::span<const std::uint8_t> pdu = rest.first(header->length - 1u);
        rest = rest.subspan(pdu.size());
        const modbus::Parsed parsed = modbus::ParsePdu(pdu);
        if (parsed.request)
            CheckRequest(*parsed.request);
        const std::vector<std::uint8_t> answer =
            modbus::Frame(*header, modbus::ExceptionPdu(pdu[0], parsed.exception));
        const std::optional<modbus::Header> framed =
            modbus::ReadHeader(std::span<const std::uint8_t>(answer).first<modbus::kHeaderSize>());
        Check(framed && framed->transaction == header->transaction && framed->unit == header->unit &&
              framed->length == answer.size() - modbus::kHeaderSize + 1);
    }
    return 0;
}
