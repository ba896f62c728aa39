#!/usr/bin/env python3
"""Release -> text in another application's window, on the whole local service
(real recognition by server/), hold mode, the hotkey let go right after the last
word: the wait a user has after every dictation. Prints each run's phases from
the app's log and the median and p95 of the total.

Run through bench/e2e/run_local_release.sh (the local stack and a test session).
"""
import argparse
import json
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from e2e_session import Session, wait_for  # noqa: E402
from run_e2e import HOTKEY, SPOKEN, prepare_store, sign_in, wait_ready, words  # noqa: E402

PHASES = {
    "end_of_audio": re.compile(r"End of audio sent (\d+) ms after the stop"),
    "service_final": re.compile(r"Last words (\d+) ms after the end of audio"),
    "stop_to_final": re.compile(r"stop → final text (\d+) ms, → host (\d+) ms"),
}


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def phases(log):
    found = {}
    for name, pattern in PHASES.items():
        match = pattern.search(log)
        if match:
            found[name] = [int(g) for g in match.groups()]
    return found


def one_run(session, pcm):
    session.focus_text_window()
    session.clear_text()
    since = len(session.log_text())
    session.key("keydown", HOTKEY)
    try:
        session.wait_log("the stream", "Transcription started", 30, since)
        session.speak_into_microphone(pcm)
    finally:
        # Taken before xdotool runs: the figure includes its start (a few ms), never less than the real wait.
        released = time.time()
        session.key("keyup", HOTKEY)
    wait_for("the phrase in the text window", lambda: words(session.typed()) == words(SPOKEN), 30,
             interval=0.005)
    arrived = min(t for t, n in session.text_changes() if t >= released - 0.001 and n > 0)
    session.wait_log("the stop's report", "Dictation latency", 10, since)
    return (arrived - released) * 1000, phases(session.log_text()[since:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    with Session(args.build_dir, args.source_dir, "bench-local") as session:
        session.use_local_stack(json.loads(sys.stdin.readline()))
        session.start_text_window()
        pcm = session.spoken_pcm(SPOKEN)
        prepare_store(session, hold_mode=True)
        session.start_app()
        sign_in(session)
        session.wait_log("sign-in", "Login success", 60)
        wait_ready(session)
        totals = []
        print("run  release->text  stop->end-of-audio  end-of-audio->last words  stop->final  final->host",
              flush=True)
        for run in range(1, args.runs + 1):
            total, p = one_run(session, pcm)
            totals.append(total)
            final = p.get("stop_to_final", [None, None])
            print(f"{run:3d}  {total:10.0f} ms  {p.get('end_of_audio', ['?'])[0]:>14} ms  "
                  f"{p.get('service_final', ['?'])[0]:>20} ms  {final[0]:>8} ms  {final[1]:>8} ms", flush=True)
        print(f"release -> text in the window, {args.runs} runs: median {statistics.median(totals):.0f} ms, "
              f"p95 {percentile(totals, 0.95):.0f} ms, min {min(totals):.0f}, max {max(totals):.0f}")


if __name__ == "__main__":
    main()
