// Plain POSIX sockets on 127.0.0.1 for the scripted units and the reference
// loops of the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A listener on a free loopback port.
int ListenOnLoopback(std::uint16_t& port);
int AcceptOne(int listener);
int ConnectToLoopback(std::uint16_t port);
void SendAll(int fd, const Bytes& bytes);
// Reads count bytes with one recv call per byte, as the console does; false
// when the connection ends first.
bool ReadBytewise(int fd, std::uint8_t* into, std::size_t count);
// Reads and drops what arrives until the peer closes.
void DrainUntilClosed(int fd);
// Reads and drops what has arrived, without waiting for more.
void DrainArrived(int fd);
