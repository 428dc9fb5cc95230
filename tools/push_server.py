#!/usr/bin/python3
"""A small push server for the demo and for development, on loopback.

It answers a hello ({"messageType":"hello",...,"uaid":...}) with a hello reply that carries a
user-agent ID (a new one each time unless --uaid names one) and status 200, then sends
{"messageType":"notification"} after --notify-after seconds (--notify-count times, 0 for never).
Every received message is logged on stdout. Prints "PORT <n>" once it listens. Ends on SIGTERM,
SIGINT or SIGHUP, and when its standard input is a pipe that closes.

  tools/push_server.py --port 0 --notify-after 5
  tools/push_server.py --cert server.pem --key server.key      (wss)
"""
import argparse
import asyncio
import json
import os
import signal
import ssl
import stat
import uuid

import websockets


def log(*words):
    print(*words, flush=True)


async def notify(ws, args):
    for _ in range(args.notify_count):
        await asyncio.sleep(args.notify_after)
        await ws.send(json.dumps({"messageType": "notification"}))
        log("SENT notification")


async def close_later(ws, seconds):
    await asyncio.sleep(seconds)
    await ws.close(1000)


async def handler(ws, path, args):
    log("OPEN", path)
    tasks = []
    if args.close_after is not None:
        tasks.append(asyncio.create_task(close_later(ws, args.close_after)))
    try:
        async for message in ws:
            log("RECV", message)
            try:
                value = json.loads(message)
            except ValueError:
                continue
            if isinstance(value, dict) and value.get("messageType") == "hello":
                uaid = args.uaid or uuid.uuid4().hex
                await ws.send(json.dumps({"messageType": "hello", "uaid": uaid, "status": 200, "use_webpush": True,
                                          "broadcasts": {}}))
                log("SENT hello", uaid)
                tasks.append(asyncio.create_task(notify(ws, args)))
    except websockets.ConnectionClosed:
        pass
    finally:
        for task in tasks:
            task.cancel()
        log("CLOSE", path, ws.close_code)


async def main(args):
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    if stat.S_ISFIFO(os.fstat(0).st_mode):
        # Started by a test through a pipe: its end is ours too.
        def on_stdin():
            if not os.read(0, 4096):
                loop.remove_reader(0)
                stop.done() or stop.set_result(None)
        loop.add_reader(0, on_stdin)
    async with websockets.serve(lambda ws, path: handler(ws, path, args), args.host, args.port, ssl=context,
                                ping_interval=args.ping_interval) as server:
        log("PORT", server.sockets[0].getsockname()[1])
        await stop


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port; 0 picks a free one (default)")
    parser.add_argument("--uaid", help="user-agent ID of every hello reply (default: a new one each time)")
    parser.add_argument("--notify-after", type=float, default=5.0, metavar="SECONDS",
                        help="delay after the hello reply before each notification (default 5)")
    parser.add_argument("--notify-count", type=int, default=1, metavar="N",
                        help="notifications per connection; 0 for never (default 1)")
    parser.add_argument("--close-after", type=float, metavar="SECONDS",
                        help="close each connection with status 1000 this long after it opened")
    parser.add_argument("--ping-interval", type=float, default=None, metavar="SECONDS",
                        help="ping the client this often (default: never)")
    parser.add_argument("--cert", help="certificate chain (PEM): serve wss")
    parser.add_argument("--key", help="private key (PEM) of --cert")
    arguments = parser.parse_args()
    try:
        asyncio.run(main(arguments))
    except KeyboardInterrupt:
        pass
