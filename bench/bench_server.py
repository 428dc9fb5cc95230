#!/usr/bin/python3
"""The benchmark's push server, on loopback.

Answers a hello with a hello reply that carries the same user-agent ID (so prefs.js is never
rewritten). What follows depends on the request path:
  /notify/<name>  one notification once a line "notify <name>" has come on standard input, and
                  no sooner than --delay seconds after the hello reply (so that the client waits
                  in its read); just before sending it prints "SENT <name> <CLOCK_MONOTONIC ns>";
  anything else   nothing: the connection stays quiet until the client closes it.
Prints "PORT <n>" once it listens, "HELLO <path>" after each hello reply and "CLOSED <path>"
when a connection ends, and for /notify/<name> "REPLIED <name> <ns>" when it answers the
client's close frame. Ends when its standard input closes. A notification asked for before its
client has connected waits for it, so the benchmark decides when each one is sent.
"""
import argparse
import asyncio
import collections
import json
import os
import sys
import time

import websockets
from websockets.connection import State


def log(*words):
    sys.stdout.write(" ".join(str(word) for word in words) + "\n")
    sys.stdout.flush()


requests = collections.defaultdict(asyncio.Queue)


class Protocol(websockets.WebSocketServerProtocol):
    async def write_close_frame(self, close, data=None):
        answering = self.state is State.OPEN and self.close_rcvd is not None
        replied = time.monotonic_ns()
        await super().write_close_frame(close, data)
        if answering and self.path.startswith("/notify/"):
            log("REPLIED", self.path[len("/notify/"):], replied)


async def notify_later(ws, name, delay):
    hello_done = time.monotonic()
    await requests[name].get()
    left = delay - (time.monotonic() - hello_done)
    if left > 0:
        await asyncio.sleep(left)
    message = json.dumps({"messageType": "notification"})
    log("SENT", name, time.monotonic_ns())
    await ws.send(message)


async def handler(ws, path, delay):
    tasks = []
    try:
        async for message in ws:
            try:
                value = json.loads(message)
            except ValueError:
                continue
            if not isinstance(value, dict) or value.get("messageType") != "hello":
                continue
            await ws.send(json.dumps({"messageType": "hello", "uaid": value.get("uaid", ""), "status": 200,
                                      "use_webpush": True, "broadcasts": {}}))
            log("HELLO", path)
            if path.startswith("/notify/"):
                tasks.append(asyncio.create_task(notify_later(ws, path[len("/notify/"):], delay)))
    except websockets.ConnectionClosed:
        pass
    finally:
        for task in tasks:
            task.cancel()
        log("CLOSED", path)


async def main(args):
    loop = asyncio.get_running_loop()
    stop = loop.create_future()

    pending = b""

    def on_stdin():
        nonlocal pending
        data = os.read(0, 4096)
        if not data:
            loop.remove_reader(0)
            stop.done() or stop.set_result(None)
            return
        pending += data
        *lines, pending = pending.split(b"\n")
        for line in lines:
            words = line.decode().split()
            if len(words) == 2 and words[0] == "notify":
                requests[words[1]].put_nowait(None)

    loop.add_reader(0, on_stdin)
    async with websockets.serve(lambda ws, path: handler(ws, path, args.delay), "127.0.0.1", 0,
                                ping_interval=None, max_queue=None, create_protocol=Protocol) as server:
        log("PORT", server.sockets[0].getsockname()[1])
        await stop


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay", type=float, default=0.1, metavar="SECONDS",
                        help="pause between the hello reply and a notification (default 0.1)")
    asyncio.run(main(parser.parse_args()))
