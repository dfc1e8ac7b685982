// A unit on 127.0.0.1 for korrin-cli's tests that answers as korrin-sim's
// simulated unit does, except in the one way it is told to misbehave. It
// runs on threads of the test process and records every request it gets.
#pragma once

#include "simulator/simulated_unit.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class Misbehaviour {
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
};

class MisbehavingUnit {
public:
    explicit MisbehavingUnit(Misbehaviour misbehaviour, int modelCode = 0);
    ~MisbehavingUnit();
    MisbehavingUnit(const MisbehavingUnit&) = delete;
    MisbehavingUnit& operator=(const MisbehavingUnit&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The requests received so far, each as "F5 04".
    std::vector<std::string> Requests() const;

private:
    void AcceptLoop();
    void Serve(int connection, bool first);
    // Sends the reply as this unit's misbehaviour has it; false once the
    // connection is to end.
    bool Reply(int connection, std::vector<std::uint8_t> reply);
    // Waits, or less when the unit is being taken down; false then.
    bool Pause(double seconds);

    Misbehaviour misbehaviour_;
    SimulatedUnit unit_;
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
    int countsAnswered_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::vector<int> connections_;
    std::vector<std::string> requests_;
    std::thread acceptor_;
    std::vector<std::thread> threads_; // one a connection, added by acceptor_
};
