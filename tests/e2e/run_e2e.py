#!/usr/bin/env python3
"""End-to-end checks of the real `quillon`, driven from outside like a user:
sign in through the browser, press the hotkey in another application, and see
what arrives there.

  run_e2e.py --build-dir B --source-dir S [--app PROGRAM] CASE
  CASE: dictation | delivery | no-time-left | sign-in-refused | local-stack | second-launch | real-browser | wayland

Run inside scripts/with-test-session.sh (CTest does that); local-stack and
real-browser also inside scripts/local-stack.sh --account-on-stdin; wayland starts
its own headless sway beside them (tests/host/wayland_session.sh).
"""
import argparse
import glob
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.parse

import real_browser
from e2e_session import E2eFailure, Session, peer_timestamped, wait_for
from wayland_e2e import case_wayland

# Umlauts, a dash, CJK and an emoji: everything the typing path must carry.
TOKENS = ["Grüße", " aus Köln", " – 日本 😀"]
PHRASE = "".join(TOKENS)
HOTKEY = "ctrl+alt"  # the first-run main hotkey on X11
REWRITE_MODE = "translate-de"  # the backend peer rewrites to "<transcript> [<mode id>]"


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def check(condition, message):
    if not condition:
        raise E2eFailure(message)


def step(text):
    print(f"--- {text}", flush=True)


def prepare_store(session, hold_mode, active_mode=None):
    """Onboarding marked done and the recording mode chosen, through the store
    the app reads at start."""
    session.store_write("onboarding_complete", "true")
    session.store_write("hotkey_hold_mode", "true" if hold_mode else "false")
    session.store_write("post_process_active_mode_id", active_mode or "")


def wait_ready(session, since=0):
    """The home screen is up and the host knows the hotkey."""
    session.wait_log("home screen", "Screen shown: home", 30, since)
    session.wait_log("dictation ready", "DictationService initialized", 30, since)


def sign_in(session, since=0):
    """Presses "Login" (the only button: Tab reaches it) with the keyboard; the
    browser script does the rest."""
    session.wait_log("login screen", "Screen shown: login", 30, since)
    session.key("windowfocus", "--sync", session.app_window_id)
    session.key("key", "--clearmodifiers", "Tab", "space")
    session.wait_log("the browser opened", "opening the sign-in page", 20, since)


def speech_connections(session):
    return [l for l in session.speech.text_lines() if " open" in l and "connection " in l]


def sent_messages(session, connection):
    prefix = f"connection {connection} sent "
    return [peer_timestamped(l)[1] for l in session.speech.text_lines() if prefix in l]


def lengths_since(session, moment):
    return [n for t, n in session.text_changes() if t >= moment and n > 0]


def hold_dictation(session, expected, pasted=True):
    """Holds the hotkey until the peer has sent every token, then releases."""
    connection = len(speech_connections(session))
    session.focus_text_window()
    session.clear_text()
    started = time.time()
    session.key("keydown", HOTKEY)
    try:
        wait_for("every token sent", lambda: len(sent_messages(session, connection)) >= len(TOKENS), 30)
        time.sleep(0.3)  # the preview shows what the peer sent
    finally:
        session.key("keyup", HOTKEY)
    wait_for(f"{expected!r} in the text window", lambda: session.typed() == expected, 30)
    if pasted:  # one paste: the text window goes from empty to the whole phrase at once
        lengths = set(lengths_since(session, started))
        check(lengths == {utf16_length(expected)}, f"not pasted in one piece (lengths {sorted(lengths)})")


def toggle_dictation(session, expected):
    connection = len(speech_connections(session))
    session.focus_text_window()
    session.clear_text()
    started = time.time()
    session.key("key", HOTKEY)
    # Typed live: the whole phrase is there before the second press, and it grew on the way.
    wait_for(f"{expected!r} typed live", lambda: session.typed() == expected, 30)
    # Live: its start was typed before the peer sent the last words.
    first_typed = min(t for t, n in session.text_changes() if t >= started and n > 0)
    last_sent = [peer_timestamped(l)[0] for l in session.speech.text_lines()
                 if f"connection {connection} sent " in l][len(TOKENS) - 1]
    check(first_typed < last_sent, "nothing was typed before the last words arrived")
    session.screenshot("toggle_recording")
    session.key("key", HOTKEY)
    session.speech.wait_line("end of audio", lambda l: f"connection {connection} end of audio" in l, 30)
    time.sleep(1.0)  # anything typed after the stop would show up now
    check(session.typed() == expected, f"text changed after the stop: {session.typed()!r}")


