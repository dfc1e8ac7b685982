// The subscriber over mosquitto_sub, and the mosquitto_pub runs.
#include "tests/support/mqtt_watch.h"

#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// A file rather than a pipe for what mosquitto_sub prints: a pipe the test
// leaves unread for a while would stop it once full, and the broker drops
// a subscriber that stops reading. The child writes through one opening and
// we read through another, as the two must not share an offset.
struct HiddenFile {
    int writing = -1;
    int reading = -1;
};

HiddenFile MakeHiddenFile() {
    char path[] = "/tmp/korrin-mqtt-watch-XXXXXX";
    HiddenFile file;
    file.writing = ::mkostemp(path, O_CLOEXEC);
    if (file.writing < 0)
        throw std::runtime_error("cannot make a file for mosquitto_sub");
    file.reading = ::open(path, O_RDONLY | O_CLOEXEC);
    ::unlink(path);
    return file;
}

std::string ReadFrom(int file) {
    std::string text;
    char chunk[4096];
    for (ssize_t count; (count = ::read(file, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(count));
    return text;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string RandomWord() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

} // namespace

MqttWatch::MqttWatch(int port, std::vector<std::string> topics) : readyTopic_("korrin-test/ready/" + RandomWord()) {
    // The payload goes in hexadecimal and the topic last, so that any
    // payload, blanks, newlines or none at all, reads back as it was. MQTT 5's
    // retain-as-published keeps the retain flag a publisher set, where
    // 3.1.1 clears it on every message that is not from the retained store.
    std::vector<std::string> command = {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port),
                                        "-V", "mqttv5", "--retain-as-published", "-F", "%r %x %t"};
    for (const std::string& topic : topics)
        command.insert(command.end(), {"-t", topic});
    // Last, so that it is in place after the others even were they
    // subscribed one by one.
    command.insert(command.end(), {"-t", readyTopic_});
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    HiddenFile output = MakeHiddenFile();
    HiddenFile errors = MakeHiddenFile();
    output_ = output.reading;
    errors_ = errors.reading;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(output.writing, STDOUT_FILENO);
        ::dup2(errors.writing, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output.writing);
    ::close(errors.writing);
    // The broker delivers a message only to subscriptions it has by then, so
    // once one of these comes back the others' subscriptions are in place
    // too, and any retained messages for them have been delivered before it.
    auto deadline = std::chrono::steady_clock::now() + kLoopbackDeadline;
    while (!ready_ && Subscribing() && std::chrono::steady_clock::now() < deadline) {
        try {
            MqttPublish(port, readyTopic_, "ready");
        } catch (const std::runtime_error&) {
            // The broker may be starting still; the deadline bounds the retries.
        }
        auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!ready_ && std::chrono::steady_clock::now() < retry) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Collect();
        }
    }
    if (!ready_) {
        std::string said = Errors();
        End();
        throw std::runtime_error("mosquitto_sub did not subscribe on port " + std::to_string(port) + ": " + said);
    }
}

// The process is reaped here once it has ended.
bool MqttWatch::Subscribing() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0)
        pid_ = -1;
    return pid_ > 0;
}

void MqttWatch::End() {
    if (Subscribing()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ::close(output_);
    ::close(errors_);
    output_ = errors_ = -1;
}

MqttWatch::~MqttWatch() { End(); }

// Each line reads "RETAIN HEX-PAYLOAD TOPIC"; the private topic's messages,
// sent again and again until one came back, are left out.
void MqttWatch::Collect() {
    unfinished_ += ReadFrom(output_);
    for (std::size_t end; (end = unfinished_.find('\n')) != std::string::npos;) {
        std::string line = unfinished_.substr(0, end);
        unfinished_.erase(0, end + 1);
        std::size_t first = line.find(' ');
        std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos)
            continue;
        MqttMessage message;
        message.retained = line.substr(0, first) == "1";
        message.payload = FromHex(line.substr(first + 1, second - first - 1));
        message.topic = line.substr(second + 1);
        if (message.topic == readyTopic_)
            ready_ = true;
        else
            messages_.push_back(std::move(message));
    }
}

std::vector<MqttMessage> MqttWatch::Messages() {
    Collect();
    return messages_;
}

bool MqttWatch::WaitFor(const std::function<bool(const std::vector<MqttMessage>&)>& done,
                        std::chrono::seconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!done(Messages())) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string MqttWatch::Errors() {
    said_ += ReadFrom(errors_);
    return said_;
}

void MqttPublish(int port, const std::string& topic, const std::string& payload, bool retain) {
    std::vector<std::string> command = {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port),
                                        "-q", "1", "-t", topic};
    if (payload.empty())
        command.push_back("-n");
    else
        command.insert(command.end(), {"-m", payload});
    if (retain)
        command.push_back("-r");
    ProgramRun run = RunProgram(command);
    if (run.status != 0)
        throw std::runtime_error("mosquitto_pub to " + topic + " failed (" + std::to_string(run.status) +
                                 "): " + run.printed);
}

// The retained messages come with the subscription, ahead of anything the
// broker delivers after it, so they are all in once the watch stands.
std::map<std::string, std::string> MqttRetained(int port, const std::string& topicFilter) {
    MqttWatch watch(port, {topicFilter});
    std::map<std::string, std::string> retained;
    for (const MqttMessage& message : watch.Messages()) {
        if (!message.retained)
            continue;
        if (message.payload.empty())
            retained.erase(message.topic);
        else
            retained[message.topic] = message.payload;
    }
    return retained;
}

std::vector<long long> Totals(const std::vector<MqttMessage>& messages, const std::string& topic) {
    std::vector<long long> totals;
    for (const MqttMessage& message : messages)
        if (message.topic == topic && !message.payload.empty())
            totals.push_back(std::stoll(message.payload));
    return totals;
}
