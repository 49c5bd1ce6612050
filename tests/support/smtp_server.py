#!/usr/bin/python3
"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1, AUTH LOGIN with one account, and
optionally STARTTLS with a given certificate. Every message it takes is written to a folder as
NNNNNN.eml, with the envelope in NNNNNN.env (MAIL FROM, then one RCPT TO a line). Prints
"READY <port>" when it listens, then serves until killed or until --lifetime seconds pass."""

import argparse
import asyncio
import os
import socket
import ssl
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            stem = os.path.join(self.folder, "%06d" % self.count)
        with open(stem + ".env", "w") as f:
            f.write(envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write(r + "\n")
        with open(stem + ".eml.part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(stem + ".eml.part", stem + ".eml")
        return "250 OK"


def main():
    # aiosmtpd itself still sets the deprecated Session.login_data on every login and warns each
    # time; hundreds of those lines would bury a failing test's output.
    warnings.filterwarnings("ignore", message="Session.login_data is deprecated", category=DeprecationWarning)
    p = argparse.ArgumentParser()
    p.add_argument("--folder", required=True)
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--lifetime", type=float, default=600)
    a = p.parse_args()

    def authenticate(server, session, envelope, mechanism, auth_data):
        if mechanism != "LOGIN" or not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login.decode() == a.user and auth_data.password.decode() == a.password
        return AuthResult(success=ok)

    tls = None
    if a.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(a.cert, a.key)
    # A free port: the controller needs to know its port before it starts.
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(
        Store(a.folder), hostname="127.0.0.1", port=port, authenticator=authenticate,
        auth_require_tls=tls is not None, require_starttls=False, tls_context=tls,
        auth_exclude_mechanism=["PLAIN"], server_hostname="localhost")
    controller.start()
    print("READY %d" % port, flush=True)
    try:
        time.sleep(a.lifetime)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
