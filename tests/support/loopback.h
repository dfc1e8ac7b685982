// Sockets on 127.0.0.1 for the scripted unit and the benchmarks' own loops, the same on POSIX and Winsock.
#pragma once

#include "protocol/framing.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

// A socket as the system has it: SOCKET on Windows, a descriptor elsewhere,
// so that callers on either keep it in the type they already use.
#ifdef _WIN32
using LoopbackSocket = std::uintptr_t;
#else
using LoopbackSocket = int;
#endif
// INVALID_SOCKET on Windows, -1 elsewhere.
constexpr LoopbackSocket kNoSocket = static_cast<LoopbackSocket>(-1);

// A generous bound on any wait for the other end, so that a test that goes
// wrong fails instead of hanging.
constexpr std::chrono::seconds kLoopbackDeadline{20};

// A listener on the port given, or on a free one for 0; the port it took.
// kNoSocket when the port cannot be had.
LoopbackSocket TryListenOnLoopback(std::uint16_t& port, int backlog = 16);
// The same on a free port; throws when none can be had.
LoopbackSocket ListenOnLoopback(std::uint16_t& port, int backlog = 16);
// A listener's queue: with 0 it holds one connection, and the kernel drops
// the handshakes of any further one while it is full.
void SetBacklog(LoopbackSocket listener, int backlog);
// The next connection a listener has; throws when there is none to take.
LoopbackSocket AcceptOne(LoopbackSocket listener);
LoopbackSocket ConnectToLoopback(std::uint16_t port);
void CloseLoopback(LoopbackSocket s);
// Ends both directions at once, waking whatever waits on the socket.
void ShutDownLoopback(LoopbackSocket s);
// Closes with a reset (RST) instead of an orderly close.
void ResetLoopback(LoopbackSocket s);
// Shrinks what the socket takes in ahead of its reader.
void ShrinkReceiveRoom(LoopbackSocket s, int bytes);

// Throws when the connection will not take them all.
void SendAll(LoopbackSocket s, const Bytes& bytes);
// Reads count bytes with one recv call per byte, as the console does; false
// when the connection ends first.
bool ReadBytewise(LoopbackSocket s, std::uint8_t* into, std::size_t count);
// One whole request, read byte by byte; empty once the connection has ended.
Bytes ReadRequest(LoopbackSocket s);
// Reads and drops what arrives until the peer closes.
void DrainUntilClosed(LoopbackSocket s);
// Reads and drops what has arrived, without waiting for more.
void DrainArrived(LoopbackSocket s);

// Waits until the socket has something to read (or a connection to take)
// or the deadline passes; false then. whileWaiting, when given, runs every
// few milliseconds meanwhile.
bool WaitReadable(LoopbackSocket s, std::chrono::milliseconds deadline,
                  const std::function<void()>& whileWaiting = {});
