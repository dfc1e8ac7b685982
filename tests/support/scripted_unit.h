// One unit on 127.0.0.1 for the tests and the benchmarks, built on korrin-sim's simulated unit: scripted byte for byte, or answering by itself with one named fault.
#pragma once

#include "simulator/simulated_unit.h"
#include "tests/support/loopback.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// "55 55" -> {0x55, 0x55}; HexBytes writes them back.
Bytes FromHex(const std::string& text);

// Where a unit that answers by itself departs from the simulated unit.
enum class Fault {
    None,
    EveryReplyTwice,
    CountDigitsFF,        // F5 FF FF FF FF
    WrongReplyToCount,    // E4 00 00 00 00 in answer to F5 04
    StaysAsItWas,         // switches and writes answered with the state before
    OneByteEveryHalfSecond,
    SecondCountAfterThreeSeconds,
    ClosesAtSecondCount,  // on its first connection only
    NeverAccepts,         // the listener's queue is full: connects get no answer
    UnreadableSetting,    // chattering code 03, which no list entry stands for
    OneBehind,            // each count reply sent after its connection's previous one, in one write
    EchoesRequests,       // every request sent back as its reply, as an echo service does
};

class ScriptedUnit {
public:
    // A unit on any free port, or on one below 34464 so that the port plus
    // 65536 still fits the five-digit port field.
    enum class PortRange { Any, BelowWrap };

    // A unit its caller scripts: it takes the console's connection, records
    // what the console sends and sends exactly what it is told. While it
    // waits it runs whileWaiting, or, when none is given, the one below.
    explicit ScriptedUnit(PortRange range = PortRange::Any, std::function<void()> whileWaiting = {});
    explicit ScriptedUnit(std::function<void()> whileWaiting);
    // A unit that takes every connection and answers on threads of its own,
    // as the simulated unit of the model answers, but for the fault; it
    // records every request it gets.
    explicit ScriptedUnit(Fault fault, int modelCode = 0);
    ~ScriptedUnit();
    ScriptedUnit(const ScriptedUnit&) = delete;
    ScriptedUnit& operator=(const ScriptedUnit&) = delete;

    // Runs while a scripted unit that has no whileWaiting of its own waits,
    // so that the console's user interface, on the same thread, goes on
    // working.
    static std::function<void()> whileWaiting;

    std::uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // ---- Scripted ----
    // Takes the console's next connection; an earlier one is closed first.
    bool Accept();
    bool Connected() const { return connection_ != kNoSocket; }
    // The unit's end of the connection, for a caller that streams on it.
    LoopbackSocket Connection() const { return connection_; }
    long long BytesSent() const { return bytesSent_; } // on this connection
    void Send(const Bytes& bytes);
    // Exactly count bytes, or fewer when the console closes or the deadline
    // passes.
    Bytes Receive(std::size_t count);
    // What the console sent up to the marker, which is not returned. Throws
    // when the marker has not come by the deadline or the console closed
    // first.
    Bytes ReceiveUntil(const Bytes& marker);
    // What the console sent until it closed its end; this end is closed
    // then too. Throws when the console has not closed by the deadline.
    Bytes ReceiveUntilClosed();
    void Close();          // an orderly close
    void Reset();          // an abortive close (RST)
    // Stays connected but reads nothing more; the room it leaves for what
    // the console sends no longer grows.
    void StopReading();
    void StopListening();  // later connects are refused
    bool HasPendingConnection() const;
    // Fills the listener's queue with a connection it never takes, so that a
    // further connect gets no answer at all.
    void FillBacklog();

    // ---- Answering ----
    // The requests received so far, each as "F5 04".
    std::vector<std::string> Requests() const;

private:
    bool Wait(LoopbackSocket s);
    void AcceptLoop();
    void Serve(LoopbackSocket connection, bool first);
    // Sends the reply as the fault has it; false once the connection is to
    // end.
    bool Reply(LoopbackSocket connection, Bytes reply);
    // Waits, or less when the unit is being taken down; false then.
    bool Pause(double seconds);

    LoopbackSocket listener_ = kNoSocket;
    LoopbackSocket filler_ = kNoSocket;
    std::uint16_t port_ = 0;

    std::function<void()> whileWaiting_;
    LoopbackSocket connection_ = kNoSocket;
    long long bytesSent_ = 0;

    Fault fault_ = Fault::None;
    SimulatedUnit unit_;
    int countsAnswered_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::vector<LoopbackSocket> connections_;
    std::vector<std::string> requests_;
    std::thread acceptor_;
    std::vector<std::thread> threads_; // one a connection, added by acceptor_
};
