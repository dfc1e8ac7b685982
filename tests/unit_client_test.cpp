// The unit client against a unit played by the test on a loopback socket,
// step by step on one io_context: replies that meet their deadline, and
// replies whose first byte looks like another reply's code.
#include "unit_client/schedule.h"
#include "unit_client/switch_check.h"
#include "unit_client/unit_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The unit's side of one connection, and a client talking to it. The client
// lives in the conversation's coroutine, so that it is gone the moment the
// conversation ends.
class UnitClientTest : public ::testing::Test {
protected:
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
    asio::ip::tcp::socket unit{io};

    UnitAddress Address() { return {"127.0.0.1", acceptor.local_endpoint().port()}; }

    // One request of a new client, with ten seconds for it; the unit is
    // accepted, and what it was asked returned.
    std::optional<Bytes> reply;
    std::string failure;
    Bytes AskOnce(CommandSlot slot) {
        asio::co_spawn(
            io,
            [this, slot]() -> asio::awaitable<void> {
                UnitClient client(io.get_executor(), Address());
                try {
                    co_await client.Connect(Clock::now() + 10s);
                    reply = co_await client.Ask(RequestBytes(slot), Clock::now() + 10s);
                } catch (const UnitFailure& f) {
                    failure = f.what();
                }
            },
            asio::detached);
        io.poll();
        acceptor.accept(unit);
        return ReceiveRequest(RequestBytes(slot).size());
    }

    // Runs the io_context a step at a time until the unit has received a
    // whole request of this many bytes, and reads it.
    Bytes ReceiveRequest(std::size_t length) {
        const auto giveUp = Clock::now() + 10s;
        while (unit.available() < length && Clock::now() < giveUp) {
            io.poll();
            io.restart();
            std::this_thread::yield();
        }
        Bytes request(length);
        asio::read(unit, asio::buffer(request));
        return request;
    }
};

// The reply arrives and the deadline passes while the io_context is not
// looking: both are ready in one pass, the read's completion first. The
// deadline's handler then finds the operation ended, whether the client is
// gone with its conversation or still asking.
TEST_F(UnitClientTest, AReplyThatMeetsItsDeadlineIsTheReplyAndLeavesNothingBehind) {
    for (bool keepAsking : {false, true}) {
        SCOPED_TRACE(keepAsking ? "client kept" : "client gone");
        const Clock::time_point deadline = Clock::now() + 300ms;
        std::vector<Bytes> replies;
        failure.clear();
        bool ended = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto client = std::make_unique<UnitClient>(io.get_executor(), Address());
                try {
                    co_await client->Connect(Clock::now() + 10s);
                    replies.push_back(co_await client->Ask(RequestBytes(CommandSlot::InquireCount), deadline));
                    if (keepAsking)
                        replies.push_back(
                            co_await client->Ask(RequestBytes(CommandSlot::InquireCount), Clock::now() + 10s));
                } catch (const UnitFailure& f) {
                    failure = f.what();
                }
                ended = true;
            },
            asio::detached);
        io.poll();
        acceptor.accept(unit);
        EXPECT_EQ(HexBytes(ReceiveRequest(2)), "F5 04");
        asio::write(unit, asio::buffer(Bytes{0xF5, 0x00, 0x00, 0x00, 0x07}));
        std::this_thread::sleep_until(deadline + 20ms); // the deadline has passed, unseen
        if (keepAsking) {
            io.run_one(); // both complete; the conversation asks again
            EXPECT_EQ(HexBytes(ReceiveRequest(2)), "F5 04");
            asio::write(unit, asio::buffer(Bytes{0xF5, 0x00, 0x00, 0x00, 0x08}));
        }
        io.run();
        io.restart();
        EXPECT_TRUE(ended);
        EXPECT_EQ(failure, "");
        ASSERT_EQ(replies.size(), keepAsking ? 2u : 1u);
        EXPECT_EQ(HexBytes(replies[0]), "F5 00 00 00 07");
        if (keepAsking) {
            EXPECT_EQ(HexBytes(replies[1]), "F5 00 00 00 08");
        }
        unit.close();
    }
}