PASTE_LAST_HOTKEY = "control+shift+l"


def paste_last_again(session, expected):
    """The real "paste last" hotkey, pressed with xdotool: the last dictation arrives
    again in the focused window, and no dictation starts."""
    session.wait_log("the paste-last hotkey", '"paste last" → control+shift+l', 30)
    connections = len(speech_connections(session))
    session.focus_text_window()
    session.clear_text()
    session.key("key", "ctrl+shift+l")
    wait_for(f"{expected!r} pasted again", lambda: session.typed() == expected, 20)
    time.sleep(0.5)
    check(session.typed() == expected, f"the text window holds {session.typed()!r}")
    check(len(speech_connections(session)) == connections, "the paste-last hotkey started a dictation")


def assert_clean_log(session):
    secrets = session.stored_secrets()
    check(secrets, "no session in the keychain after signing in")
    session.assert_no_secrets_logged(secrets)


def case_dictation(session):
    session.start_peers(TOKENS)
    session.start_text_window()
    audio = session.audio_file(6)

    step("sign in through the browser (hold mode)")
    prepare_store(session, hold_mode=True)
    session.store_write("paste_last_hotkey", PASTE_LAST_HOTKEY)
    session.start_app(audio)
    sign_in(session)
    session.wait_log("sign-in", "Login success", 60)
    wait_ready(session)
    session.screenshot("home_after_sign_in")

    step("hold: released -> pasted")
    hold_dictation(session, PHRASE)
    assert_clean_log(session)

    step("paste last: its hotkey pastes the dictation again into another process's window")
    paste_last_again(session, PHRASE)

    step("toggle: typed live")
    session.stop_app()
    prepare_store(session, hold_mode=False)
    since = len(session.log_text())
    session.start_app(audio)
    wait_ready(session, since)
    toggle_dictation(session, PHRASE)
    assert_clean_log(session)

    step("mode-bound hold dictation: the backend's rewrite is typed")
    session.stop_app()
    prepare_store(session, hold_mode=True, active_mode=REWRITE_MODE)
    since = len(session.log_text())
    session.start_app(audio)
    wait_ready(session, since)
    hold_dictation(session, f"{PHRASE} [{REWRITE_MODE}]", pasted=False)
    assert_clean_log(session)


# The same phrase as the service really sends it: interim words that are
# revised ("au" -> "aus Köln", "日" -> "–" -> "– 日本 😀") before they are final.
REVISED_TOKENS = ["Grüße", " au~", " aus Köln", " – 日~", " –~", " – 日本 😀"]
REPRESS_GAPS_MS = (0, 20, 50, 200)
FINALISE_DELAYS_MS = (0, 300)


def squeezed(text):
    return "".join((text or "").split())


def repress_pair(session, hold, gap_ms):
    """Two dictations, the second pressed `gap_ms` after the first one's
    release (or stop) while the service may still be finalising the first."""
    first = len(speech_connections(session))
    session.focus_text_window()
    session.clear_text()
    for n in range(2):
        if n:
            time.sleep(gap_ms / 1000)
        connection = first + n
        tokens_sent = lambda: len([m for m in sent_messages(session, connection) if '"tokens":[{' in m])
        session.key("keydown" if hold else "key", HOTKEY)
        wait_for(f"dictation {n + 1}: every token sent", lambda: tokens_sent() >= len(REVISED_TOKENS), 30)
        session.key("keyup" if hold else "key", HOTKEY)
    expected = squeezed(PHRASE * 2)
    wait_for("both dictations in the text window", lambda: squeezed(session.typed()) == expected, 30)
    time.sleep(1.0)  # a late duplicate or stray word would arrive now
    check(squeezed(session.typed()) == expected, f"after both dictations: {session.typed()!r}")


