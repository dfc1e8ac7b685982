// A unit scripted by the benchmark on 127.0.0.1: its replies as bytes, and
// connecting the console to it through the window.
#pragma once

#include "bench/console_driver.h"
#include "bench/loopback.h"

#include <QString>

// F5 and four digit bytes, most significant first.
Bytes CountReply(unsigned count);
// What field 1019 shows for that reply.
QString CountText(unsigned count);

// Reads one whole request with one recv call per byte; empty when the
// connection has ended.
Bytes ReadRequest(int fd);

// Connects the console to a fresh unit, answers the identification request
// with the reply given, reports pulse mode on, and takes in the requests that
// follow. Returns the
// unit's end of the connection, with nothing left to read on it.
int ConnectAndIdentify(ConsoleDriver& console, const Bytes& identification);
