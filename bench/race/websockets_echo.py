"""A Python `websockets` server for the race: it greets each connection with a hello and answers every
text message with a reply of the ack's size, without parsing or logging.

usage: python3 websockets_echo.py PORT HELLO_TEXT REPLY_TEXT
"""
import asyncio
import sys

import websockets


async def main(port, hello, reply):
    async def serve(socket, *_):
        await socket.send(hello)
        async for message in socket:
            if isinstance(message, str):
                await socket.send(reply)

    async with websockets.serve(serve, "127.0.0.1", port, compression=None, max_queue=None):
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3]))
