#!/usr/bin/env python3
"""Word accuracy of toggle mode next to hold mode on the local recogniser: the
same phrases, spoken by flite into the session's virtual microphone, dictated
with the real `quillon` against the local service (scripts/local-stack.sh) in
each mode; the words that arrive in another application's window are scored
against what was said.

  bench/accuracy/run.sh [phrases]   (default: all of PHRASES)
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from e2e_session import Session, wait_for  # noqa: E402
from run_e2e import HOTKEY, prepare_store, sign_in, wait_ready, words  # noqa: E402

PHRASES = [
    "this is a test of the dictation system",
    "please send the report to the team before noon",
    "the weather is nice today",
    "we should meet again next week",
    "open the door and turn on the light",
    "i would like a cup of coffee",
    "the meeting starts at ten in the morning",
    "thank you for your help with this",
]
SILENCE = bytes(16000 * 2)  # one second: the pause that ends a phrase


def edit_distance(said, heard):
    previous = list(range(len(heard) + 1))
    for i, a in enumerate(said, 1):
        current = [i]
        for j, b in enumerate(heard, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a != b)))
        previous = current
    return previous[-1]


def dictate(session, pcm, hold):
    session.focus_text_window()
    session.clear_text()
    since = len(session.log_text())
    session.key("keydown" if hold else "key", HOTKEY)
    try:
        session.wait_log("the stream", "Transcription started", 30, since)
        session.speak_into_microphone(pcm + SILENCE)
    finally:
        session.key("keyup" if hold else "key", HOTKEY)
    # Whatever arrives settles within a few seconds of the end.
    last, steady = None, time.monotonic()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and time.monotonic() - steady < 2.5:
        now = session.typed()
        if now != last:
            last, steady = now, time.monotonic()
        time.sleep(0.1)
    return session.typed()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--phrases", type=int, default=len(PHRASES))
    args = parser.parse_args()
    phrases = PHRASES[: args.phrases]
    with Session(args.build_dir, args.source_dir, "accuracy") as session:
        session.use_local_stack(json.loads(sys.stdin.readline()))
        session.start_text_window()
        spoken = {p: session.spoken_pcm(p) for p in phrases}
        totals = {}
        for hold in (True, False):
            mode = "hold" if hold else "toggle"
            if hold:
                prepare_store(session, hold_mode=True)
                session.start_app()
                sign_in(session)
                session.wait_log("sign-in", "Login success", 60)
                wait_ready(session)
            else:
                session.stop_app()
                prepare_store(session, hold_mode=False)
                since = len(session.log_text())
                session.start_app()
                wait_ready(session, since)
            errors = count = 0
            for phrase in phrases:
                heard = dictate(session, spoken[phrase], hold)
                said = words(phrase)
                distance = edit_distance(said, words(heard))
                errors += distance
                count += len(said)
                print(f"{mode:6} {1 - distance / len(said):6.1%}  {heard!r}", flush=True)
            totals[mode] = 1 - errors / count
        print(f"word accuracy: hold {totals['hold']:.1%}, toggle {totals['toggle']:.1%} "
              f"({(totals['toggle'] - totals['hold']) * 100:+.1f} points)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
