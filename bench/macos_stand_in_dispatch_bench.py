#!/usr/bin/python3
"""Dispatch times on the stand-in Mac where activation is refused (macOS 14's way with a process in the
background) and the application comes forward 50 ms after `open` asked for it, with AppKit's view frozen
between main-thread turns of the run loop: the order of activation before macOS 14 (Darwin 22) against
the order from macOS 14 on (Darwin 23). Prints the acks' ms; asserts nothing.

usage: macos_stand_in_dispatch_bench.py [BUILD_DIR] [ROUNDS]
(BUILD_DIR defaults to build/; the e2e test targets must be built, for the stand-in libraries.)
"""
import asyncio
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

STAND_INS = {
    "objc.so": "libquillmere_fake_objc.so",
    "AppKit.so": "libquillmere_fake_appkit.so",
    "CoreGraphics.so": "libquillmere_fake_core_graphics.so",
    "ApplicationServices.so": "libquillmere_fake_application_services.so",
    "CoreFoundation.so": "libquillmere_fake_core_foundation.so",
}
LINK = {"type": "link", "symbol": "aapl", "target": "tradingview", "channel": "red", "exchange": "nasdaq"}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


async def dispatch(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", origin="http://localhost", ping_interval=None) as ws:
        await asyncio.wait_for(ws.recv(), 10)
        await ws.send(json.dumps(LINK))
        return json.loads(await asyncio.wait_for(ws.recv(), 10))


def run_release(build, folder, release, rounds):
    home = tempfile.mkdtemp(prefix="quillmere-bench-home")
    port = free_port()
    env = dict(os.environ, HOME=home, QUILLMERE_CONNECTOR_PORT=str(port),
               LD_PRELOAD=os.path.join(build, "tests", "libquillmere_darwin_shim.so"),
               QUILLMERE_STAND_IN_DIR=folder, PATH=os.path.join(folder, "bin"),
               QUILLMERE_STAND_IN_RUN_LOOP="main", QUILLMERE_STAND_IN_ACTIVATION="ignored",
               QUILLMERE_STAND_IN_FRONT_DELAY_MS="50", QUILLMERE_STAND_IN_RELEASE=release)
    env.pop("DISPLAY", None)
    program = subprocess.Popen([os.path.join(build, "quillmere-connector")], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in program.stdout:
            if "config: " in line:
                break
        times = []
        for _ in range(rounds):
            # Finder in front again, well before the next dispatch.
            with open(os.path.join(folder, "front"), "w") as front:
                front.write("Finder\n")
            time.sleep(0.2)
            ack = asyncio.run(dispatch(port))
            if not ack.get("ok"):
                print(f"  a dispatch failed: {ack}")
                continue
            times.append(ack["ms"])
        return times
    finally:
        program.terminate()
        program.wait(10)
        shutil.rmtree(home, ignore_errors=True)


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else "build")
    rounds = int(argv[2]) if len(argv) > 2 else 10
    folder = tempfile.mkdtemp(prefix="quillmere-bench-mac")
    try:
        for name, built in STAND_INS.items():
            shutil.copy(os.path.join(build, "tests", built), os.path.join(folder, name))
        os.makedirs(os.path.join(folder, "bin"))
        tool = os.path.join(folder, "bin", "open")
        with open(tool, "w") as script:
            script.write('#!/bin/sh\nprintf \'%s\\n\' "$2" > "$QUILLMERE_STAND_IN_DIR/front"\n')
        os.chmod(tool, 0o755)
        print(f"refused activation, front 50 ms after `open`, default settings (plan pause 350 ms), {rounds} rounds")
        for release, label in (("22.6.0", "activation first (before macOS 14)"),
                               ("23.1.0", "open first (macOS 14 and later)")):
            times = run_release(build, folder, release, rounds)
            if times:
                print(f"  Darwin {release}, {label}: median {statistics.median(times)} ms, "
                      f"min {min(times)} ms, max {max(times)} ms")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
