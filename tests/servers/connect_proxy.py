#!/usr/bin/python3
"""HTTP CONNECT proxy for tests: tunnels to loopback targets only and logs "TUNNEL <host>:<port>".

With --name NAME the proxy also tunnels to NAME, which only it knows (as 127.0.0.1): a client
that tries to reach NAME without the proxy fails to resolve it. With --pac FILE it answers every
GET with that proxy auto-config script and logs "GET <path>"."""
import argparse
import asyncio
import ipaddress

from peer_lifetime import announce_port, log, run, wait_until_stopped


def is_loopback(host, names):
    if host == "localhost" or host in names:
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


async def connection(reader, writer, reply_status, reply_reason, names, pac):
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
        method, target = head.decode("latin-1").split(" ")[:2]
        if method == "GET" and pac is not None:
            log("GET", target)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                         + f"Content-Length: {len(pac)}\r\nConnection: close\r\n\r\n".encode() + pac)
            await writer.drain()
            return
        host, _, port = target.rpartition(":")
        if method != "CONNECT" or not is_loopback(host, names):
            log("REFUSED", method, target)
            writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
            return
        if reply_status != 200:
            log("DENIED", target)
            writer.write(f"HTTP/1.1 {reply_status} {reply_reason}\r\nContent-Length: 0\r\n\r\n".encode())
            await writer.drain()
            return
        upstream_reader, upstream_writer = await asyncio.open_connection(
            "127.0.0.1" if host in names else host.strip("[]"), int(port))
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
    pac = None
    if args.pac is not None:
        with open(args.pac, "rb") as file:
            pac = file.read()
    server = await asyncio.start_server(lambda r, w: connection(r, w, args.reply_status, args.reply_reason,
                                                                    set(args.name), pac), "127.0.0.1", args.port)
    announce_port(server.sockets[0].getsockname()[1])
    async with server:
        await wait_until_stopped()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--reply-status", type=int, default=200, help="answer every CONNECT with this status")
    parser.add_argument("--reply-reason", default="Denied", help="the reason phrase of a status other than 200")
    parser.add_argument("--name", action="append", default=[], help="a host name that stands for 127.0.0.1")
    parser.add_argument("--pac", help="a proxy auto-config script to serve to every GET")
    arguments = parser.parse_args()
    run(lambda: main(arguments))
