#!/usr/bin/python3
"""Makes a throw-away certificate authority and server certificates with the openssl command.

Writes into DIR: ca.pem (the CA, also the trust bundle for SSL_CERT_FILE), localhost.pem/.key
(for localhost and 127.0.0.1, signed by the CA), wrongname.pem/.key (for wrong.example, signed by
the CA), expired.pem/.key (for localhost, signed by the CA, valid until a day ago) and
selfsigned.pem/.key (for localhost, signed by itself).
"""
import argparse
import os
import subprocess

OPENSSL = "openssl"
KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
SERVER_EXTENSIONS = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"


def openssl(directory, *args):
    subprocess.run([OPENSSL, *args], cwd=directory, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def signed(directory, name, alt_names, days="2"):
    openssl(directory, "req", "-new", *KEY, "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}")
    with open(os.path.join(directory, f"{name}.ext"), "w") as ext:
        ext.write(SERVER_EXTENSIONS + f"subjectAltName={alt_names}\n")
    openssl(directory, "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", days, "-out", f"{name}.pem", "-extfile", f"{name}.ext")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    directory = parser.parse_args().directory
    os.makedirs(directory, exist_ok=True)
    openssl(directory, "req", "-x509", "-new", *KEY, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Wendrel Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    signed(directory, "localhost", "DNS:localhost,IP:127.0.0.1")
    signed(directory, "wrongname", "DNS:wrong.example")
    # A negative validity ends the certificate a day before it starts: expired from the outset.
    signed(directory, "expired", "DNS:localhost,IP:127.0.0.1", days="-1")
    openssl(directory, "req", "-x509", "-new", *KEY, "-keyout", "selfsigned.key", "-out", "selfsigned.pem",
            "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1")


if __name__ == "__main__":
    main()
