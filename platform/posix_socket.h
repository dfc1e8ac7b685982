// Thin calls into the POSIX socket interface, kept apart because its names
// clash with the Windows-style declarations the rest of the layer uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace posix {

int OpenTcpSocket(); // -1 on failure
// 0 when connected within timeoutMs, -1 otherwise. Address and port are in
// network byte order.
int ConnectWithin(int fd, std::uint32_t address, std::uint16_t port, int timeoutMs);
long Receive(int fd, char* buffer, int length);
long Send(int fd, const char* bytes, int length); // never raises SIGPIPE
// 0 when set; -1 otherwise.
int SetSendTimeout(int fd, unsigned milliseconds);
int SetSendBuffer(int fd, int bytes);
void ShutDown(int fd);
void Close(int fd);
int QueuedBytes(int fd);
int CurrentThreadId();
// Whether the thread sits blocked in a receive on fd, as the kernel reports it.
bool BlockedInReceive(int threadId, int fd);
std::uint32_t ParseIPv4(const char* text); // 0xFFFFFFFF when text is no address
// The read end of a socket pair whose other end has sent the bytes and is
// closed; -1 when they do not fit at once.
int ReadEndOfPairHolding(const std::uint8_t* bytes, std::size_t size);

} // namespace posix
