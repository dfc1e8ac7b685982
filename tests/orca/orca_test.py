#!/usr/bin/env python3
"""The console under the real Orca: what a blind operator hears.

Run inside a private session bus by tests/run_orca_test.sh. Starts a virtual
display with a window manager, a simulated unit, the console and Orca with a
debug file; presses keys as the operator does (xdotool) and waits, with
generous deadlines and never a fixed sleep, for the phrases Orca must speak.
Orca without a speech synthesiser still writes each phrase to its debug file
as a line "SPEECH OUTPUT: '...'".

  orca_test.py KORRIN KORRIN_SIM [--explore]

--explore prints what Orca says after each step instead of checking it.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE = 60  # seconds for a phrase: a loaded two-core machine is slow
QUIET = 1.5    # in explore mode, a step is done when Orca has said nothing for this long

KORRIN, KORRIN_SIM = sys.argv[1], sys.argv[2]
EXPLORE = "--explore" in sys.argv
work = tempfile.mkdtemp(prefix="korrin-orca-")
log_path = os.path.join(work, "orca-debug.out")
processes = []


def start(argv, **kwargs):
    process = subprocess.Popen(argv, **kwargs)
    processes.append(process)
    return process


def stop_all():
    for process in reversed(processes):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
    for process in reversed(processes):
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


def wait_until(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("gave up waiting for " + what)


def debug_log():
    try:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            return log.read()
    except FileNotFoundError:
        return ""


def spoken():
    """Every phrase Orca has spoken so far, in order."""
    return re.findall(r"SPEECH OUTPUT: '(.*?)'", debug_log())


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


# What Orca echoes for a key it has handled; the next key waits for it, so
# that keys never run ahead of a slow reader.
# Orca does not echo the arrows and End, which move in a list.
ECHO = {"Tab": "tab", "space": "space", "KP_Enter": "return"}


def key(name):
    before = len(spoken())
    if name.startswith("Insert+"):
        xdotool("keydown", "Insert")
        xdotool("key", name[len("Insert+"):])
        xdotool("keyup", "Insert")
    else:
        xdotool("key", name)
    echo = ECHO.get(name)
    if echo:
        wait_until(lambda: any(line.strip() == echo for line in spoken()[before:]), "Orca to echo " + name)


# Where Orca believes the focus is, from its debug file: "Changing
# locusOfFocus from [role | name] to [role | name]". Tab waits for this
# rather than for the announcement: when a control's text changes just as the
# focus reaches it, Orca takes the focus over silently while it handles the
# older change and then speaks only the new text, never the control's name.
LOCUS = re.compile(r"Changing locusOfFocus from .*? to \[(.*?) \| (.*?)\]")


def focus_moved(since):
    """The focus Orca took up first after this position in its debug file, as "name role"."""
    moved = LOCUS.search(debug_log(), since)
    return moved and moved.group(2) + " " + moved.group(1)


def tab_to(pattern, limit=30):
    """Tab until Orca's focus is on a control whose "name role" matches the pattern."""
    for _ in range(limit):
        before = len(debug_log())
        key("Tab")
        if re.search(pattern, wait_until(lambda: focus_moved(before), "Orca's focus to move")):
            return
    raise AssertionError("Tab never reached " + pattern)


def act(action):
    kind, _, argument = action.partition(":")
    if kind == "key":
        key(argument)
    elif kind == "tab":
        tab_to(argument)
    elif kind == "type":
        xdotool("type", "--delay", "80", argument)
    else:
        raise ValueError(action)


def step(description, actions, phrases):
    """Carries out the actions; Orca must then speak each phrase (a regular
    expression matched against one spoken line), in order."""
    before = len(spoken())
    for action in actions:
        act(action)
    if EXPLORE:
        last, changed = len(spoken()), time.monotonic()
        while time.monotonic() - changed < QUIET:
            time.sleep(0.1)
            if len(spoken()) != last:
                last, changed = len(spoken()), time.monotonic()
        print("%-44s -> %s" % (description, spoken()[before:]), flush=True)
        return
    start = before
    for phrase in phrases:
        def said():
            lines = spoken()[start:]
            for index, line in enumerate(lines):
                if re.search(phrase, line):
                    return start + index + 1
            return None
        try:
            start = wait_until(said, phrase)
        except AssertionError:
            print("FAIL: %s: waited for %r; Orca said %r" % (description, phrase, spoken()[before:]), flush=True)
            raise
    print("ok: %-44s -> %s" % (description, " | ".join(spoken()[before:start])), flush=True)


