#!/usr/bin/python3
"""HTTP CONNECT proxy for tests: tunnels to loopback targets only and logs "TUNNEL <host>:<port>"."""
import argparse
import asyncio
import ipaddress

from peer_lifetime import announce_port, log, run, wait_until_stopped


def is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def connection(reader, writer, reply_status, reply_reason):
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
        method, target = head.decode("latin-1").split(" ")[:2]
        host, _, port = target.rpartition(":")
        if method != "CONNECT" or not is_loopback(host):
            log("REFUSED", method, target)
            writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
            return
        if reply_status != 200:
            log("DENIED", target)
            writer.write(f"HTTP/1.1 {reply_status} {reply_reason}\r\nContent-Length: 0\r\n\r\n".encode())
            await writer.drain()
            return
        upstream_reader, upstream_writer = await asyncio.open_connection(host.strip("[]"), int(port))
        log("TUNNEL", target)
        writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        await writer.drain()
        await asyncio.gather(pipe(reader, upstream_writer), pipe(upstream_reader, writer))
    except (asyncio.IncompleteReadError, asyncio.TimeoutError, asyncio.LimitOverrunError, ConnectionError,
            ValueError):
        pass
    finally:
        writer.close()


async def main(args):
    server = await asyncio.start_server(lambda r, w: connection(r, w, args.reply_status, args.reply_reason), "127.0.0.1", args.port)
    announce_port(server.sockets[0].getsockname()[1])
    async with server:
        await wait_until_stopped()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--reply-status", type=int, default=200, help="answer every CONNECT with this status")
    parser.add_argument("--reply-reason", default="Denied", help="the reason phrase of a status other than 200")
    arguments = parser.parse_args()
    run(lambda: main(arguments))
