"""Debian's Chromium as the session's web browser, and the desktop's URL
handling behind it: a session bus of its own whose environment holds no
QUILLON_* variable, on which Chromium finds xdg-desktop-portal (activated with
its GTK back-end) and asks its OpenURI to open the app's scheme. The portal
starts `quillon` from the handler the app registered, in that clean
environment, as a desktop does."""
import json
import os
import shutil
import signal
import subprocess
import time
import urllib.parse

from e2e_session import E2eFailure, wait_for

DESKTOP_FILE = "quillon-e2e-chromium.desktop"
RUN_MARKER = "E2E_CHROMIUM_RUN"  # in Chromium's environment, to find it at the end
# What a desktop session passes on to the programs it starts; nothing of the
# app's. The sanitizer settings of an instrumented build go along, so its
# suppressions hold there too.
CLEAN_VARIABLES = ("PATH", "HOME", "USER", "LANG", "DISPLAY", "XDG_RUNTIME_DIR", "XDG_DATA_HOME",
                   "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                   "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def clean_environment():
    return {k: os.environ[k] for k in CLEAN_VARIABLES if k in os.environ}


def chromium_path():
    path = shutil.which("chromium")
    if not path:
        raise E2eFailure("chromium is not installed (scripts/install-deps.sh --test installs it)")
    return path


class RealBrowser:
    def __init__(self, session, sign_in_origin):
        self.session = session
        self.origin = sign_in_origin
        self.dir = os.path.join(session.workdir, "chromium")
        self.profile = os.path.join(self.dir, "profile")
        self.bus_address = None


    def start_bus(self):
        """The desktop's session bus: services it activates (the portal and its
        back-end) inherit its clean environment."""
        env = clean_environment()
        # Only the address comes through the pipe; the daemon's output (which
        # the services it starts inherit) goes to a file.
        os.makedirs(self.dir, exist_ok=True)
        log = os.path.join(self.dir, "bus.log")
        bus = self.session.start("session-bus", [
            "sh", "-c", 'exec dbus-daemon --session --nofork --nopidfile --print-address=3 3>&1 >>"$0" 2>&1',
            log], env=env)
        self.bus_address = bus.wait_line("its address", lambda l: l.startswith("unix:"))[1]

    def write_profile(self):
        """A fresh profile that lets the sign-in origin open quillon:// links
        without asking (what "Always allow" in the "Open Quillon?" prompt keeps)."""
        os.makedirs(os.path.join(self.profile, "Default"), exist_ok=True)
        preferences = {"protocol_handler": {"allowed_origin_protocol_pairs": {self.origin: {"quillon": True}}},
                       "browser": {"has_seen_welcome_page": True},
                       # No "Save password?" bubble over the page in the screenshots.
                       "credentials_enable_service": False,
                       "profile": {"password_manager_enabled": False}}
        with open(os.path.join(self.profile, "Default", "Preferences"), "w") as f:
            json.dump(preferences, f)

    def install(self):
        """Chromium becomes the session's default browser: xdg-open (the app's
        URL opener) starts it, on the desktop's bus."""
        self.start_bus()
        self.write_profile()
        wrapper = os.path.join(self.dir, "chromium.sh")
        flags = ["--user-data-dir=" + self.profile, "--no-first-run", "--no-default-browser-check",
                 "--password-store=basic", "--disable-gpu", "--window-size=900,700",
                 "--disable-features=Translate,MediaRouter", "--disable-background-networking"]
        if os.geteuid() == 0:  # Chromium's own sandbox refuses to run as root
            flags.append("--no-sandbox")
        env = clean_environment()
        env.update({"DBUS_SESSION_BUS_ADDRESS": self.bus_address, RUN_MARKER: self.session.workdir})
        assignments = " ".join(f"{k}={_quoted(v)}" for k, v in env.items())
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    f'echo "$1" >>{_quoted(self.session.browser_log)}\n'
                    f"exec env -i {assignments} {chromium_path()} {' '.join(flags)} \"$@\" "
                    f">>{_quoted(os.path.join(self.dir, 'chromium.log'))} 2>&1\n")
        os.chmod(wrapper, 0o755)
        applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        with open(os.path.join(applications, DESKTOP_FILE), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Chromium (tests)\n"
                    f"Exec={wrapper} %u\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        self.session.set_default_browser(DESKTOP_FILE)

    def stop(self):
        """Chromium (started detached by xdg-open) and the services the bus
        activated (the portal and its helpers). Asked to end first, so the
        document portal's FUSE mount in the runtime directory goes with it."""
        markers = [f"{RUN_MARKER}={self.session.workdir}".encode()]
        if self.bus_address:
            markers.append(f"DBUS_STARTER_ADDRESS={self.bus_address}".encode())
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = _processes_with(markers)
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            try:
                wait_for("the browser and the portal to end", lambda: not _processes_with(markers), 5)
                break
            except E2eFailure:
                continue
        mount = os.path.join(os.environ["XDG_RUNTIME_DIR"], "doc")
        with open("/proc/mounts") as f:
            if any(line.split()[1] == mount for line in f):
                subprocess.run(["fusermount3", "-u", "-z", mount], check=False, timeout=10)

    @staticmethod
    def window(title_pattern):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern],
                                capture_output=True, text=True, timeout=10)
        ids = result.stdout.split()
        return ids[-1] if ids else None

    def wait_page(self, title, timeout=60):
        """The browser window once it shows the page titled `title`."""
        return wait_for(f"Chromium showing {title!r}", lambda: self.window(f"^{title}"), timeout)

    def type_into(self, window_id, *keys, text=None):
        self.session.focus_window(window_id)
        if text is not None:
            subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)
        for key in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=10)
            time.sleep(0.2)

    def portal_running(self):
        """The portal that carried the callback, on the desktop's bus."""
        result = subprocess.run(
            ["dbus-send", "--bus=" + self.bus_address, "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
            capture_output=True, text=True, timeout=10)
        return "org.freedesktop.portal.Desktop" in result.stdout


def _processes_with(markers):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                variables = f.read().split(b"\0")
        except OSError:
            continue
        if any(marker in variables for marker in markers):
            found.append(int(entry))
    return found


def origin_of(url):
    parts = urllib.parse.urlsplit(url)
    return f"{parts.scheme}://{parts.netloc}"


def _quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"
