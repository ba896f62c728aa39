#!/usr/bin/env python3
"""The installed `quillon` as the desktop starts it (no QUILLON_* variable, no
.env, only system folders on PATH): it brings up the local service from the
installed files, which listens on 127.0.0.1 only and keeps its data in the
user's XDG data folder; quitting the app stops all of it; --reset-password
gives the local account a new password. With a deployment
.env in the user's config folder it starts the app alone.

  installed_launcher.py [LAUNCHER]     (inside scripts/with-test-session.sh)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

LAUNCHER = sys.argv[1] if len(sys.argv) > 1 else "/usr/bin/quillon"


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}")


def desktop_environment(home):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QUILLON_") and k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    env["PATH"] = "/usr/bin:/bin"
    env["HOME"] = home
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    return env


def descendants(pid):
    """pid and every process below it."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        try:
            with open(f"/proc/{current}/task/{current}/children") as f:
                queue += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def listening(pids):
    """(address, pid) of every TCP socket one of pids listens on."""
    out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        fields = line.split()
        for pid in pids:
            if f"pid={pid}," in line:
                found.append((fields[3], pid))
    return found


def quillon_window():
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillon$"],
                            capture_output=True, text=True, timeout=10)
    ids = result.stdout.split()
    return ids[0] if ids else None


def quit_app(window):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True, timeout=10)


def local_service(home):
    env = desktop_environment(home)
    data = os.path.join(env["XDG_DATA_HOME"], "quillon", "local")
    launcher = subprocess.Popen([LAUNCHER], env=env, cwd=home, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
    try:
        window = wait_for("the Quillon window", quillon_window)
        wait_for("the local service's ports", lambda: os.path.exists(os.path.join(data, "ports")))
        tree = descendants(launcher.pid)
        programs = {pid: command_line(pid) for pid in tree}
        server = [p for p, c in programs.items() if c.startswith("/usr/lib/quillon/quillon-server ")]
        idp = [p for p, c in programs.items() if "/usr/lib/quillon/idp/server.mjs" in c]
        app = [p for p, c in programs.items() if c.startswith("/usr/lib/quillon/quillon")
               and p not in server]
        if not (server and idp and app):
            raise Failure(f"expected the installed app, server and sign-in service, found {programs}")
        sockets = wait_for("the service's listening sockets",
                           lambda: (lambda s: s if {p for _, p in s} >= {server[0], idp[0]} else None)(
                               listening(tree)))
        outside = [a for a, _ in sockets if not a.startswith("127.0.0.1:")]
        if outside:
            raise Failure(f"the local service listens beyond 127.0.0.1: {outside}")
        for name in ("server", "idp"):
            if not os.path.isdir(os.path.join(data, name)):
                raise Failure(f"no {name} data under {data}")
        print(f"local service from the installed files: {sorted(a for a, _ in sockets)}; data in {data}")

        quit_app(window)
        try:
            launcher.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not end when the app quit")
        left = [p for p in tree if os.path.exists(f"/proc/{p}") and command_line(p)]
        if left:
            raise Failure(f"still running after the app quit: {[command_line(p) for p in left]}")
        output = launcher.stdout.read()
        if "Local Quillon service on 127.0.0.1" not in output or "quillon --reset-password" not in output:
            raise Failure(f"the launcher's banner is missing:\n{output}")
        print("quitting the app stopped the local service")

        reset = subprocess.run([LAUNCHER, "--reset-password"], env=env, cwd=home, capture_output=True,
                               text=True, timeout=60)
        if reset.returncode != 0 or not re.fullmatch(r'Local account "[^"]+": new password \S{8,}\n', reset.stdout):
            raise Failure(f"quillon --reset-password: status {reset.returncode}, {reset.stdout!r} {reset.stderr!r}")
        print("quillon --reset-password set a new password")
    finally:
        if launcher.poll() is None:
            for pid in reversed(descendants(launcher.pid)):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
            launcher.wait()


def deployment(home):
    env = desktop_environment(home)
    config = os.path.join(env["XDG_CONFIG_HOME"], "quillon")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, ".env"), "w") as f:
        f.write("AUTHENTIK_URL=https://id.example.invalid\nAUTHENTIK_SLUG=quillon\n"
                "AUTHENTIK_CLIENT_ID=quillon-desktop\nAUTH_REDIRECT_SCHEME=quillon\n")
    launcher = subprocess.Popen([LAUNCHER], env=env, cwd=home, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
    try:
        window = wait_for("the Quillon window", quillon_window)
        programs = [command_line(p) for p in descendants(launcher.pid)]
        if any("quillon-server" in c or "server.mjs" in c for c in programs):
            raise Failure(f"a deployment is configured, yet the local service started: {programs}")
        if os.path.exists(os.path.join(env["XDG_DATA_HOME"], "quillon", "local")):
            raise Failure("a deployment is configured, yet local service data was made")
        quit_app(window)
        launcher.wait(timeout=30)
        print("with a deployment .env the app started alone")
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()


def main():
    for case in (local_service, deployment):
        home = tempfile.mkdtemp(prefix="quillon-installed-")
        try:
            case(home)
        except Failure as failure:
            print(f"FAIL {case.__name__}: {failure}", flush=True)
            return 1
        finally:
            shutil.rmtree(home, ignore_errors=True)
    print("PASS installed launcher")
    return 0


if __name__ == "__main__":
    sys.exit(main())
