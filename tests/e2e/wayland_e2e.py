"""The whole app on a Wayland desktop: headless sway (tests/host/wayland_session.sh)
beside the test session's X server, `quillon` choosing its native Wayland
backend at start, a Wayland-native text window of another process, the hotkey
pressed by another Wayland client (wtype) and `quillon --toggle` run from
outside."""
import json
import os
import socket
import struct
import subprocess
import time

import real_browser
from e2e_session import E2eFailure, wait_for

# Sharp s, a dash, a diaeresis, CJK and an emoji: what the virtual keyboard must carry.
TOKENS = ["Spaß", " – naïve", " – 日本 – 😀"]
PHRASE = "".join(TOKENS)
TEXT_WINDOW_TITLE = "Quillon e2e text window"
# Ctrl+Alt+K: a key on top of the first-run modifiers, as sway binds it.
HOTKEY_KEY = "k"
HOLD_MS = 4000  # the peer has sent every token well before this on a loaded machine


def check(condition, message):
    if not condition:
        raise E2eFailure(message)


def step(text):
    print(f"--- {text}", flush=True)


class Sway:
    """A headless sway of its own; its socket paths are absolute, so the rest of the
    test session (D-Bus, keychain, X server, microphone) stays as it is."""

    def __init__(self, session):
        script = os.path.join(session.source_dir, "tests", "host", "wayland_session.sh")
        # The command prints the compositor's environment, then keeps it up until its input closes.
        self.process = session.start("sway", [script, "sh", "-c", "env; exec cat"], stdin=True)
        self.env = {}
        for name in ("WAYLAND_DISPLAY", "SWAYSOCK"):
            line = self.process.wait_line(name, lambda l, n=name: l.startswith(n + "="), 30)[1]
            self.env[name] = line.split("=", 1)[1]
        self.env.update({"QT_QPA_PLATFORM": "wayland", "XDG_SESSION_TYPE": "wayland"})

    def client_env(self):
        env = os.environ.copy()
        env.update(self.env)
        return env

    def run(self, *argv):
        return subprocess.run(list(argv), env=self.client_env(), capture_output=True, text=True, timeout=30)

    def focus(self, title):
        self.run("swaymsg", f'[title="^{title}$"] focus')
        wait_for(f"{title!r} to have the focus", lambda: self.focused_title() == title)

    def focused_title(self):
        def find(node):
            if node.get("focused"):
                return node.get("name")
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found is not None:
                    return found
            return None
        tree = self.run("swaymsg", "-t", "get_tree", "-r").stdout
        return find(json.loads(tree)) if tree else None

    def binding_commands(self, *wtype_argv):
        """The commands sway runs for the keys wtype presses: every binding event up to
        a marker binding pressed after them (events come in order, so none is missed)."""
        self.run("swaymsg", "bindsym Control+Shift+F12 nop e2e-marker")
        with socket.socket(socket.AF_UNIX) as ipc:
            ipc.settimeout(10)
            ipc.connect(self.env["SWAYSOCK"])
            ipc_send(ipc, 2, b'["binding"]')  # subscribe
            check(json.loads(ipc_receive(ipc)).get("success"), "sway refused the subscription")
            wtype(self, *wtype_argv)
            wtype(self, "-M", "ctrl", "-M", "shift", "-k", "F12", "-m", "shift", "-m", "ctrl")
            commands = []
            while True:
                command = json.loads(ipc_receive(ipc))["binding"]["command"]
                if command == "nop e2e-marker":
                    return commands
                commands.append(command)

    def stop(self):
        # End of input ends the command; the script then takes the compositor down.
        if self.process.popen.poll() is None:
            self.process.popen.stdin.close()
            try:
                self.process.popen.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass


def ipc_send(ipc, kind, payload):
    ipc.sendall(b"i3-ipc" + struct.pack("=II", len(payload), kind) + payload)


def ipc_receive(ipc):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = ipc.recv(n - len(data))
            check(chunk, "sway closed its IPC socket")
            data += chunk
        return data
    size, _ = struct.unpack("=II", exactly(14)[6:])
    return exactly(size)