// Bytes waiting behind a reply mean the stream is out of step: a unit one
// behind sends the previous count before this one, in one write, and the
// previous count must not pass for the new.
TEST_F(UnitClientTest, BytesBehindAReplyAreOutOfStep) {
    EXPECT_EQ(HexBytes(AskOnce(CommandSlot::InquireCount)), "F5 04");
    asio::write(unit, asio::buffer(Bytes{0xF5, 0x00, 0x00, 0x00, 0x07, 0xF5, 0x00, 0x00, 0x00, 0x08}));
    io.run();
    EXPECT_FALSE(reply);
    EXPECT_EQ(failure, Address().Text() +
                           ": bytes F5 00 00 00 08 came after the reply to request F5 04: the stream is out of step");
}

// An identification reply is two bytes whatever its first byte: F5 is DI1
// lit, model 7 and unit ID A, not a count with digits to check.
TEST_F(UnitClientTest, AnIdentificationThatBeginsWithACountCodeIsTwoBytes) {
    EXPECT_EQ(HexBytes(AskOnce(CommandSlot::CheckIdentification)), "55 55");
    asio::write(unit, asio::buffer(Bytes{0xF5, 0x00}));
    io.run();
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(HexBytes(*reply), "F5 00");
}

// Several requests go out in one write; each reply is checked against its
// own request in turn, so that a reply out of place anywhere in the row
// fails the whole exchange, and the replies come back in the order asked.
TEST_F(UnitClientTest, RequestsSentTogetherAreAnsweredInTurnAndEachChecked) {
    struct Case {
        const char* what;
        Bytes replies;     // what the unit sends back, all at once
        std::string ended; // the failure after the unit's address; empty for none
    } cases[] = {
        {"in order", {0xF7, 0x02, 0xF5, 0x00, 0x01, 0x02, 0x03}, ""},
        {"the second out of place", {0xF7, 0x02, 0xE4, 0x00, 0x01, 0x02, 0x03},
         "reply E4 00 01 02 03 to request F5 04: not its reply, the stream is out of step"},
        {"one more behind the last", {0xF7, 0x02, 0xF5, 0x00, 0x01, 0x02, 0x03, 0xF7},
         "bytes F7 came after the reply to request F5 04: the stream is out of step"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> replies;
        failure.clear();
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                UnitClient client(io.get_executor(), Address());
                std::vector<Bytes> requests;
                requests.push_back(RequestBytes(CommandSlot::StopContinuous));
                requests.push_back(RequestBytes(CommandSlot::InquireCount));
                try {
                    co_await client.Connect(Clock::now() + 10s);
                    replies = co_await client.AskAll(requests, Clock::now() + 10s);
                } catch (const UnitFailure& f) {
                    failure = f.what();
                }
            },
            asio::detached);
        io.poll();
        acceptor.accept(unit);
        EXPECT_EQ(HexBytes(ReceiveRequest(4)), "F7 02 F5 04") << "one write, both requests";
        asio::write(unit, asio::buffer(c.replies));
        io.run();
        io.restart();
        if (c.ended.empty()) {
            EXPECT_EQ(failure, "");
            ASSERT_EQ(replies.size(), 2u);
            EXPECT_EQ(HexBytes(replies[0]), "F7 02");
            EXPECT_EQ(HexBytes(replies[1]), "F5 00 01 02 03");
        } else {
            EXPECT_EQ(failure, Address().Text() + ": " + c.ended);
        }
        unit.close();
    }
}

} // namespace

