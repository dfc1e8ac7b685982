// A server of ours (korrin-sim, korrin-exporter) started as a process of its
// own on a free loopback port, and stopped with SIGTERM when it goes.
#pragma once

#include <string>
#include <vector>

class ServerProcess {
public:
    // The command's first word is the program; it must take a port 0 and say
    // "listening on 127.0.0.1:PORT" once it does.
    explicit ServerProcess(std::vector<std::string> command);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The port it listens on, learnt from what it prints; empty when it did
    // not start.
    const std::string& Port() const { return port_; }
    bool Running() const;
    int Pid() const { return pid_; }
    // What it has printed on its standard output so far.
    std::string Printed();
    // Stops it with SIGTERM; its exit status, or -1 when a signal ended it.
    int Stop();

protected:
    // The port in the first "WORDS 127.0.0.1:PORT" it prints; empty when it
    // ends or stays silent.
    std::string AwaitPort(const std::string& words);

private:
    int pid_ = -1;
    mutable bool ended_ = false;
    mutable int status_ = -1; // once ended
    int output_ = -1;
    std::string printed_;
    std::string port_;
};
