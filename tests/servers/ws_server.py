#!/usr/bin/python3
"""Scriptable WebSocket test server on loopback; the request path chooses what it does.

Paths (query parameters in brackets):
  /echo [id]                 echoes every message back with its type
  /text [size]               sends one text message of SIZE pattern letters, then listens
  /binary [size]             sends one binary message of SIZE pattern bytes, then listens
  /fragments [sizes, binary] sends one message as fragments of the given sizes (comma list)
  /close [code]              closes at once with CODE (default 1000)
  /ping [payload]            pings, then sends "pong <payload>" if the matching pong came
                             within 10 s, else "no pong"
  /headers                   sends the upgrade request's headers as one JSON object
  /say [m, ...]              after the first message from the client, sends each m in order as a
                             text message, then listens
  /closes [id]               sends the close code that the /echo client of that id sent, as JSON
                             (null while none is known)
Every event is logged on stdout: OPEN <path>, RECV <path> text|binary <length>, CLOSE <path> <code>.
"""
import argparse
import asyncio
import json
import ssl
import urllib.parse

import websockets

from peer_lifetime import announce_port, log, run, wait_until_stopped

TLS_VERSIONS = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
ECHO_CLOSE_CODES = {}  # id of an /echo connection -> the close code its client sent


def pattern(size):
    return "".join(chr(ord("a") + i % 26) for i in range(size))


async def listen(ws, path):
    async for message in ws:
        kind = "text" if isinstance(message, str) else "binary"
        log("RECV", path, kind, len(message.encode() if isinstance(message, str) else message))
        yield message


async def drain(ws, path):
    async for _ in listen(ws, path):
        pass


async def handler(ws, path):
    url = urllib.parse.urlsplit(path)
    query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
    log("OPEN", path)
    try:
        if url.path == "/echo":
            async for message in listen(ws, path):
                await ws.send(message)
        elif url.path == "/text":
            await ws.send(pattern(int(query.get("size", "5"))))
            await drain(ws, path)
        elif url.path == "/binary":
            await ws.send(pattern(int(query.get("size", "5"))).encode())
            await drain(ws, path)
        elif url.path == "/fragments":
            sizes = [int(s) for s in query.get("sizes", "1,1").split(",")]
            text = pattern(sum(sizes))
            pieces, start = [], 0
            for size in sizes:
                pieces.append(text[start:start + size])
                start += size
            if query.get("binary") == "1":
                pieces = [p.encode() for p in pieces]
            await ws.send(pieces)
            await drain(ws, path)
        elif url.path == "/close":
            await ws.close(int(query.get("code", "1000")))
        elif url.path == "/ping":
            payload = query.get("payload", "")
            waiter = await ws.ping(payload)
            try:
                await asyncio.wait_for(waiter, 10)
                await ws.send(f"pong {payload}")
            except asyncio.TimeoutError:
                await ws.send("no pong")
            await drain(ws, path)
        elif url.path == "/headers":
            await ws.send(json.dumps(dict(ws.request_headers.raw_items())))
            await drain(ws, path)
        elif url.path == "/say":
            first = await ws.recv()
            log("RECV", path, "text" if isinstance(first, str) else "binary", len(first))
            for message in urllib.parse.parse_qs(url.query).get("m", []):
                await ws.send(message)
            await drain(ws, path)
        elif url.path == "/closes":
            await ws.send(json.dumps(ECHO_CLOSE_CODES.get(query.get("id", ""))))
            await drain(ws, path)
        else:
            await ws.close(1008, "unknown path")
    except websockets.ConnectionClosed:
        pass
    finally:
        try:
            await asyncio.wait_for(ws.wait_closed(), 10)
        except asyncio.TimeoutError:
            pass
        log("CLOSE", path, ws.close_code)
        if url.path == "/echo":
            ECHO_CLOSE_CODES[query.get("id", "")] = ws.close_code


async def main(args):
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.tls_min:
            context.minimum_version = TLS_VERSIONS[args.tls_min]

    async with websockets.serve(handler, "127.0.0.1", args.port, ssl=context, ping_interval=None,
                                max_size=2 ** 24) as server:
        announce_port(server.sockets[0].getsockname()[1])
        await wait_until_stopped()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--cert", help="certificate chain (PEM): serve wss")
    parser.add_argument("--key", help="private key (PEM) of --cert")
    parser.add_argument("--tls-min", choices=TLS_VERSIONS, help="with --cert: the oldest TLS version accepted")
    arguments = parser.parse_args()
    run(lambda: main(arguments))