// The one check that a switch or a write did as asked, as every tool's
// commands and the bridge's set-up rely on it.
TEST(SwitchCheckTest, ASwitchSucceedsOnlyWhenTheUnitReportsWhatWasAsked) {
    const struct {
        Bytes request, reply;
        bool asAsked;
    } rows[] = {
        {{0xF4, 0x01}, {0xF4, 0x01}, true},  {{0xF4, 0x01}, {0xF4, 0x02}, false}, {{0xF4, 0x02}, {0xF4, 0x02}, true},
        {{0xF4, 0x02}, {0xF4, 0x07}, false}, {{0xF7, 0x01}, {0xF7, 0x01}, true},  {{0xF7, 0x02}, {0xF7, 0x02}, true},
        {{0xF7, 0x02}, {0xF7, 0x01}, false},
        {{0xF6, 0x0B, 0x04}, {0xF6, 0x0B, 0x04}, true}, {{0xF6, 0x0B, 0x04}, {0xF6, 0x0B, 0x05}, false},
        {{0xF6, 0x0B, 0x04}, {0xF6, 0x1B, 0x04}, false},
        {{0xF0, 0x05}, {0xF0, 0x05}, true},  {{0xF0, 0x05}, {0xF0, 0x04}, false},
    };
    const UnitAddress unit{"127.0.0.1", 10003};
    for (const auto& row : rows) {
        EXPECT_EQ(AsAsked(row.request, row.reply), row.asAsked) << HexBytes(row.request) << " -> " << HexBytes(row.reply);
        try {
            CheckAsAsked(unit, row.request, row.reply);
            EXPECT_TRUE(row.asAsked) << HexBytes(row.request);
        } catch (const UnitFailure& failure) {
            EXPECT_FALSE(row.asAsked) << HexBytes(row.request);
            EXPECT_EQ(failure.kind, UnitFailure::Reply);
            EXPECT_EQ(failure.words, "after request " + HexBytes(row.request) + " the unit reports " + HexBytes(row.reply));
        }
    }
    try {
        CheckAsAsked(unit, {0xF4, 0x01}, {0xF4, 0x02}, "pulse off");
        ADD_FAILURE() << "pulse mode off taken for on";
    } catch (const UnitFailure& failure) {
        EXPECT_STREQ(failure.what(), "127.0.0.1:10003: after request F4 01 the unit reports pulse off");
    }
}

// A status a tool relies on is on or off, or the reply is bad.
TEST(SwitchCheckTest, AStatusThatIsNeitherOnNorOffIsABadReply) {
    const UnitAddress unit{"127.0.0.1", 10003};
    EXPECT_TRUE(IsOn(unit, CommandSlot::CheckPulseMode, {0xE4, 0x00}));
    EXPECT_FALSE(IsOn(unit, CommandSlot::CheckPulseMode, {0xE4, 0x01}));
    EXPECT_TRUE(IsOn(unit, CommandSlot::CheckContinuous, {0xE7, 0x01}));
    EXPECT_FALSE(IsOn(unit, CommandSlot::CheckContinuous, {0xE7, 0x00}));
    try {
        IsOn(unit, CommandSlot::CheckContinuous, {0xE7, 0x02});
        ADD_FAILURE() << "E7 02 taken for on or off";
    } catch (const UnitFailure& failure) {
        EXPECT_EQ(failure.check, "neither on nor off");
        EXPECT_STREQ(failure.what(), "127.0.0.1:10003: reply E7 02 to request E7: neither on nor off");
    }
}

// Replies are read by the request they answer, wherever it went among them.
TEST(ReplyToTest, EachReplyIsFoundByItsRequest) {
    const std::vector<Bytes> requests{RequestBytes(CommandSlot::StopContinuous), RequestBytes(CommandSlot::InquireCount),
                                      SettingWriteRequest(0x0B, 0x04), RequestBytes(CommandSlot::StartContinuous)};
    const std::vector<Bytes> replies{{0xF7, 0x02}, {0xF5, 0, 0, 1, 2}, {0xF6, 0x0B, 0x04}, {0xF7, 0x01}};
    EXPECT_EQ(ReplyTo(CommandSlot::StopContinuous, requests, replies), replies[0]);
    EXPECT_EQ(ReplyTo(CommandSlot::InquireCount, requests, replies), replies[1]);
    EXPECT_EQ(ReplyTo(CommandSlot::WriteSetting, requests, replies), replies[2]);
    EXPECT_EQ(ReplyTo(CommandSlot::StartContinuous, requests, replies), replies[3]);
    EXPECT_THROW(ReplyTo(CommandSlot::CheckPulseMode, requests, replies), std::logic_error);
}

// A tick missed while a reading was under way is skipped, never made up.
TEST(ScheduleTest, TheNextTickFollowsTheScheduleAndSkipsThoseMissed) {
    const Clock::time_point tick{std::chrono::seconds(100)};
    const struct {
        double now; // seconds after tick
        double next;
        Clock::rep missed;
    } rows[] = {{0, 10, 0}, {0.5, 10, 0}, {9.999, 10, 0}, {10, 20, 1}, {35, 40, 3}, {-0.5, 10, 0}};
    for (const auto& row : rows) {
        const NextTick next = TickAfter(tick, std::chrono::seconds(10), tick + DurationOf(row.now));
        EXPECT_EQ(next.at, tick + DurationOf(row.next)) << row.now;
        EXPECT_EQ(next.missed, row.missed) << row.now;
    }
}
