#include "tests/scenarios/scenarios.h"

#include "resources/resource_ids.h"

#include <iterator>

namespace {

constexpr Step Connect{Act::Connect};
constexpr Step UnitSends(const char* hex) { return {Act::UnitSends, In::Main, 0, hex}; }
constexpr Step Sent(const char* hex) { return {Act::ExpectSent, In::Main, 0, hex}; }
constexpr Step Text(int id, const char* text, In window = In::Main) { return {Act::ExpectText, window, id, text}; }
constexpr Step Press(int id, In window = In::Main) { return {Act::Press, window, id}; }
constexpr Step Enabled(int id, In window = In::Main) { return {Act::ExpectEnabled, window, id}; }
constexpr Step Disabled(int id, In window = In::Main) { return {Act::ExpectDisabled, window, id}; }
constexpr Step UnitClosesAfter(const char* hex) { return {Act::UnitClosesAfter, In::Main, 0, hex}; }
constexpr Step TabTo(int id, In window = In::Main) { return {Act::TabTo, window, id}; }
constexpr Step Key(const char* key) { return {Act::Key, In::Main, 0, key}; }
constexpr Step ReaderName(int id, const char* name, In window = In::Main) {
    return {Act::ExpectReaderName, window, id, name};
}
constexpr Step ReaderDescription(int id, const char* description, In window = In::Main) {
    return {Act::ExpectReaderDescription, window, id, description};
}
constexpr Step ReaderOn(int id, In window = In::Main) { return {Act::ExpectReaderOn, window, id}; }
constexpr Step ReaderOff(int id, In window = In::Main) { return {Act::ExpectReaderOff, window, id}; }

constexpr Step kStartUp[] = {
    Text(IDC_CONNECT, "Connect"),
    Text(IDC_ADDRESS, ""),
    Text(IDC_PORT, "10003"),
    Text(IDC_PULSE_MODE_SWITCH, "ON/OFF"),
    Text(IDC_CONTINUOUS_SWITCH, "START"),
    Text(IDC_COUNT_INTERVAL, "1"),
    Text(IDC_COUNT, ""),
    Enabled(IDC_ADDRESS),
    Enabled(IDC_CONNECT),
    Disabled(IDC_PULSE_MODE_SWITCH),
    Disabled(IDC_SETUP_SEND),
    Disabled(IDC_COUNT_RECEIVE),
    {Act::ExpectNoPanel},
};

// A KV-10 (model 0, ID 1) with DI2 and DI3 on answers the identification;
// the console then asks for the outputs and the pulse mode.
constexpr Step kConnectAndIdentify[] = {
    Connect,
    Sent("55 55"),
    Text(IDC_CONNECT, "Disconnect"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    Disabled(IDC_ADDRESS),
    Text(IDC_UNIT_ID, "1"),
    Text(IDC_MODEL_NAME, "KV-10"),
    {Act::ExpectPanel},
    {Act::ExpectDark, In::Panel, IDC_DI_LAMP_FIRST},
    {Act::ExpectLit, In::Panel, IDC_DI_LAMP_FIRST + 1},
    {Act::ExpectLit, In::Panel, IDC_DI_LAMP_FIRST + 2},
    Enabled(IDC_PULSE_MODE_SWITCH),
};

constexpr Step kPulseModeAndSetting[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    UnitSends("E4 01"), // pulse mode off
    Text(IDC_PULSE_MODE, "OFF"),
    Text(IDC_PULSE_MODE_SWITCH, "ON"),
    Press(IDC_PULSE_MODE_SWITCH),
    Sent("F4 01"),
    UnitSends("F4 01"), // now on: the set-up opens and the setting is asked for twice
    Sent("E6 E6"),
    Text(IDC_PULSE_MODE, "ON"),
    Text(IDC_PULSE_MODE_SWITCH, "OFF"),
    UnitSends("E6 21 00"), // DI1, UP, 1 s, no chattering filter
    Text(IDC_PULSE_INPUT, "DI1"),
    Text(IDC_EDGE, "UP"),
    Text(IDC_MEASUREMENT_TIME, " 1   sec"),
    Text(IDC_CHATTERING, "off"),
    Enabled(IDC_SETUP_SEND),
    Press(IDC_SETUP_SEND),
    Sent("F6 21 00"),
    UnitSends("F6 21 00"), // written: the console asks for the measurement state
    Sent("E7"),
};

constexpr Step kCount[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    UnitSends("E4 00"), // pulse mode on
    Sent("E6"),
    Enabled(IDC_COUNT_RECEIVE),
    Press(IDC_COUNT_RECEIVE),
    Sent("F5 04"),
    UnitSends("F5 00 01 02 03"),
    Text(IDC_COUNT, "291"),
    UnitSends("F5 10 00 00 00"),
    Text(IDC_COUNT, "Overflow"),
};

// Each toggle works from the output state the unit last reported.
constexpr Step kOutputToggle[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 00"),
    Sent("E0 00 E4"),
    UnitSends("E0 00"),
    {Act::ExpectDark, In::Panel, IDC_DO_LAMP_FIRST},
    Press(IDC_DO1_SEND, In::Panel),
    Sent("F0 01"),
    UnitSends("F0 01"),
    {Act::ExpectLit, In::Panel, IDC_DO_LAMP_FIRST},
    {Act::ExpectDark, In::Panel, IDC_DO_LAMP_FIRST + 1},
    Press(IDC_DO2_SEND, In::Panel),
    Sent("F0 03"),
    UnitSends("F0 03"),
    {Act::ExpectLit, In::Panel, IDC_DO_LAMP_FIRST + 1},
    Press(IDC_DO1_SEND, In::Panel),
    Sent("F0 02"),
};

// The count every second while Auto is checked; its interval field is
// locked meanwhile.
constexpr Step kTimer[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 00"),
    Sent("E0 00 E4"),
    UnitSends("E4 00"),
    Sent("E6"),
    Enabled(IDC_COUNT_AUTO),
    Press(IDC_COUNT_AUTO),
    {Act::ExpectChecked, In::Main, IDC_COUNT_AUTO},
    Disabled(IDC_COUNT_INTERVAL),
    Sent("F5 04"),
    Sent("F5 04"),
    Press(IDC_COUNT_AUTO),
    {Act::ExpectUnchecked, In::Main, IDC_COUNT_AUTO},
    Enabled(IDC_COUNT_INTERVAL),
    {Act::DropRepeats, In::Main, 0, "F5 04"},
};

constexpr Step kDisconnect[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    {Act::ExpectPanel},
    Press(IDC_CONNECT),
    {Act::ExpectClosed},
    Text(IDC_CONNECT, "Connect"),
    Text(IDC_UNIT_ID, ""),
    Text(IDC_MODEL_NAME, ""),
    Enabled(IDC_ADDRESS),
    Disabled(IDC_PULSE_MODE_SWITCH),
    {Act::ExpectNoPanel},
};

// A KV-11 has no pulse mode: the console lets it go and says why, in the
// Japanese text, which must show as written on every system.
constexpr Step kModelWithoutPulseMode[] = {
    Connect,
    Sent("55 55"),
    UnitSends("1E 00"),
    {Act::ExpectClosed},
    {Act::ExpectMessage, In::Main, 0, "該当の機種はパルスモード機能に対応していません。"},
    Text(IDC_CONNECT, "Connect"),
    Text(IDC_MODEL_NAME, ""),
};

// The unit closes its connection before identification, in the middle of
// each kind of reply and between replies. Each time the operator is told, and
// Connect works again at once.
constexpr Step kUnitCloses[] = {
    Connect, Sent("55 55"), UnitClosesAfter(""),                   // before identification
    Connect, Sent("55 55"), UnitClosesAfter("0E"),                 // identification without its second byte
    Connect, Sent("55 55"), UnitClosesAfter("0E 00"),              // between replies
    Connect, Sent("55 55"), UnitClosesAfter("0E 00 E0"),           // output state
    Connect, Sent("55 55"), UnitClosesAfter("0E 00 E4"),           // pulse mode
    Connect, Sent("55 55"), UnitClosesAfter("0E 00 E6 21"),        // setting
    Connect, Sent("55 55"), UnitClosesAfter("0E 00 F7"),           // continuous measurement
    Connect, Sent("55 55"), UnitClosesAfter("0E 00 F5 00 01 02"),  // count
    Connect, Sent("55 55"), UnitSends("0E 03"), Sent("E0 00 E4"),
    Text(IDC_MODEL_NAME, "KV-10"),
};

// The operator connects again while the refused model's message is still
// open; the old connection has no say in the new one.
constexpr Step kRefusedThenConnectAtOnce[] = {
    Connect,
    Sent("55 55"),
    UnitSends("1E 00"),
    {Act::ExpectClosed},
    Connect,
    Sent("55 55"),
    {Act::ExpectMessage, In::Main, 0, "該当の機種はパルスモード機能に対応していません。"},
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    Text(IDC_MODEL_NAME, "KV-10"),
    {Act::ExpectPanel},
    Enabled(IDC_CONNECT),
};

// The old receiver is held up inside a reply, waiting for the user interface,
// while the operator disconnects and connects again: first inside an
// identification reply, then after the unit has gone. Nothing of the old
// connection reaches the new one or the window.
constexpr Step kReconnectWhileTheReceiverIsHeldUp[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    Press(IDC_PANEL_RECEIVE, In::Panel),
    Sent("55 55"),
    UnitSends("0E 03"),
    {Act::HoldReceiver},
    Press(IDC_CONNECT),
    Connect,
    Sent("55 55"),
    {Act::ExpectQuiet},
    Text(IDC_CONNECT, "Disconnect"),
    Disabled(IDC_CONNECT),
    Text(IDC_MODEL_NAME, ""),
    {Act::ExpectNoPanel},
    {Act::ExpectNoMessage},
    UnitSends("DF 0F"),
    Sent("E4"),
    Text(IDC_MODEL_NAME, "KV-15"),
    {Act::UnitCloses},
    {Act::HoldReceiver},
    Press(IDC_CONNECT),
    Connect,
    Sent("55 55"),
    {Act::ExpectQuiet},
    {Act::ExpectNoMessage},
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    Text(IDC_MODEL_NAME, "KV-10"),
};

// Disconnect while count replies pour in.
constexpr Step kDisconnectDuringAFlood[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    UnitSends("E4 00"),
    Sent("E6"),
    {Act::UnitFloods, In::Main, 20000, "F5 00 00 00 01"},
    Text(IDC_COUNT, "1"),
    Press(IDC_CONNECT),
    {Act::ExpectClosed},
    Text(IDC_CONNECT, "Connect"),
    Text(IDC_COUNT, ""),
    {Act::ExpectNoMessage},
};

// 0.0.0.0 is no unit's address: Windows refuses it, and so does the console
// everywhere, where Linux would connect to this host.
constexpr Step kAddressZero[] = {
    {Act::Type, In::Main, IDC_ADDRESS, "0.0.0.0"},
    {Act::Type, In::Main, IDC_PORT, "{port}"},
    Press(IDC_CONNECT),
    {Act::ExpectMessage, In::Main, 0, "IP:0.0.0.0   Port:{port}", "Connection failed."},
    {Act::ExpectNoConnection},
    Text(IDC_CONNECT, "Connect"),
    Enabled(IDC_CONNECT),
};

// A unit that stays connected but reads nothing: the next request cannot be
// handed to the socket, and within its bound the connection is lost instead
// of the window hanging in the send.
constexpr Step kUnitStopsReading[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    {Act::UnitStopsReading},
    Press(IDC_PANEL_RECEIVE, In::Panel),
    {Act::ExpectMessage, In::Main, 0, "IP:127.0.0.1   Port:{port}", "Connection lost."},
    Text(IDC_CONNECT, "Connect"),
    Enabled(IDC_CONNECT),
    {Act::ExpectNoPanel},
    {Act::UnitCloses},
};

// Tab walks the enabled tab stops of the main window and then of the shown
// panel, in the order of their templates, and comes round again. Return on a
// panel's button presses it; Return and Escape elsewhere do nothing.
constexpr Step kKeyboard[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    UnitSends("E4 00"),
    Sent("E6"),
    UnitSends("E6 01 00"), // DI1, UP, START-STOP: every control of the set-up group is open
    Sent("E7"),
    Enabled(IDC_CONTINUOUS_SWITCH),
    {Act::Focus, In::Main, IDC_CONNECT},
    TabTo(IDC_UNIT_ID),
    TabTo(IDC_MODEL_NAME),
    TabTo(IDC_PULSE_MODE),
    TabTo(IDC_PULSE_MODE_SWITCH),
    TabTo(IDC_PULSE_INPUT),
    TabTo(IDC_EDGE),
    TabTo(IDC_MEASUREMENT_TIME),
    TabTo(IDC_CHATTERING),
    TabTo(IDC_SETUP_RECEIVE),
    TabTo(IDC_SETUP_SEND),
    TabTo(IDC_CONTINUOUS_STATUS),
    TabTo(IDC_CONTINUOUS_SWITCH),
    TabTo(IDC_COUNT_AUTO),
    TabTo(IDC_COUNT_INTERVAL),
    TabTo(IDC_COUNT_RECEIVE),
    TabTo(IDC_COUNT),
    TabTo(IDC_INPUT_POLL_AUTO, In::Panel),
    TabTo(IDC_INPUT_POLL_INTERVAL, In::Panel),
    TabTo(IDC_PANEL_RECEIVE, In::Panel),
    TabTo(IDC_DI_LAMP_FIRST, In::Panel),
    TabTo(IDC_DI_LAMP_FIRST + 1, In::Panel),
    TabTo(IDC_DO_LAMP_FIRST, In::Panel),
    TabTo(IDC_DO_LAMP_FIRST + 1, In::Panel),
    TabTo(IDC_DO_LAMP_FIRST + 2, In::Panel),
    TabTo(IDC_DO1_SEND, In::Panel),
    TabTo(IDC_DO2_SEND, In::Panel),
    TabTo(IDC_DO3_SEND, In::Panel),
    TabTo(IDC_DO1_AUTO, In::Panel),
    TabTo(IDC_DO2_AUTO, In::Panel),
    TabTo(IDC_DO3_AUTO, In::Panel),
    TabTo(IDC_DO1_INTERVAL, In::Panel),
    TabTo(IDC_DO2_INTERVAL, In::Panel),
    TabTo(IDC_DO3_INTERVAL, In::Panel),
    TabTo(IDC_DI_LAMP_FIRST + 2, In::Panel),
    TabTo(IDC_CONNECT), // the address and port fields are closed while connected
    {Act::Focus, In::Panel, IDC_DO1_SEND},
    Key("Return"),
    Sent("F0 01"),
    {Act::Focus, In::Main, IDC_COUNT_INTERVAL},
    Key("Return"),
    Key("Escape"),
    {Act::Focus, In::Main, IDC_CONNECT},
    Key("Escape"),
    {Act::ExpectQuiet},
    Text(IDC_CONNECT, "Disconnect"),
    {Act::ExpectPanel},
};

// What a screen reader is told of the connected console: each control by
// what names it on screen, the lamps as indicators with their state, the
// Send buttons and the switches as toggles of what they switch.
constexpr Step kScreenReader[] = {
    Connect,
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    UnitSends("E0 01"),
    ReaderName(IDC_ADDRESS, "IP Address"),
    ReaderName(IDC_PORT, "Port"),
    ReaderName(IDC_EDGE, "Edge"),
    ReaderName(IDC_MEASUREMENT_TIME, "Measurement time"),
    ReaderName(IDC_CHATTERING, "Chattering"),
    ReaderName(IDC_COUNT_INTERVAL, "Interval"),
    ReaderDescription(IDC_COUNT_INTERVAL, "in seconds"),
    ReaderName(IDC_COUNT, "Pulse Count"),
    ReaderDescription(IDC_SETUP_SEND, "Write the set-up"),
    ReaderName(IDC_PULSE_MODE_SWITCH, "Pulse mode"),
    ReaderOff(IDC_PULSE_MODE_SWITCH),
    ReaderName(IDC_CONTINUOUS_SWITCH, "Continuous measurement"),
    ReaderOff(IDC_CONTINUOUS_SWITCH),
    ReaderDescription(IDC_CONNECT, "Connected to KV-10, unit ID 1"),
    ReaderName(IDC_INPUT_POLL_AUTO, "DI Auto", In::Panel),
    ReaderName(IDC_DO2_INTERVAL, "DO2 Interval", In::Panel),
    ReaderDescription(IDC_DO2_INTERVAL, "in tenths of a second", In::Panel),
    ReaderName(IDC_DI_LAMP_FIRST, "DI1", In::Panel),
    ReaderOff(IDC_DI_LAMP_FIRST, In::Panel),
    ReaderName(IDC_DI_LAMP_FIRST + 1, "DI2", In::Panel),
    ReaderOn(IDC_DI_LAMP_FIRST + 1, In::Panel),
    ReaderName(IDC_DO_LAMP_FIRST, "DO1", In::Panel),
    ReaderOn(IDC_DO_LAMP_FIRST, In::Panel),
    ReaderName(IDC_DO1_SEND, "Output DO1", In::Panel),
    ReaderOn(IDC_DO1_SEND, In::Panel),
    ReaderDescription(IDC_DO1_SEND, "Send: toggles DO1", In::Panel),
    ReaderOff(IDC_DO3_SEND, In::Panel),
    UnitSends("8D 01"), // the same model: DI1 on, DI3 off
    UnitSends("E0 00"),
    Sent("E4"),
    UnitSends("E4 00"), // pulse mode on
    Sent("E6"),
    UnitSends("E6 01 00"), // measurement START-STOP
    Sent("E7"),
    UnitSends("E7 01"), // running
    ReaderOn(IDC_DI_LAMP_FIRST, In::Panel),
    ReaderOff(IDC_DI_LAMP_FIRST + 2, In::Panel),
    ReaderOff(IDC_DO_LAMP_FIRST, In::Panel),
    ReaderOff(IDC_DO1_SEND, In::Panel),
    ReaderOn(IDC_PULSE_MODE_SWITCH),
    Text(IDC_PULSE_MODE_SWITCH, "OFF"),
    ReaderOn(IDC_CONTINUOUS_SWITCH),
    Text(IDC_CONTINUOUS_SWITCH, "STOP"),
    Press(IDC_CONNECT),
    {Act::ExpectClosed},
    ReaderDescription(IDC_CONNECT, ""),
    ReaderOff(IDC_PULSE_MODE_SWITCH),
    ReaderOff(IDC_CONTINUOUS_SWITCH),
};

// Connect pressed from the keyboard disables itself; the focus goes nowhere,
// as the dialog manager leaves it, and comes back to the button, now
// "Disconnect", once the unit has answered. After a refused model's message
// the dialog manager, finding no focus to give back, gives it to the first
// tab stop: the address, where the operator types the next unit's.
constexpr Step kFocusAfterConnect[] = {
    {Act::ConnectByKeyboard},
    Sent("55 55"),
    UnitSends("0E 03"),
    Sent("E0 00 E4"),
    Text(IDC_CONNECT, "Disconnect"),
    {Act::ExpectFocus, In::Main, IDC_CONNECT},
    Press(IDC_CONNECT),
    {Act::ExpectClosed},
    {Act::ConnectByKeyboard},
    Sent("55 55"),
    UnitSends("1E 00"),
    {Act::ExpectClosed},
    {Act::ExpectMessage, In::Main, 0, "該当の機種はパルスモード機能に対応していません。"},
    Text(IDC_CONNECT, "Connect"),
    {Act::ExpectFocus, In::Main, IDC_ADDRESS},
};

constexpr Scenario kScenarios[] = {
    {"StartUp", kStartUp},
    {"ConnectAndIdentify", kConnectAndIdentify},
    {"PulseModeAndSetting", kPulseModeAndSetting},
    {"Count", kCount},
    {"OutputToggle", kOutputToggle},
    {"Timer", kTimer},
    {"Disconnect", kDisconnect},
    {"ModelWithoutPulseMode", kModelWithoutPulseMode},
    {"UnitCloses", kUnitCloses},
    {"RefusedThenConnectAtOnce", kRefusedThenConnectAtOnce},
    {"ReconnectWhileTheReceiverIsHeldUp", kReconnectWhileTheReceiverIsHeldUp},
    {"DisconnectDuringAFlood", kDisconnectDuringAFlood},
    {"AddressZero", kAddressZero},
    {"UnitStopsReading", kUnitStopsReading},
    {"Keyboard", kKeyboard},
    {"ScreenReader", kScreenReader},
    {"FocusAfterConnect", kFocusAfterConnect},
};

} // namespace

std::span<const Scenario> Scenarios() { return kScenarios; }

const char* NameOf(Act act) {
    constexpr const char* kNames[] = {
        "Connect",       "Type",           "Press",          "UnitSends",       "UnitFloods",    "UnitCloses",
        "UnitClosesAfter", "HoldReceiver", "Focus",          "Key",             "TabTo",         "ExpectSent",
        "DropRepeats",   "ExpectClosed",   "ExpectQuiet",    "ExpectNoConnection", "ExpectText", "ExpectEnabled",
        "ExpectDisabled", "ExpectChecked", "ExpectUnchecked", "ExpectLit",      "ExpectDark",    "ExpectPanel",
        "ExpectNoPanel", "ExpectMessage",  "ExpectNoMessage", "ExpectFocus",   "ExpectReaderName",
        "ExpectReaderDescription", "UnitStopsReading", "ConnectByKeyboard", "ExpectReaderOn", "ExpectReaderOff",
    };
    static_assert(std::size(kNames) == static_cast<std::size_t>(Act::ExpectReaderOff) + 1);
    return kNames[static_cast<int>(act)];
}
