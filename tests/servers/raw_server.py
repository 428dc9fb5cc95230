#!/usr/bin/python3
"""Raw-socket WebSocket peer on loopback for what a correct server never sends.

The request path chooses the behaviour:
  /http200        answers the upgrade request with a plain HTTP 200 and closes
  /http404        answers the upgrade request with a plain HTTP 404 and closes
  /bad-accept     answers 101 with a wrong Sec-WebSocket-Accept
  /continue       answers "100 Continue" before the 101, then sends "after continue"
  /long-head      answers 101 with [size] bytes (default 20000) of extra header lines, then
                  sends "after long head"
  /masked         upgrades, then sends a masked text frame
  /rsv            upgrades, then sends a text frame with RSV1 set
  /bad-utf8       upgrades, then sends a text frame that is not UTF-8
  /close-mid      upgrades, sends two non-final text fragments, then a close frame (1000)
  /fragments      upgrades, sends one message in frames of [sizes] (comma list) of pattern
                  letters, the last one final, as text or, with [binary=1], binary
  /endless        upgrades, then sends one text message in non-final frames of [size] bytes
                  (default 65536) without end, until the client goes; logs SENT <bytes> then
  /reset          upgrades, then resets the connection
  /reset-head     resets the connection instead of answering the request
  /stall          reads the request and never answers
  /ignore-close   upgrades, then reads and ignores everything, close frames included
  /no-read        upgrades, then reads nothing for [seconds] (default 60) and closes
  /echo-raw       upgrades, reads one frame and answers "masked <length>" or "unmasked <length>"
  /ping-raw       upgrades, pings with "raw-ping" and answers "pong ok" for a masked pong with
                  that payload, "pong bad" for any other frame
  /ping-flood     upgrades, sends [count] pings (default 200000) without reading, then "done";
                  then reads until nothing came for 1 s and answers "pongs <n>" with the number
                  of pongs it read
  /pong-watch     upgrades and waits up to [limit] seconds (default 45) for an unsolicited
                  pong: answers "pong after <seconds>" or "no pong"
Every connection is logged on stdout: OPEN <path>, CLOSE <path>.
"""
import argparse
import asyncio
import base64
import hashlib
import os
import socket
import struct
import time
import urllib.parse

from peer_lifetime import announce_port, log, run, wait_until_stopped

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload, fin=True, rsv=0, mask=False):
    first = (0x80 if fin else 0) | rsv | opcode
    length = len(payload)
    mask_bit = 0x80 if mask else 0
    if length < 126:
        head = struct.pack("!BB", first, mask_bit | length)
    elif length < 65536:
        head = struct.pack("!BBH", first, mask_bit | 126, length)
    else:
        head = struct.pack("!BBQ", first, mask_bit | 127, length)
    if mask:
        key = os.urandom(4)
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        head += key
    return head + payload


async def read_frame(reader):
    """One client frame: (opcode, masked, payload unmasked)."""
    first, second = await reader.readexactly(2)
    length = second & 0x7F
    if length == 126:
        (length,) = struct.unpack("!H", await reader.readexactly(2))
    elif length == 127:
        (length,) = struct.unpack("!Q", await reader.readexactly(8))
    masked = bool(second & 0x80)
    key = await reader.readexactly(4) if masked else b"\0\0\0\0"
    payload = await reader.readexactly(length)
    return first & 0x0F, masked, bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def pattern(size):
    return bytes(ord("a") + i % 26 for i in range(size))


def upgrade_reply(key, accept=None):
    if accept is None:
        accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
    return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode()


def reset(writer):
    # SO_LINGER with a zero timeout turns the close into a reset.
    writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    writer.transport.abort()


async def hold(reader, writer):
    """Keeps the connection until the client ends it, answering its close frame."""
    try:
        while True:
            opcode, _, payload = await read_frame(reader)
            if opcode == 0x8:
                writer.write(frame(0x8, payload[:2]))
                await writer.drain()
                return
    except (asyncio.IncompleteReadError, ConnectionError):
        return


async def send(writer, *frames):
    for f in frames:
        writer.write(f)
    await writer.drain()