# What the operator does, and what Orca must say, a row of the table each.
# The console starts with the focus on the address field.
def rows(port):
    return [
        ("the window shows", [], [r"Korrin V1\.01 frame", r"IP Address"]),
        ("address and port typed, Tab to Connect",
         ["type:127.0.0.1", "key:Tab", "key:ctrl+a", "type:" + port, "key:Tab"], [r"^Connect push button"]),
        ("Connect: connected, the model, on Disconnect",
         ["key:space"], [r"^Disconnect push button", r"Connected to KV-10, unit ID 1"]),
        ("the window's title on demand", ["key:Insert+KP_Enter"], [r"^Korrin V1\.01$"]),
        ("Tab to the pulse mode switch", ["tab:^Pulse mode check box"], [r"^Pulse mode check box not checked"]),
        ("pulse mode ON pressed: the mode is on", ["key:space"], [r"^checked$"]),
        ("Tab to a set-up list", ["tab:^Edge combo box"], [r"^UP\.?$"]),
        ("where am I on the list", ["key:KP_Enter"], [r"^Edge combo box", r"^UP"]),
        ("Down on a closed list", ["key:Down"], [r"^DOWN$"]),
        ("Up on a closed list", ["key:Up"], [r"^UP$"]),
        ("measurement time START-STOP", ["tab:^Measurement time combo box", "key:End"], [r"^START-STOP$"]),
        ("the set-up written", ["tab:^Send push button", "key:space"], []),
        ("Tab to the measurement switch", ["tab:^Continuous measurement check box"],
         [r"^Continuous measurement check box not checked"]),
        ("measurement START pressed: it runs", ["key:space"], [r"^checked$"]),
        ("DI Auto on", ["tab:^DI Auto check box", "key:space"], [r"^checked$"]),
        ("Tab to lamp DI1", ["tab:^DI1 check box"], []),
        ("the focused lamp follows DI1", [], [r"^(not )?checked$", r"^(not )?checked$"]),
        ("Tab to DO1's Send", ["tab:^Output DO1 check box"], [r"^Output DO1 check box not checked"]),
        ("DO1's Send pressed: DO1 is on", ["key:space"], [r"^checked$"]),
        ("flat review of the DO1 line", ["key:KP_Up"], [r"checked DO1 checked Output DO1"]),
    ]


def main():
    env = dict(os.environ)
    display = start(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                    stdout=subprocess.PIPE)
    number = display.stdout.readline().decode().strip()
    env["DISPLAY"] = os.environ["DISPLAY"] = ":" + number
    start(["xfwm4", "--compositor=off"], env=env, stderr=subprocess.DEVNULL)
    wait_until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                     capture_output=True, text=True, env=env).stdout,
               "the window manager")
    unit = start([KORRIN_SIM, "--port", "0", "--inputs", "0", "--rate", "1"], stdout=subprocess.PIPE, env=env)
    port = re.search(r":(\d+)", unit.stdout.readline().decode()).group(1)
    prefs = os.path.join(work, "orca-prefs")
    os.makedirs(prefs)
    # Without a synthesiser, Orca still writes every phrase to its debug
    # file; with speech turned off it would leave out its messages (the
    # title, for one).
    orca_env = dict(env, KORRIN_ORCA_DEBUG_FILE=log_path,
                    PYTHONPATH=os.path.dirname(os.path.abspath(__file__)))
    start(["/usr/bin/python3", "/usr/bin/orca", "--replace", "-d", "braille", "-u", prefs,
           "--debug-file", log_path], env=orca_env,
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Its event loop, not only its keyboard listener: a console whose window
    # came up before that was now and then never announced.
    wait_until(lambda: "ORCA: Starting registry" in debug_log(), "Orca to take events")
    console_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    start([KORRIN], env=console_env)
    window = wait_until(lambda: subprocess.run(["xdotool", "search", "--name", "Korrin V1.01"],
                                               capture_output=True, text=True).stdout.split(),
                        "the console's window")[0]
    wait_until(lambda: subprocess.run(["xdotool", "windowactivate", "--sync", window],
                                      capture_output=True).returncode == 0, "the console's window to be active")
    for description, actions, phrases in rows(port):
        step(description, actions, phrases)
    bad = [line for line in debug_log().splitlines() if "bad content sent to speak" in line]
    if bad and not EXPLORE:
        raise AssertionError("Orca was sent bad content: " + bad[0])
    print("Orca said everything the operator needs; its log is " + log_path, flush=True)


try:
    main()
finally:
    stop_all()