def dropped_dictation(session, hold):
    """The service cuts the connection mid-dictation: the dictation goes on, what
    arrived is delivered at its end and the user is told; once the service
    answers again the whole take is transcribed again and the rest of the
    phrase follows in the same window, once."""
    connection = len(speech_connections(session))
    session.speech.send("drop-after-bytes 14000")  # after three token messages
    try:
        session.focus_text_window()
        session.clear_text()
        since = len(session.log_text())
        session.key("keydown" if hold else "key", HOTKEY)
        session.speech.wait_line("the drop", lambda l: f"connection {connection} closed" in l, 30)
        time.sleep(0.3)
        session.screenshot(f"dropped_{'hold' if hold else 'toggle'}")
        session.key("keyup" if hold else "key", HOTKEY)
        try:
            wait_for("the words before the drop", lambda: squeezed(session.typed()) == squeezed("Grüße aus Köln"), 20)
        except E2eFailure:
            raise E2eFailure(f"after the drop the window holds {session.typed()!r}")
        session.wait_log("the user is told", "Connection lost", 20, since)
    finally:
        session.speech.send("drop-after-bytes 0")
    wait_for("the rest after the retry", lambda: squeezed(session.typed()) == squeezed(PHRASE), 40)
    time.sleep(1.0)  # a second copy would arrive now
    check(squeezed(session.typed()) == squeezed(PHRASE), f"after the retry the window holds {session.typed()!r}")


def takes_of(pid):
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "quillon", "takes")
    return glob.glob(os.path.join(folder, f"*-{pid}-*.pcm"))


def clipboard():
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return result.stdout.decode("utf-8", errors="replace")


