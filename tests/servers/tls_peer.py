#!/usr/bin/python3
"""TLS peer on loopback that only shakes hands: each connection gets a TLS handshake limited to
the versions given, and is then closed. A refused handshake sends the client its alert before
the connection ends (the handshake runs on a blocking socket, which writes the alert at once).

  tls_peer.py --cert CERT.pem --key KEY.pem [--tls-min 1.1] [--tls-max 1.1] [--corrupt]
Logs HANDSHAKE ok <version> or HANDSHAKE refused <reason> for every connection. With --corrupt,
a completed handshake is followed by the upgrade of the WebSocket request that comes in, and then
by a TLS record that no key decrypts, written past TLS onto the socket.
"""
import argparse
import base64
import hashlib
import os
import socket
import ssl
import threading
import warnings

from peer_lifetime import announce_port, log, run, wait_until_stopped

# The old versions are deprecated in Python; that is why this peer speaks them.
warnings.filterwarnings("ignore", category=DeprecationWarning)
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
VERSIONS = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}


def context_for(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.tls_min:
        context.minimum_version = VERSIONS[args.tls_min]
    if args.tls_max:
        context.maximum_version = VERSIONS[args.tls_max]
    # OpenSSL refuses versions before 1.2 at its default security level.
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    return context


def upgrade_then_corrupt(tls):
    request = b""
    while b"\r\n\r\n" not in request:
        data = tls.recv(4096)
        if not data:
            return
        request += data
    key = next(line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:"))
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    tls.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    # An application-data record of the right form whose bytes are random.
    os.write(tls.fileno(), b"\x17\x03\x03\x00\x20" + os.urandom(32))
    log("CORRUPTED")
    tls.recv(1)


def shake(context, connection, corrupt):
    with connection:
        connection.settimeout(10)
        try:
            with context.wrap_socket(connection, server_side=True) as tls:
                log("HANDSHAKE", "ok", tls.version())
                if corrupt:
                    upgrade_then_corrupt(tls)
        except (ssl.SSLError, OSError, StopIteration) as error:
            log("HANDSHAKE", "refused", getattr(error, "reason", None) or error)


def accept_forever(listener, context, corrupt):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=shake, args=(context, connection, corrupt), daemon=True).start()


async def main(args):
    context = context_for(args)
    listener = socket.create_server(("127.0.0.1", args.port))
    threading.Thread(target=accept_forever, args=(listener, context, args.corrupt), daemon=True).start()
    announce_port(listener.getsockname()[1])
    await wait_until_stopped()
    listener.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--cert", required=True, help="certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="private key (PEM) of --cert")
    parser.add_argument("--tls-min", choices=VERSIONS, help="the oldest TLS version accepted")
    parser.add_argument("--tls-max", choices=VERSIONS, help="the newest TLS version accepted")
    parser.add_argument("--corrupt", action="store_true", help="after the upgrade, a record that cannot be decrypted")
    arguments = parser.parse_args()
    run(lambda: main(arguments))
