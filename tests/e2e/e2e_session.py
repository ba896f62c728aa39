"""What an end-to-end run needs around the real `quillon`: the local peers
(backend, speech service, OpenID provider) over TLS or the local service that
scripts/local-stack.sh runs, a text window of another process, the virtual
microphone, the app's own secure store (the session's keychain) and the X
display, all started here and all stopped again, also when a check fails.

Runs inside scripts/with-test-session.sh (Xvfb, D-Bus, gnome-keyring and
throwaway XDG directories come from there).
"""
import glob
import shutil
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import ssl
import urllib.request
import wave

STORE_SERVICE = "com.orvanta.quillon"
TOKEN_KEYS = ("access_token", "refresh_token", "id_token")
# Every temporary speech key the backend peer issues starts like this.
SPEECH_KEY_PREFIX = "peer-key-"
SCRIPTED_BROWSER = "quillon-e2e-browser"


class E2eFailure(Exception):
    pass


def wait_for(what, predicate, timeout=20.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise E2eFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Process:
    """A child in its own process group whose output lines are kept, with the
    time each arrived."""

    def __init__(self, name, argv, env, workdir, stdin=False):
        self.name = name
        self.lines = []  # (epoch seconds, text)
        self._lock = threading.Lock()
        self._log = open(os.path.join(workdir, name + ".log"), "w", encoding="utf-8")
        self.popen = subprocess.Popen(
            argv, env=env, cwd=workdir, start_new_session=True,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, encoding="utf-8",
            errors="replace")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.popen.stdout:
            now = time.time()
            with self._lock:
                self.lines.append((now, line.rstrip("\n")))
            self._log.write(line)
            self._log.flush()

    def text_lines(self):
        with self._lock:
            return [text for _, text in self.lines]

    def first(self, predicate):
        with self._lock:
            return next((line for line in self.lines if predicate(line[1])), None)

    def wait_line(self, what, predicate, timeout=20.0):
        def found():
            if self.popen.poll() is not None and not self.first(predicate):
                raise E2eFailure(f"{self.name} exited ({self.popen.returncode}) before {what}")
            return self.first(predicate)
        return wait_for(f"{self.name}: {what}", found, timeout)

    def send(self, text):
        self.popen.stdin.write(text + "\n")
        self.popen.stdin.flush()

    def stop(self):
        if self.popen.poll() is None:
            try:
                os.killpg(self.popen.pid, signal.SIGTERM)
                self.popen.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.popen.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.popen.wait()
        self._log.close()


def peer_timestamped(line):
    """'@<ms> text' (a peer started with --log-times) -> (seconds, text)."""
    stamp, _, text = line.partition(" ")
    return int(stamp[1:]) / 1000.0, text


class Session:
    def __init__(self, build_dir, source_dir, name, app_program=None):
        self.build_dir = os.path.abspath(build_dir)
        self.source_dir = os.path.abspath(source_dir)
        # The app under test: the build's, or an installed one.
        self.app_program = app_program or os.path.join(self.build_dir, "host", "quillon")
        self.workdir = tempfile.mkdtemp(prefix=f"quillon-e2e-{name}-")
        self.screenshot_dir = os.path.join(self.build_dir, "screenshots")
        self.processes = []
        self.failed = False
        self.app = None
        self.finished_apps = []
        self.text_window = None
        self.ca_path = None
        self.password = None
        self.text_path = os.path.join(self.workdir, "typed.txt")
        self.browser_log = os.path.join(self.workdir, "browser.log")
        open(self.browser_log, "w").close()
        self.install_scripted_browser()

    def install_scripted_browser(self):
        """Makes the scripted browser the session's web browser in its private
        XDG folders, so xdg-open picks it whatever browser the machine has."""
        data = os.environ["XDG_DATA_HOME"]
        config = os.environ["XDG_CONFIG_HOME"]
        applications = os.path.join(data, "applications")
        os.makedirs(applications, exist_ok=True)
        os.makedirs(config, exist_ok=True)
        script = os.path.join(self.source_dir, "tests", "e2e", "scripted_browser.py")
        with open(os.path.join(applications, f"{SCRIPTED_BROWSER}.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Scripted browser\n"
                    f"Exec={sys.executable} {script} %u\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        self.set_default_browser(f"{SCRIPTED_BROWSER}.desktop")

    @staticmethod
    def set_default_browser(desktop_file):
        config = os.environ["XDG_CONFIG_HOME"]
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    f"x-scheme-handler/http={desktop_file}\nx-scheme-handler/https={desktop_file}\n")

    # ---- processes ----

    def start(self, name, argv, env=None, stdin=False):
        process = Process(name, argv, env or os.environ.copy(), self.workdir, stdin)
        self.processes.append(process)
        return process

    def close(self, keep_files=False):
        for process in reversed(self.processes):
            process.stop()
        self.processes.clear()
        self._stop_detached()
        if not keep_files:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def _stop_detached(self):
        """The URL opener starts the browser detached from the app; it (and a
        second app launch it made) carries this run's browser log in its
        environment, so whatever is left of them is found and stopped."""
        marker = f"QUILLON_E2E_BROWSER_LOG={self.browser_log}".encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        os.kill(int(entry), signal.SIGKILL)
            except (OSError, ProcessLookupError):
                pass

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        self.close(keep_files=exc_type is not None or self.failed)
        return False

    # ---- peers ----

    def start_peers(self, tokens, sub_data=None, bytes_per_message=8000, speech_options=()):
        certs = os.path.join(self.workdir, "certs")
        peers = os.path.join(self.build_dir, "tests", "peers")
        backend_args = [os.path.join(peers, "backend-peer"), "--tls", "--cert-dir", certs, "--log-times"]
        if sub_data is not None:
            path = os.path.join(self.workdir, "sub-data.json")
            with open(path, "w") as f:
                json.dump(sub_data, f)
            backend_args += ["--sub-data", path]
        self.backend = self.start("backend", backend_args)
        self.backend_url = self.backend.wait_line("its URL", lambda l: l.startswith("https://"))[1]
        backend_ca = self.backend.wait_line("its CA", lambda l: l.startswith("CA: "))[1][4:]

        # Second: the certificate directory is made by the first one.
        self.speech = self.start("speech", [
            os.path.join(peers, "speech-service-peer"), "--tls", "--cert-dir", certs, "--log-times",
            "--separator", "|", "--tokens", "|".join(tokens), "--commands-on-stdin",
            "--bytes-per-message", str(bytes_per_message), *speech_options], stdin=True)
        self.speech_url = self.speech.wait_line("its URL", lambda l: l.startswith("wss://"))[1]

        node = os.path.join(self.source_dir, "tests", "peers", "oidc-provider", "server.mjs")
        self.oidc = self.start("oidc", ["node", node, "--redirect-uri", "quillon://callback",
                                        "--exit-with-stdin"], stdin=True)
        self.oidc_url = self.oidc.wait_line("its URL", lambda l: l.startswith("https://"), 60)[1]
        oidc_ca = self.oidc.wait_line("its CA", lambda l: l.endswith(".pem"))[1]

        self.ca_path = os.path.join(self.workdir, "trusted-ca.pem")
        with open(self.ca_path, "w") as out:
            for path in (backend_ca, oidc_ca):
                with open(path) as f:
                    out.write(f.read().rstrip("\n") + "\n")

        self.env_file = os.path.join(self.workdir, ".env")
        with open(self.env_file, "w") as f:
            f.write(f"AUTHENTIK_URL={self.oidc_url}\nAUTHENTIK_SLUG=quillon\n"
                    "AUTHENTIK_CLIENT_ID=quillon-desktop\nAUTH_REDIRECT_SCHEME=quillon\n")

    def use_local_stack(self, account):
        """The service scripts/local-stack.sh started around this run: its URLs
        come in the environment, its account (user name, password) from the
        script's hand-over."""
        self.backend_url = os.environ["QUILLON_BACKEND_URL"]
        self.speech_url = os.environ["QUILLON_SPEECH_URL"]
        self.env_file = os.environ["QUILLON_ENV_FILE"]
        self.username = account["username"]
        self.password = account.get("password")
        if not self.password:
            raise E2eFailure("the local account was not new: no password was handed over")

    def backend_post(self, path, body, token):
        request = urllib.request.Request(
            self.backend_url + path, data=json.dumps(body).encode(), method="POST",
            headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
        context = ssl.create_default_context(cafile=self.ca_path) if self.ca_path else None
        with urllib.request.urlopen(request, context=context, timeout=10) as reply:
            return json.load(reply)

    def provider_get(self, path):
        context = ssl.create_default_context(cafile=self.ca_path)
        with urllib.request.urlopen(self.oidc_url + path, context=context, timeout=10) as reply:
            return json.load(reply)

    # ---- the other application ----

    def start_text_window(self, env_changes=None):
        program = os.path.join(self.build_dir, "tests", "e2e", "e2e_text_window")
        env = dict(os.environ, **(env_changes or {}))
        self.text_window = self.start("text-window", [program, self.text_path], env, stdin=True)
        ready = self.text_window.wait_line("READY", lambda l: l.startswith("READY "))[1]
        self.text_window_id = ready.split()[1]

    @staticmethod
    def focus_window(window_id):
        # Activation needs a window manager; without one (plain Xvfb) the input
        # focus alone is what counts.
        subprocess.run(["xdotool", "windowactivate", "--sync", window_id], check=False,
                       timeout=10, capture_output=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True, timeout=10)

    def focus_text_window(self):
        self.focus_window(self.text_window_id)
        self.text_window.send("focus")
        wait_for("the text window to have the focus", lambda: self.focused_window() == self.text_window_id)

    def clear_text(self):
        self.text_window.send("clear")
        wait_for("the text window to be empty", lambda: self.typed() == "")

    def typed(self):
        try:
            with open(self.text_path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def text_changes(self):
        """(epoch seconds, length in UTF-16 units) of every change of the text window."""
        with open(self.text_path + ".changes") as f:
            return [(int(ms) / 1000.0, int(n)) for ms, n in (line.split() for line in f if line.strip())]

    @staticmethod
    def focused_window():
        result = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=10)
        return result.stdout.strip()

    # ---- the app ----

    def audio_file(self, seconds):
        """A WAV of `seconds` of a quiet tone (16 kHz mono s16le); the speech peer
        answers from its script, not from the sound."""
        path = os.path.join(self.workdir, "speech.wav")
        frames = bytearray()
        for i in range(int(16000 * seconds)):
            value = 1200 if (i // 20) % 2 else -1200  # a 400 Hz square wave
            frames += value.to_bytes(2, "little", signed=True)
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(bytes(frames))
        return path

    def spoken_pcm(self, phrase):
        """The phrase spoken by flite, as 16 kHz mono s16le PCM."""
        wav = os.path.join(self.workdir, "phrase.wav")
        raw = os.path.join(self.workdir, "phrase.raw")
        subprocess.run(["flite", "-voice", "rms", "-t", phrase, "-o", wav], check=True, timeout=60)
        subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed", "-t", "raw", raw],
                       check=True, timeout=60)
        with open(raw, "rb") as f:
            return f.read()

    @staticmethod
    def speak_into_microphone(pcm):
        """Plays PCM into the session's virtual microphone at its real pace,
        in 20 ms packets, as a sound card delivers it."""
        fifo = os.environ.get("QUILLON_VIRTMIC_FIFO")
        if not fifo:
            raise E2eFailure("no virtual microphone (pulseaudio missing from the test session)")
        packet = 640
        started = time.monotonic()
        with open(fifo, "wb", buffering=0) as mic:
            for i, offset in enumerate(range(0, len(pcm), packet)):
                mic.write(pcm[offset:offset + packet])
                delay = started + (i + 1) * 0.02 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)

    def app_env(self, browser_mode="login"):
        env = os.environ.copy()
        env.update({
            "QUILLON_BACKEND_URL": self.backend_url,
            "QUILLON_SPEECH_URL": self.speech_url,
            "QUILLON_ENV_FILE": self.env_file,
            "BROWSER": os.path.join(self.source_dir, "tests", "e2e", "scripted_browser.py"),
            "QUILLON_E2E_BROWSER_LOG": self.browser_log,
            "QUILLON_E2E_BROWSER_MODE": browser_mode,
        })
        if self.ca_path:
            env.update({"QUILLON_CA_CERTS": self.ca_path, "QUILLON_E2E_CA": self.ca_path})
        if self.password:  # what the user types on the provider's sign-in page
            env["QUILLON_E2E_PASSWORD"] = self.password
        # No desktop environment: xdg-open hands web pages to the session's
        # default browser (the scripted one), then to $BROWSER.
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"):
            env.pop(name, None)
        return env

    def start_app(self, audio_path=None, browser_mode="login", env_changes=None, find_window=True):
        """With no audio file the app records from the microphone. env_changes:
        variables to set, or to remove where the value is None. find_window:
        wait for its window on the X display."""
        argv = [self.app_program] + (["--audio-file", audio_path] if audio_path else [])
        env = self.app_env(browser_mode)
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.app = self.start("quillon", argv, env)
        if find_window:
            self.app_window_id = wait_for("the Quillon window", self._app_window, 30)
        return self.app

    def _app_window(self):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillon$"],
                                capture_output=True, text=True, timeout=10)
        ids = result.stdout.split()
        return ids[0] if ids else None

    def stop_app(self):
        if self.app:
            self.app.stop()
            self.processes.remove(self.app)
            self.finished_apps.append(self.app)
            self.app = None

    def log_path(self):
        matches = glob.glob(os.path.join(os.environ["XDG_DATA_HOME"], "**", "quillon.log"), recursive=True)
        return matches[0] if matches else None

    def log_text(self):
        path = self.log_path()
        if not path:
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, what, needle, timeout=20.0, since=0):
        return wait_for(f"log line {needle!r} ({what})", lambda: needle in self.log_text()[since:], timeout)

    def click_app(self, x_fraction, y_fraction):
        """Clicks the Quillon window at a point given as fractions of its size."""
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.app_window_id],
                                  capture_output=True, text=True, check=True, timeout=10).stdout
        values = dict(line.split("=") for line in geometry.split())
        x = int(values["X"]) + int(int(values["WIDTH"]) * x_fraction)
        y = int(values["Y"]) + int(int(values["HEIGHT"]) * y_fraction)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True, timeout=10)

    def key(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=10)

    def screenshot(self, name):
        os.makedirs(self.screenshot_dir, exist_ok=True)
        path = os.path.join(self.screenshot_dir, f"e2e_{name}.png")
        if not self.text_window or self.text_window.popen.poll() is not None:
            return None
        self.text_window.send(f"shot {path}")
        self.text_window.wait_line("the screenshot", lambda l: l == f"SHOT {path}", 30)
        return path

    # ---- the secure store (the session's keychain) ----

    @staticmethod
    def store_write(key, value):
        subprocess.run(["secret-tool", "store", "--label", f"{STORE_SERVICE}/{key}",
                        "server", STORE_SERVICE, "user", key, "type", "plaintext"],
                       input=value, text=True, check=True, timeout=10)

    @staticmethod
    def store_read(key):
        result = subprocess.run(["secret-tool", "lookup", "server", STORE_SERVICE, "user", key],
                                capture_output=True, text=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def stored_secrets(self):
        """Every value a signed-in session keeps: the tokens inside the stored
        credentials and the separately stored access token."""
        values = []
        credentials = self.store_read("auth_credentials")
        if credentials:
            parsed = json.loads(credentials)
            values += [parsed[k] for k in TOKEN_KEYS if parsed.get(k)]
        access = self.store_read("access_token")
        if access:
            values.append(access)
        return values

    def assert_no_secrets_logged(self, secrets):
        texts = {"log file": self.log_text(), "app output": "\n".join(self.app_output())}
        for where, text in texts.items():
            for secret in list(secrets) + [SPEECH_KEY_PREFIX, self.password]:
                if secret and secret in text:
                    raise E2eFailure(f"a secret ({secret[:12]}…) reached the {where}")

    def app_output(self):
        lines = []
        for process in self.finished_apps + ([self.app] if self.app else []):
            lines += process.text_lines()
        return lines