def settled_text(session, quiet=1.0, limit=15):
    """The text window's text once it has not changed for `quiet` seconds."""
    deadline = time.monotonic() + limit
    last, since = session.typed(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = session.typed()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def killed_mid_dictation(session, hold, audio):
    """The app is killed (SIGKILL) mid-dictation: at the next start the take is
    transcribed and offered on the clipboard, never typed, and its file goes."""
    connection = len(speech_connections(session))
    session.focus_text_window()
    session.clear_text()
    session.key("keydown" if hold else "key", HOTKEY)
    session.speech.wait_line("the take under way", lambda l: f"connection {connection} sent " in l, 30)
    pid = session.app.popen.pid
    check(takes_of(pid), "no take file while recording")
    os.killpg(pid, signal.SIGKILL)
    session.app.popen.wait()
    if hold:
        session.key("keyup", HOTKEY)
    check(takes_of(pid), "the killed app's take is gone")
    # Toggle mode typed the settled words as they came; keys the app sent just
    # before it died may still be on their way to the window.
    typed = settled_text(session)
    session.stop_app()
    since = len(session.log_text())
    session.start_app(audio)
    wait_ready(session, since)
    session.wait_log("the take is recovered", "Recovered a dictation from an earlier run", 40, since)
    wait_for("the take on the clipboard", lambda: squeezed(clipboard()) == squeezed(PHRASE), 20)
    check(not takes_of(pid), "the recovered take's file is still there")
    check(session.typed() == typed, f"the recovered take was typed: {session.typed()!r}")


MODE_HOTKEY = "ctrl+shift+g"  # bound to REWRITE_MODE through the store


def mode_hotkey_in_terminal(session):
    """The mode hotkey held in a terminal: the terminal never sees it (no Ctrl+G,
    no auto-repeated G), and the mode's rewrite arrives there."""
    received = os.path.join(session.workdir, "terminal.txt")
    window_file = os.path.join(session.workdir, "terminal.window")
    session.start("xterm", ["xterm", "-u8", "-geometry", "80x10+40+400", "-e", "sh", "-c",
                            f"stty raw -echo; echo $WINDOWID > '{window_file}'; exec cat > '{received}'"],
                  env=dict(os.environ, LC_ALL="C.UTF-8"))
    wait_for("the terminal", lambda: os.path.exists(window_file) and open(window_file).read().strip(), 20)
    session.focus_window(open(window_file).read().strip())
    connection = len(speech_connections(session))
    session.key("keydown", MODE_HOTKEY)
    try:
        wait_for("every token sent", lambda: len(sent_messages(session, connection)) >= len(REVISED_TOKENS), 30)
        time.sleep(1.0)  # long enough for the key to auto-repeat
    finally:
        session.key("keyup", MODE_HOTKEY)

    def terminal_text():
        with open(received, encoding="utf-8", errors="replace") as f:
            return f.read()

    wait_for("the rewrite in the terminal", lambda: terminal_text().endswith(f"[{REWRITE_MODE}]"), 30)
    time.sleep(0.5)
    text = terminal_text()
    check("\x07" not in text, f"the terminal received Ctrl+G: {text!r}")
    check(squeezed(text) == squeezed(f"{PHRASE} [{REWRITE_MODE}]"), f"the terminal holds {text!r}")


def case_delivery(session):
    session.start_peers(REVISED_TOKENS, bytes_per_message=4000)
    session.start_text_window()
    audio = session.audio_file(6)
    prepare_store(session, hold_mode=True)
    session.store_write("post_process_mode_hotkey_overrides_v1", json.dumps({REWRITE_MODE: "control+shift+g"}))
    session.start_app(audio)
    sign_in(session)
    session.wait_log("sign-in", "Login success", 60)
    wait_ready(session)
    session.wait_log("the mode hotkey", '🪄 hotkey: registered "Translate to German"', 30)
    step("hold: the mode hotkey held in a terminal")
    mode_hotkey_in_terminal(session)
    for hold in (True, False):
        if not hold:
            session.stop_app()
            prepare_store(session, hold_mode=False)
            since = len(session.log_text())
            session.start_app(audio)
            wait_ready(session, since)
        for delay in FINALISE_DELAYS_MS:
            session.speech.send(f"end-delay {delay}")
            for gap in REPRESS_GAPS_MS:
                step(f"{'hold' if hold else 'toggle'}: pressed again {gap} ms after, service finalising "
                     f"{delay} ms late")
                repress_pair(session, hold, gap)
        session.speech.send("end-delay 0")
        step(f"{'hold' if hold else 'toggle'}: the connection drops mid-dictation")
        dropped_dictation(session, hold)
    step("toggle: the app is killed mid-dictation")
    killed_mid_dictation(session, False, audio)
    assert_clean_log(session)


def case_no_time_left(session):
    used_up = {"planName": "FREE", "planID": "free", "maxAllowedSeconds": 300,
               "currentMonthUsageSeconds": 300, "hourPackRemainingSeconds": 0,
               "isOrganizationBilling": False, "isOrganizationOwner": False, "organizationMemberCount": 0}
    session.start_peers(TOKENS, sub_data=used_up)
    session.start_text_window()
    prepare_store(session, hold_mode=True)
    session.start_app(session.audio_file(4))
    sign_in(session)
    session.wait_log("sign-in", "Login success", 60)
    wait_ready(session)
    session.wait_log("billing loaded", "Billing data loaded", 30)

    step("hotkey with no time left: refused, nothing typed")
    session.focus_text_window()
    session.clear_text()
    session.key("keydown", HOTKEY)
    time.sleep(1.0)
    session.key("keyup", HOTKEY)
    session.wait_log("refusal", "Cannot start: no remaining time", 20)
    time.sleep(1.0)
    session.screenshot("no_time_left")
    check(session.typed() == "", f"text typed with no time left: {session.typed()!r}")
    check(not speech_connections(session), "the speech service was contacted with no time left")

    step('"No Time Remaining" dialog: its default action "Upgrade" opens the billing page')
    session.focus_window(session.app_window_id)
    session.key("key", "--clearmodifiers", "Return")
    billing = session.backend_url + "/Billing"
    wait_for("the billing page in the browser", lambda: billing in open(session.browser_log).read(), 15)
    assert_clean_log(session)


def refused_sign_in(session, browser_mode, what, reason):
    since = len(session.log_text())
    session.start_app(session.audio_file(1), browser_mode=browser_mode)
    sign_in(session, since)
    session.wait_log(what, "Login error", 60, since)
    check(reason in session.log_text()[since:], f"{what}: the log does not give the reason {reason!r}")
    time.sleep(0.5)
    session.screenshot(f"sign_in_{browser_mode}")
    check("Login success" not in session.log_text()[since:], f"{what}: signed in anyway")
    check(not session.stored_secrets(), f"{what}: a session was stored")
    check(session.store_read("user_sub") is None, f"{what}: a user was stored")
    session.stop_app()


def case_sign_in_refused(session):
    session.start_peers(TOKENS)
    session.start_text_window()
    prepare_store(session, hold_mode=True)

    step("the user cancels at the provider: the callback carries an error")
    session.provider_get("/test/interaction?deny=access_denied")
    refused_sign_in(session, "login", "cancelled sign-in", "access_denied")

    step("a forged callback (wrong state) is refused")
    session.provider_get("/test/interaction?deny=")
    refused_sign_in(session, "forge", "forged callback", "state mismatch")
    session.assert_no_secrets_logged([])


SPOKEN = "this is a test of the dictation system"  # recognised word for word here


def words(text):
    return re.findall(r"[a-z']+", (text or "").lower())


def case_local_stack(session):
    """The whole service on this machine: the local provider's sign-in page,
    speech into the microphone, recognition by the local server, and the
    usage it counted."""
    session.use_local_stack(json.loads(sys.stdin.readline()))
    session.start_text_window()
    pcm = session.spoken_pcm(SPOKEN)
    silence = bytes(16000 * 2)  # 1 s: the pause that ends the phrase

    step("sign in with the local account's password")
    prepare_store(session, hold_mode=True)
    guard = OutsideGuard(session)
    session.start_app(env_changes=guard.app_env())
    sign_in(session)
    session.wait_log("sign-in", "Login success", 60)
    wait_ready(session)

    step("hold the hotkey and speak into the microphone")
    session.focus_text_window()
    session.clear_text()
    held = time.monotonic()
    session.key("keydown", HOTKEY)
    try:
        # The microphone is open and the stream configured: speech from now on is heard.
        session.wait_log("the stream", "Transcription started", 30)
        session.speak_into_microphone(pcm + silence)
    finally:
        session.key("keyup", HOTKEY)
    held = time.monotonic() - held
    released = time.monotonic()
    wait_for("the recognised phrase in the text window", lambda: words(session.typed()) == words(SPOKEN), 30)
    print(f"typed {session.typed()!r}; release -> text in the window: {time.monotonic() - released:.2f} s",
          flush=True)
    session.screenshot("local_stack_dictation")

    step("the usage history shows the session")
    session.wait_log("the duration report", "Duration saved", 30)
    token = session.store_read("access_token")
    sub = session.store_read("user_sub")
    check(token and sub, "no access token or user in the keychain after signing in")
    history = session.backend_post("/api/transcripts/usage-history", {"subid": sub}, token)
    durations = [row["durationSeconds"] for row in history.get("sessions", [])]
    spoken = len(pcm) / 32000
    check(len(durations) == 1, f"expected one usage session, got {history}")
    # The app reports whole seconds.
    check(int(spoken) <= durations[0] <= held + 1, f"usage of {durations[0]} s for {spoken:.1f} s of speech held "
          f"{held:.1f} s")
    print(f"usage history: {durations[0]:.2f} s for {spoken:.2f} s of speech, hotkey held {held:.2f} s", flush=True)
    assert_clean_log(session)
    secrets = session.stored_secrets() + [session.password]
    stack_logs = glob.glob(os.path.join(os.environ["XDG_DATA_HOME"], "quillon", "local", "*.log"))
    check(stack_logs, "the local service wrote no log")
    for path in stack_logs:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        check(not any(secret in text for secret in secrets), f"a secret reached {os.path.basename(path)}")

    step("a wake from sleep; nothing reached beyond this machine")
    guard.wake()
    guard.check_nothing_left()


class OutsideGuard:
    """The local service's promise: nothing leaves the machine. The app runs
    with its built-in public addresses (update feed, DNS-over-HTTPS resolver)
    as a user's does, a guard preloaded into it (and whatever it starts) that
    records and refuses every connection, datagram or name lookup beyond
    loopback, and a logind of the test's own to send a wake (when automatic
    update checks would read the feed)."""

    # The host looks for updates this long after a wake (AppDelegate's delay)
    # plus a margin: a check that was going to happen has started by then.
    WAKE_CHECK_WAIT = 4.0

    def __init__(self, session):
        self.session = session
        self.log = os.path.join(session.workdir, "outside_connections.log")
        self.guard = os.path.join(session.build_dir, "tests", "e2e", "libe2e_net_guard.so")
        check(os.path.exists(self.guard), f"{self.guard} is not built")
        bus = session.start("system-bus", ["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                           f"--address=unix:path={session.workdir}/system_bus"])
        self.bus_address = bus.wait_line("its address", lambda l: l.startswith("unix:"), 20)[1]
        env = os.environ.copy()
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus_address
        self.logind = session.start("logind", [os.path.join(session.build_dir, "tests", "e2e", "e2e_logind")],
                                    env, stdin=True)
        self.logind.wait_line("the name on the bus", lambda l: l == "ready", 20)

    def app_env(self):
        env = {
            "LD_PRELOAD": self.guard,
            "QUILLON_NET_GUARD_LOG": self.log,
            "DBUS_SYSTEM_BUS_ADDRESS": self.bus_address,
            "QUILLON_UPDATE_FEED_URL": None,
            "QUILLON_DOH_URL": None,
        }
        if "ASAN_OPTIONS" in os.environ:
            # Under the sanitizers the preloaded guard comes before AddressSanitizer's
            # runtime, which would otherwise refuse to start the app.
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
        return env

    def wake(self):
        since = len(self.session.log_text())
        self.logind.send("wake")
        self.session.wait_log("the wake reaching the app", "the system woke", 20, since)
        time.sleep(self.WAKE_CHECK_WAIT)

    def check_nothing_left(self):
        attempts = open(self.log, encoding="utf-8").read().splitlines() if os.path.exists(self.log) else []
        check(not attempts, "the app reached beyond this machine: " + "; ".join(attempts[:10]))


def launch_clean(session, *arguments, timeout=30):
    """`quillon` as the desktop starts it: no QUILLON_* variable, no .env."""
    result = subprocess.run([session.app_program, *arguments], env=real_browser.clean_environment(), cwd=session.workdir,
                            capture_output=True, text=True, timeout=timeout)
    return result.returncode


def case_second_launch(session):
    """Cancel on the login screen, the browser's late answer for the cancelled
    sign-in (carried by a second launch that knows no configuration), and a
    second launch that only brings the running window to the front."""
    session.start_peers(TOKENS)
    session.start_app(session.audio_file(1), browser_mode="ignore")
    sign_in(session)
    authorize = wait_for("the sign-in page in the browser log",
                         lambda: next((l for l in open(session.browser_log) if "/authorize/" in l), None))
    state = urllib.parse.parse_qs(urllib.parse.urlsplit(authorize.strip()).query)["state"][0]

    step("Cancel on the login screen (it has the keyboard focus while the browser step waits)")
    session.key("key", "--clearmodifiers", "space")
    session.wait_log("the cancelled sign-in", "Sign-in was cancelled", 20)

    step("the browser completes the cancelled sign-in late: refused")
    since = len(session.log_text())
    late = "quillon://callback?" + urllib.parse.urlencode({"code": "late-code", "state": state})
    check(launch_clean(session, late) == 0, "the launch carrying the callback did not hand it over")
    session.wait_log("the late answer refused", "state mismatch", 20, since)
    time.sleep(0.5)
    check("Login success" not in session.log_text(), "the late answer signed the user in")
    check(not session.stored_secrets(), "the late answer stored a session")

    step("a second launch brings the first to the front and starts nothing")
    since = len(session.log_text())
    check(launch_clean(session) == 0, "the second launch did not hand over to the running app")
    session.wait_log("the window raised", "Another launch: bringing the window to the front", 20, since)
    check(launch_clean(session, "--if-running") == 0, "--if-running did not find the running app")
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillon$"],
                             capture_output=True, text=True, timeout=10).stdout.split()
    check(len(windows) == 1, f"expected one Quillon window, found {len(windows)}")
    # The icon is handed to the window manager after the first screen: it must still come.
    icon = subprocess.run(["xprop", "-id", windows[0], "_NET_WM_ICON"],
                          capture_output=True, text=True, timeout=10).stdout
    check("Icon (176 x 176)" in icon, f"the window has no icon: {icon.strip()[:80]}")
    check(session.app.popen.poll() is None, "the running app ended")
    session.stop_app()
    check(launch_clean(session, "--if-running") == 1, "--if-running answered without a running app")
    session.assert_no_secrets_logged([])


def env_value(path, key):
    with open(path) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.split("=", 1)[1].strip()
    raise E2eFailure(f"{key} is not in {path}")


def case_real_browser(session):
    """Sign-in as on a desktop: Debian's Chromium shows the local service's
    pages, typed into with xdotool; its external-protocol launch goes through
    the portal's OpenURI on the desktop's bus, which starts `quillon` (clean
    environment) from the handler the app registered; that launch hands the
    callback to the running app, which ends on onboarding. Then a second
    scripts/run-app.sh only raises the window."""
    session.use_local_stack(json.loads(sys.stdin.readline()))
    session.start_text_window()
    sign_in_url = env_value(session.env_file, "AUTHENTIK_URL")
    browser = real_browser.RealBrowser(session, real_browser.origin_of(sign_in_url))
    browser.install()
    try:
        step("Login opens Chromium on the local service's sign-in page")
        session.start_app()
        session.wait_log("the URL handler", "URL handler installed", 30)
        sign_in(session)
        page = browser.wait_page("Sign in · Quillon", 90)
        session.screenshot("real_browser_sign_in")

        step("the password typed into the page, then Allow")
        browser.type_into(page, "Return", text=session.password)
        page = browser.wait_page("Allow access · Quillon", 30)
        browser.type_into(page, "Tab", "Return")

        step("the portal hands the callback to a clean `quillon`, which passes it on")
        session.wait_log("sign-in", "Login success", 60)
        session.wait_log("onboarding", "Screen shown: onboarding", 30)
        check("Another launch: bringing the window to the front" in session.log_text(),
              "the callback did not come through a second launch")
        check(browser.portal_running(), "the portal is not on the desktop's bus")
        browser.wait_page("Signed in · Quillon", 30)
        session.screenshot("real_browser_signed_in")

        step("a second scripts/run-app.sh raises the window and starts no second stack")
        ports = os.path.join(os.environ["XDG_DATA_HOME"], "quillon", "local", "ports")
        with open(ports) as f:
            ports_before = f.read()
        ports_mtime = os.stat(ports).st_mtime_ns
        since = len(session.log_text())
        env = real_browser.clean_environment()
        env["QUILLON_BUILD_DIR"] = session.build_dir
        again = subprocess.run([os.path.join(session.source_dir, "scripts", "run-app.sh")], env=env,
                               cwd=session.workdir, capture_output=True, text=True, timeout=600)
        check(again.returncode == 0 and "already running" in again.stdout,
              f"a second run-app.sh: status {again.returncode}, {again.stdout[-400:]} {again.stderr[-400:]}")
        session.wait_log("the window raised", "Another launch: bringing the window to the front", 20, since)
        with open(ports) as f:
            check(f.read() == ports_before and os.stat(ports).st_mtime_ns == ports_mtime,
                  "the second run-app.sh rewrote the ports file")
        check("Local Quillon service" not in again.stdout, "the second run-app.sh started a stack")
        session.assert_no_secrets_logged(session.stored_secrets())
    finally:
        browser.stop()


CASES = {
    "dictation": case_dictation,
    "delivery": case_delivery,
    "no-time-left": case_no_time_left,
    "sign-in-refused": case_sign_in_refused,
    "local-stack": case_local_stack,
    "second-launch": case_second_launch,
    "real-browser": case_real_browser,
    "wayland": case_wayland,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--app", help="the quillon to drive (default: the build's host/quillon)")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    # A time-out kill of the test still stops everything started here.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.monotonic()
    with Session(args.build_dir, args.source_dir, args.case, args.app) as session:
        try:
            CASES[args.case](session)
        except E2eFailure as failure:
            session.failed = True
            session.screenshot(f"{args.case}_failure")
            print(f"FAIL: {failure}\n(work directory: {session.workdir}; app log below)", flush=True)
            print(session.log_text()[-6000:], flush=True)
            return 1
    print(f"PASS {args.case} in {time.monotonic() - started:.1f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
