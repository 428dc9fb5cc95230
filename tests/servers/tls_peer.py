#!/usr/bin/python3
"""TLS peer on loopback that only shakes hands: each connection gets a TLS handshake limited to
the versions given, and is then closed. A refused handshake sends the client its alert before
the connection ends (the handshake runs on a blocking socket, which writes the alert at once).

  tls_peer.py --cert CERT.pem --key KEY.pem [--tls-min 1.1] [--tls-max 1.1]
Logs HANDSHAKE ok <version> or HANDSHAKE refused <reason> for every connection.
"""
import argparse
import asyncio
import socket
import ssl
import threading
import warnings

from peer_lifetime import announce_port, log, run, wait_until_stopped

# The old versions are deprecated in Python; that is why this peer speaks them.
warnings.filterwarnings("ignore", category=DeprecationWarning)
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


def shake(context, connection):
    with connection:
        connection.settimeout(10)
        try:
            with context.wrap_socket(connection, server_side=True) as tls:
                log("HANDSHAKE", "ok", tls.version())
        except (ssl.SSLError, OSError) as error:
            log("HANDSHAKE", "refused", getattr(error, "reason", None) or error)


def accept_forever(listener, context):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=shake, args=(context, connection), daemon=True).start()


async def main(args):
    context = context_for(args)
    listener = socket.create_server(("127.0.0.1", args.port))
    threading.Thread(target=accept_forever, args=(listener, context), daemon=True).start()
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
    arguments = parser.parse_args()
    run(lambda: main(arguments))
