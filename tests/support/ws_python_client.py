"""A real websocket client (Debian's python3-websockets) for the server tests.

usage: ws_python_client.py PORT ORIGIN STEP...

It connects to ws://127.0.0.1:PORT/ with the Origin header ORIGIN, prints the first message as
"recv <text>", then runs the steps in order:
  text:<payload>    send a text message
  binary:<hex>      send a binary message
  ping:<payload>    send a ping and wait for its pong, then print "pong"
  recv              wait for one message and print "recv <text>" (or "recv-binary <hex>")
  close             close the connection and print "closed <code the server sent>"
Any failure prints "error <description>" and ends with status 1. Every wait gives up after 10 s.
"""
import asyncio
import sys

import websockets

LIMIT = 10


def show(message):
    if isinstance(message, bytes):
        print("recv-binary", message.hex(), flush=True)
    else:
        print("recv", message, flush=True)


async def run(port, origin, steps):
    async with websockets.connect(
        f"ws://127.0.0.1:{port}/",
        origin=origin,
        ping_interval=None,
        open_timeout=LIMIT,
        close_timeout=LIMIT,
    ) as socket:
        show(await asyncio.wait_for(socket.recv(), LIMIT))
        for step in steps:
            kind, _, argument = step.partition(":")
            if kind == "text":
                await socket.send(argument)
            elif kind == "binary":
                await socket.send(bytes.fromhex(argument))
            elif kind == "ping":
                await asyncio.wait_for(await socket.ping(argument.encode()), LIMIT)
                print("pong", flush=True)
            elif kind == "recv":
                show(await asyncio.wait_for(socket.recv(), LIMIT))
            elif kind == "close":
                await socket.close()
                print("closed", socket.close_code, flush=True)
            else:
                raise ValueError(f"unknown step {step!r}")


def main():
    port, origin, steps = sys.argv[1], sys.argv[2], sys.argv[3:]
    try:
        asyncio.run(run(port, origin, steps))
    except Exception as error:  # the test reads the failure from the output
        print("error", type(error).__name__, error, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