async def serve(reader, writer, path, key, query):
    if path == "/http200":
        await send(writer, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                           b"Connection: close\r\n\r\nok")
        return
    if path == "/http404":
        await send(writer, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return
    if path == "/reset-head":
        reset(writer)
        return
    if path == "/stall":
        await reader.read()
        return
    if path == "/bad-accept":
        await send(writer, upgrade_reply(key, "dGhpcyBpcyBub3QgaXQ="))
        await hold(reader, writer)
        return
    if path == "/continue":
        await send(writer, b"HTTP/1.1 100 Continue\r\n\r\n", upgrade_reply(key), frame(0x1, b"after continue"))
        await hold(reader, writer)
        return
    if path == "/long-head":
        size = int(query.get("size", "20000"))
        filler = "".join(f"X-Filler-{i}: {'f' * 90}\r\n" for i in range(size // 104 + 1)).encode()
        reply = upgrade_reply(key)
        await send(writer, reply[:-2] + filler + b"\r\n", frame(0x1, b"after long head"))
        await hold(reader, writer)
        return
    await send(writer, upgrade_reply(key))
    if path == "/masked":
        await send(writer, frame(0x1, b"hi", mask=True))
    elif path == "/rsv":
        await send(writer, frame(0x1, b"hi", rsv=0x40))
    elif path == "/bad-utf8":
        await send(writer, frame(0x1, b"\xc3\x28"))
    elif path == "/close-mid":
        await send(writer, frame(0x1, b"abc", fin=False), frame(0x0, b"def", fin=False),
                   frame(0x8, struct.pack("!H", 1000)))
    elif path == "/fragments":
        sizes = [int(size) for size in query.get("sizes", "1,1").split(",")]
        data = pattern(sum(sizes))
        start = 0
        for index, size in enumerate(sizes):
            opcode = 0x0 if index > 0 else 0x2 if query.get("binary") == "1" else 0x1
            writer.write(frame(opcode, data[start:start + size], fin=index == len(sizes) - 1))
            start += size
        await writer.drain()
    elif path == "/endless":
        size = int(query.get("size", "65536"))
        sent = 0
        try:
            writer.write(frame(0x1, pattern(size), fin=False))
            sent += size
            continuation = frame(0x0, pattern(size), fin=False)
            while True:
                writer.write(continuation)
                sent += size
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            log("SENT", sent)
        return
    elif path == "/reset":
        await asyncio.sleep(0.2)
        reset(writer)
        return
    elif path == "/ignore-close":
        await reader.read()
        return
    elif path == "/no-read":
        await asyncio.sleep(float(query.get("seconds", "60")))
        return
    elif path == "/echo-raw":
        _, masked, payload = await read_frame(reader)
        await send(writer, frame(0x1, f"{'masked' if masked else 'unmasked'} {len(payload)}".encode()))
    elif path == "/ping-raw":
        await send(writer, frame(0x9, b"raw-ping"))
        opcode, masked, payload = await asyncio.wait_for(read_frame(reader), 10)
        good = opcode == 0xA and masked and payload == b"raw-ping"
        await send(writer, frame(0x1, b"pong ok" if good else b"pong bad"))
    elif path == "/ping-flood":
        count = int(query.get("count", "200000"))
        ping = frame(0x9, b"p" * 100)
        for start in range(0, count, 1000):
            writer.write(ping * min(1000, count - start))
            await writer.drain()
        await send(writer, frame(0x1, b"done"))
        pongs = 0
        try:
            while True:
                opcode, _, _ = await asyncio.wait_for(read_frame(reader), 1)
                pongs += opcode == 0xA
        except (asyncio.TimeoutError, asyncio.IncompleteReadError):
            pass
        await send(writer, frame(0x1, f"pongs {pongs}".encode()))
    elif path == "/pong-watch":
        limit = float(query.get("limit", "45"))
        start = time.monotonic()
        answer = b"no pong"
        try:
            while True:
                left = limit - (time.monotonic() - start)
                opcode, _, _ = await asyncio.wait_for(read_frame(reader), max(left, 0))
                if opcode == 0xA:
                    answer = f"pong after {time.monotonic() - start:.1f}".encode()
                    break
        except asyncio.TimeoutError:
            pass
        await send(writer, frame(0x1, answer))
    await hold(reader, writer)


async def connection(reader, writer):
    path = "?"
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
        lines = head.decode("latin-1").split("\r\n")
        target = lines[0].split(" ")[1]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        url = urllib.parse.urlsplit(target)
        path = url.path
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        log("OPEN", target)
        await serve(reader, writer, path, headers.get("sec-websocket-key", ""), query)
    except (asyncio.IncompleteReadError, asyncio.TimeoutError, asyncio.LimitOverrunError, ConnectionError,
            IndexError):
        pass
    finally:
        log("CLOSE", path)
        writer.close()


async def main(args):
    server = await asyncio.start_server(connection, "127.0.0.1", args.port)
    announce_port(server.sockets[0].getsockname()[1])
    async with server:
        await wait_until_stopped()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    arguments = parser.parse_args()
    run(lambda: main(arguments))
