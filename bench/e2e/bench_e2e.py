#!/usr/bin/env python3
"""End-to-end timings of the real `quillon` under Xvfb, against the local peers:

  press -> first audio frame   xdotool's key press -> the speech peer's first audio frame
  final -> last character      the speech peer's last token message -> the last character
                               in the text window (hold: the driver releases the hotkey
                               as soon as the peer has sent it; the paste follows)

Each is the median of N runs in hold and in toggle mode. The peers log with
millisecond time stamps, so their own share (backend requests from arrival to
answer, the WebSocket handshake from upgrade request to open) is split off;
what is left is the app's share (with the X server and the receiving window).

  bench/e2e/run.sh [runs]   (default 20)
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from e2e_session import Session, peer_timestamped, wait_for  # noqa: E402
from run_e2e import HOTKEY, PHRASE, TOKENS, prepare_store, sign_in, utf16_length, wait_ready  # noqa: E402

FILE_RECORDER_CHUNK_MS = 20  # --audio-file delivers 20 ms chunks at real-time pace


class Timeline:
    """The peers' time-stamped lines from a given moment on."""

    def __init__(self, session, since):
        self.backend = [peer_timestamped(l) for l in session.backend.text_lines() if l.startswith("@")]
        self.speech = [peer_timestamped(l) for l in session.speech.text_lines() if l.startswith("@")]
        self.backend = [(t, x) for t, x in self.backend if t >= since]
        self.speech = [(t, x) for t, x in self.speech if t >= since]

    def speech_time(self, needle, exact=False):
        return next((t for t, text in self.speech if (text == needle if exact else needle in text)), None)

    def backend_share(self, start, end):
        """Time the backend peer held requests that arrived in [start, end]."""
        total, open_requests = 0.0, {}
        for t, text in self.backend:
            method_path = " ".join(text.split()[:2])
            if text.endswith("<- request") and start <= t <= end:
                open_requests[method_path] = t
            elif "->" in text and method_path in open_requests:
                total += t - open_requests.pop(method_path)
        return total

    def handshake_share(self, connection):
        attempt = self.speech_time(f"attempt {connection + 1}", exact=True)
        opened = self.speech_time(f"connection {connection} open")
        return opened - attempt if attempt and opened else 0.0


def last_change_reaching(session, length, after):
    changes = [t for t, n in session.text_changes() if n == length and t >= after]
    return changes[0] if changes else None


def one_run(session, connection, hold):
    session.clear_text()
    since = time.time()
    session.key("keydown" if hold else "key", HOTKEY)
    pressed = time.time()
    sent_prefix = f"connection {connection} sent "
    # Polled often: for hold, the release follows the peer's last token as closely as we can.
    wait_for("every token", lambda: sum(sent_prefix in l for l in session.speech.text_lines()) >= len(TOKENS),
             30, interval=0.002)
    released = None
    if hold:
        session.key("keyup", HOTKEY)
        released = time.time()
    expected = utf16_length(PHRASE)
    wait_for("the phrase", lambda: last_change_reaching(session, expected, since), 30)
    if not hold:
        session.key("key", HOTKEY)
    session.speech.wait_line("end of audio", lambda l: f"connection {connection} end of audio" in l, 30)
    time.sleep(0.3)

    line = Timeline(session, since)
    first_audio = line.speech_time(f"connection {connection} first audio frame")
    token_times = [t for t, text in line.speech if text.startswith(sent_prefix)]
    final_text = token_times[len(TOKENS) - 1]
    last_char = last_change_reaching(session, expected, since)
    peers = line.backend_share(since, first_audio) + line.handshake_share(connection)
    return {
        "press_to_first_audio": first_audio - pressed,
        "press_peers": peers,
        "press_app": first_audio - pressed - peers,
        "final_to_last_char": last_char - final_text,
        "driver_reaction": (released - final_text) if hold else 0.0,
        "release_to_last_char": (last_char - released) if hold else 0.0,
    }


def measure(session, runs, hold):
    results = []
    for _ in range(runs):
        connection = sum(" open" in l and "connection " in l for l in session.speech.text_lines())
        session.focus_text_window()
        results.append(one_run(session, connection, hold))
    return {key: statistics.median(r[key] for r in results) * 1000 for key in results[0]}


def report(name, m):
    print(f"{name}: press -> first audio frame {m['press_to_first_audio']:.0f} ms "
          f"(peers {m['press_peers']:.0f} ms, app {m['press_app']:.0f} ms, of which up to "
          f"{FILE_RECORDER_CHUNK_MS} ms is the recorder's chunk period)")
    if m["release_to_last_char"]:
        print(f"{name}: final text -> last character {m['final_to_last_char']:.0f} ms "
              f"(driver's release {m['driver_reaction']:.0f} ms, release -> pasted "
              f"{m['release_to_last_char']:.0f} ms: the app's paste)")
    else:
        print(f"{name}: final text -> last character {m['final_to_last_char']:.0f} ms (the app's live typing)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    with Session(args.build_dir, args.source_dir, "bench") as session:
        session.start_peers(TOKENS, bytes_per_message=4000)
        session.start_text_window()
        audio = session.audio_file(5)
        prepare_store(session, hold_mode=True)
        session.start_app(audio)
        sign_in(session)
        session.wait_log("sign-in", "Login success", 60)
        wait_ready(session)
        hold = measure(session, args.runs, hold=True)

        session.stop_app()
        prepare_store(session, hold_mode=False)
        since = len(session.log_text())
        session.start_app(audio)
        wait_ready(session, since)
        toggle = measure(session, args.runs, hold=False)
    print(f"median of {args.runs} runs each")
    report("hold", hold)
    report("toggle", toggle)


if __name__ == "__main__":
    main()