def wtype(sway, *argv, background=False):
    command = ["wtype", *argv]
    if background:
        return subprocess.Popen(command, env=sway.client_env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
    result = sway.run(*command)
    check(result.returncode == 0, f"wtype {' '.join(argv)}: {result.stderr.strip()}")
    return None


def hotkey_args(hold_ms=None):
    hold = ["-s", str(hold_ms)] if hold_ms else []
    return ["-M", "ctrl", "-M", "alt", "-P", HOTKEY_KEY, *hold, "-p", HOTKEY_KEY, "-m", "alt", "-m", "ctrl"]


def sent_count(session, connection):
    prefix = f"connection {connection} sent "
    return sum(1 for line in session.speech.text_lines() if prefix in line)


def connections(session):
    return sum(1 for line in session.speech.text_lines() if " open" in line and "connection " in line)


def start_app(session, sway, audio, hold_mode):
    session.store_write("onboarding_complete", "true")
    session.store_write("hotkey_hold_mode", "true" if hold_mode else "false")
    session.store_write("hotkey_key", HOTKEY_KEY)
    since = len(session.log_text())
    session.start_app(audio, env_changes=sway.env, find_window=False)
    return since


def wait_ready(session, since):
    session.wait_log("home screen", "Screen shown: home", 30, since)
    session.wait_log("dictation ready", "DictationService initialized", 30, since)
    # The native backend: hotkeys bound in sway, not grabbed on an X server.
    session.wait_log("the hotkeys bound in sway", "Hotkey monitor enabled (desktop shortcuts)", 30, since)
    check("could not be bound" not in session.log_text()[since:], "sway refused a hotkey")


def focus_and_clear(session, sway):
    sway.focus(TEXT_WINDOW_TITLE)
    session.clear_text()


def hold_dictation(session, sway):
    """Ctrl+Alt+K held by another client while the peer sends every token; on the
    release the phrase is pasted into the focused Wayland window."""
    connection = connections(session)
    focus_and_clear(session, sway)
    pressed = time.time()
    held = wtype(sway, *hotkey_args(HOLD_MS), background=True)
    try:
        wait_for("every token sent while the hotkey is held",
                 lambda: sent_count(session, connection) >= len(TOKENS), HOLD_MS / 1000)
        check(held.poll() is None, "the hotkey was let go before the peer sent every token")
    finally:
        _, errors = held.communicate(timeout=30)
    check(held.returncode == 0, f"wtype failed: {errors.decode(errors='replace').strip()}")
    wait_for(f"{PHRASE!r} in the text window", lambda: session.typed() == PHRASE, 30)
    # Pasted: the window goes from empty to the whole phrase at once.
    lengths = {n for t, n in session.text_changes() if t >= pressed and n > 0}
    check(lengths == {len(PHRASE.encode("utf-16-le")) // 2},
          f"not pasted in one piece (lengths {sorted(lengths)})")


def toggle_dictation(session, sway, press):
    """Started and stopped by `press`; the phrase is typed live and nothing follows the stop."""
    connection = connections(session)
    focus_and_clear(session, sway)
    press()
    wait_for(f"{PHRASE!r} typed", lambda: session.typed() == PHRASE, 30)
    press()
    session.speech.wait_line("end of audio", lambda l: f"connection {connection} end of audio" in l, 30)
    time.sleep(1.0)  # anything typed after the stop would show up now
    check(session.typed() == PHRASE, f"text changed after the stop: {session.typed()!r}")


def case_wayland(session):
    sway = Sway(session)
    try:
        run_case(session, sway)
    finally:
        session.stop_app()
        if session.text_window:
            session.text_window.stop()
        sway.stop()


def run_case(session, sway):
    session.start_peers(TOKENS, bytes_per_message=4000)
    audio = session.audio_file(8)

    step("sign in on sway: Login pressed with wtype in the focused Quillon window")
    since = start_app(session, sway, audio, hold_mode=True)
    session.wait_log("login screen", "Screen shown: login", 30, since)
    sway.focus("Quillon")
    wtype(sway, "-k", "Tab", "-k", "space")
    session.wait_log("sign-in", "Login success", 60, since)
    wait_ready(session, since)

    session.start_text_window(env_changes=sway.env)

    step("hold: Ctrl+Alt+K held with wtype, the phrase pasted into a Wayland window")
    hold_dictation(session, sway)

    step("the app told to end (SIGTERM): its hotkey is no longer bound in sway")
    session.stop_app()
    commands = sway.binding_commands(*hotkey_args())
    check(not any("quillon-hotkey" in c for c in commands), f"sway still runs the app's bindings: {commands}")

    step("toggle: Ctrl+Alt+K pressed twice with wtype, the phrase typed live")
    since = start_app(session, sway, audio, hold_mode=False)
    wait_ready(session, since)
    toggle_dictation(session, sway, lambda: wtype(sway, *hotkey_args()))

    step("`quillon --toggle` run from outside starts and stops a dictation")
    # As a desktop shortcut runs it: the desktop's environment, none of the app's settings.
    outside_env = real_browser.clean_environment()
    outside_env.update(sway.env)
    if "ASAN_OPTIONS" in os.environ:
        # Under the sanitizers: this launch only hands the command over and exits, and Qt's
        # Wayland plugin leaves libwayland-client's objects behind at exit (not our code).
        outside_env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"

    def toggle_from_outside():
        result = subprocess.run([session.app_program, "--toggle"], env=outside_env, capture_output=True,
                                text=True, timeout=30)
        check(result.returncode == 0, f"quillon --toggle: status {result.returncode}, {result.stderr[-400:]}")

    toggle_dictation(session, sway, toggle_from_outside)
    check(session.app.popen.poll() is None, "the running app ended")
