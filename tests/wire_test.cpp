// Exact bytes on the wire: the framing of every request, and the routing of
// every first byte of a reply with the payload its handler consumes.
#include "tests/console_fixture.h"

#include "console/console.h"
#include "console/replies/replies.h"
#include "resources/resource_ids.h"

using WireTest = ConsoleTest;

TEST_F(WireTest, EverySlotGoesOutFramedInOneRequest) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, {0x0E, 0x00});
    Sent(unit);
    const struct {
        int slot;
        const char* bytes;
    } cases[] = {
        {0, "E4"},       {1, "F4 01"},       {2, "F4 02"},  {3, "F5 04"}, {4, "E6"},
        {5, "F6 11 00"}, // the start-up selections: DI1, UP, 0.1 s, off
        {6, "E7"},       {7, "F7 01"},       {8, "F7 02"},  {9, "55 55"}, {10, "E0 00"},
        {12, "F0 01"},   {13, "F0 02"},      {14, "F0 04"},
    };
    for (const auto& c : cases) {
        SendRequestBySlot(c.slot, Main());
        EXPECT_EQ(HexBytes(Sent(unit)), c.bytes) << "slot " << c.slot;
    }
}

// Each first byte is handed to DispatchReply with its payload and a sentinel
// behind it; the handler must stop exactly before the sentinel. The payload
// values make each handler's mark visible.
class RoutingTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        Open();
    }
    void TearDown() override {
        closesocket(replies);
        ConsoleTest::TearDown();
    }
    // A fresh connection whose replies the handlers read on this thread. It
    // is the console's open connection, but unitSocket stays 0, so nothing
    // the handlers send reaches anyone.
    void Open() {
        closesocket(replies);
        replies = ConnectedSocket(peer);
        ReadRepliesFrom({kConnection, replies});
        Reopen();
    }
    // A refused model closes the connection.
    void Reopen() { consoleState.connectionNumber = kConnection; }
    static constexpr std::uint64_t kConnection = 1;
    ScriptedUnit peer;
    SOCKET replies = 0;
};

TEST_F(RoutingTest, EveryFirstByteReachesItsHandlerWithItsPayloadLength) {
    enum Handler { Output, PulseMode, Setting, Continuous, Count, Identification, Refused };
    auto expected = [](int b) -> Handler {
        switch (b) {
        case 0xE0: case 0xF0: return Output;
        case 0xE4: case 0xF4: return PulseMode;
        case 0xE6: case 0xF6: return Setting;
        case 0xE7: case 0xF7: return Continuous;
        case 0xF5: return Count;
        default: break;
        }
        int model = (b >> 4) & 7;
        return model >= 1 && model <= 4 ? Refused : model == 7 ? Refused : Identification;
    };
    const Bytes payload[] = {
        /* Output */ {0x5A}, /* PulseMode */ {0x77}, /* Setting */ {0x3D, 0x14}, /* Continuous */ {0x66},
        /* Count */ {0x00, 0x00, 0x00, 0x07}, /* Identification */ {0x00}, /* Refused */ {}};
    constexpr std::uint8_t kSentinel = 0xAB;
    for (int b = 0; b < 256; ++b) {
        Handler handler = expected(b);
        SetDlgItemTextA(Main(), IDC_PULSE_MODE, "");
        SetDlgItemTextA(Main(), IDC_CONTINUOUS_STATUS, "");
        SetDlgItemTextA(Main(), IDC_COUNT, "");
        SetDlgItemTextA(Main(), IDC_UNIT_ID, "");
        Select(IDC_CHATTERING, 0);
        consoleState.outputByte = 0;
        Reopen();
        Bytes stream = payload[handler];
        stream.push_back(kSentinel);
        peer.Send(stream);

        DispatchReply(Main(), static_cast<BYTE>(b));

        EXPECT_EQ(ReadReplyByte(), kSentinel) << "first byte " << b << " consumed a wrong payload";
        switch (handler) {
        case Output: EXPECT_EQ(consoleState.outputByte, 0x5A) << b; break;
        case PulseMode: EXPECT_EQ(Text(IDC_PULSE_MODE), "0x77") << b; break;
        case Setting: EXPECT_EQ(Text(IDC_CHATTERING), "20 msec") << b; break;
        case Continuous: EXPECT_EQ(Text(IDC_CONTINUOUS_STATUS), "0x66") << b; break;
        case Count: EXPECT_EQ(Text(IDC_COUNT), "7") << b; break;
        case Identification: {
            char id[2] = {"0123456789ABCDEF"[~b & 0x0F], 0};
            EXPECT_EQ(Text(IDC_UNIT_ID), id) << b;
            break;
        }
        case Refused: EXPECT_EQ(Text(IDC_UNIT_ID), "") << b; break;
        }
    }
    // Models 1-4 were refused with their message each time.
    EXPECT_EQ(messageBoxes.size(), 4u * 2u * 16u); // models 1-4, DI1 off and on, every unit ID
}

// A reply whose payload ends with the connection is dropped at that byte:
// nothing it would have shown is shown.
TEST_F(RoutingTest, RepliesCutShortChangeNothing) {
    const struct {
        Bytes reply; // the first byte, then the part of the payload that comes
        int field;
    } cases[] = {
        {{0xF5, 0x00, 0x01}, IDC_COUNT},
        {{0xF5}, IDC_COUNT},
        {{0xE6, 0x3D}, IDC_MEASUREMENT_TIME},
        {{0xE4}, IDC_PULSE_MODE},
        {{0xF7}, IDC_CONTINUOUS_STATUS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(HexBytes(c.reply));
        Open();
        SetDlgItemTextA(Main(), c.field, "before");
        Select(IDC_MEASUREMENT_TIME, 1);
        QString before = Text(c.field);
        peer.Send(Bytes(c.reply.begin() + 1, c.reply.end()));
        peer.Close();
        DispatchReply(Main(), c.reply[0]);
        EXPECT_EQ(Text(c.field), before);
    }
    consoleState.outputByte = 0x42;
    Open();
    peer.Close();
    DispatchReply(Main(), 0xE0);
    EXPECT_EQ(consoleState.outputByte, 0x42);
}
