#!/usr/bin/env python3
"""An aiosmtpd server on 127.0.0.1 for the SMTP client and e-mail tests.

Prints "PORT <n>" once it listens (port chosen by the OS) and serves until
stdin closes. Everything the server sees goes to the JSON-lines file given
with --log, one object per line:
  {"cmd": "EHLO", "arg": "localhost", "tls": false}   every command, in order
  {"auth": "PLAIN", "login": "...", "password": "...", "ok": true}
  {"mail_from": ..., "mail_options": [...], "rcpt_tos": [...], "data": <base64>}

Options:
  --tls-cert/--tls-key   offer STARTTLS with this certificate
  --mechanisms "A B"     the AUTH methods offered (default "PLAIN LOGIN CRAM-MD5");
                         "XOAUTH2" offers a method the client does not speak
  --user/--password      the one account accepted
  --refuse-ehlo          answer EHLO with 502, so the client falls back to HELO
  --data-delay S         wait S seconds before answering the end of DATA
  --drip S               no SMTP at all: send a greeting that never ends, one
                         byte every S seconds, to every connection
  --silent               no SMTP at all: accept connections and say nothing
With --drip or --silent every connection is logged as {"connect": true}.
Recipients containing "reject" are refused with 550.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import logging
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

ALL_MECHANISMS = {"PLAIN", "LOGIN", "CRAM-MD5", "XOAUTH2"}


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        if not self.path:
            return
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()


class Handler:
    def __init__(self, args, recorder):
        self.args = args
        self.rec = recorder

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "reject" in address:
            return "550 5.1.1 User unknown"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.data_delay:
            await asyncio.sleep(self.args.data_delay)
        self.rec.write({
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "data": base64.b64encode(envelope.original_content).decode(),
        })
        return "250 2.0.0 Message accepted"

    async def auth_CRAM__MD5(self, server, args):
        challenge = b"<%d.corvanta@localhost>" % os.getpid()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        login, digest = answer.rsplit(b" ", 1)
        expected = hmac.new(self.args.password.encode(), challenge, hashlib.md5).hexdigest().encode()
        ok = login.decode() == self.args.user and hmac.compare_digest(digest, expected)
        self.rec.write({"auth": "CRAM-MD5", "login": login.decode(), "ok": ok})
        return AuthResult(success=ok, handled=False)

    async def auth_XOAUTH2(self, server, args):
        return AuthResult(success=False, handled=False)


class RecordingSMTP(SMTP):
    def __init__(self, *a, recorder, refuse_ehlo, **kw):
        super().__init__(*a, **kw)
        self.rec = recorder
        self.refuse_ehlo = refuse_ehlo
        for name, method in list(self._smtp_methods.items()):
            self._smtp_methods[name] = self._wrap(name, method)

    def _wrap(self, name, method):
        async def recorded(arg):
            self.rec.write({"cmd": name, "arg": arg, "tls": self._tls_protocol is not None})
            if name == "EHLO" and self.refuse_ehlo:
                await self.push("502 5.5.1 EHLO not implemented")
                return
            await method(arg)
        return recorded


def serve_slow_peer(args, rec):
    """A peer that exhausts clients without any reply they could finish."""
    async def peer(reader, writer):
        rec.write({"connect": True})
        try:
            if args.drip:
                greeting = b"220-corvanta-test-mx takes its time "
                sent = 0
                while not reader.at_eof() and not writer.is_closing():
                    writer.write(greeting[sent:sent + 1] if sent < len(greeting) else b".")
                    await writer.drain()
                    sent += 1
                    await asyncio.sleep(args.drip)
            else:
                while await reader.read(4096):
                    pass
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(asyncio.start_server(peer, "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.add_reader(sys.stdin.fileno(), lambda: loop.stop() if not os.read(sys.stdin.fileno(), 4096) else None)
    loop.run_forever()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--mechanisms", default="PLAIN LOGIN CRAM-MD5")
    ap.add_argument("--user", default="robot@example.com")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--refuse-ehlo", action="store_true")
    ap.add_argument("--data-delay", type=float, default=0)
    ap.add_argument("--drip", type=float, default=0)
    ap.add_argument("--silent", action="store_true")
    args = ap.parse_args()
    # The tests read what the server saw from --log; its own chatter (refused
    # handshakes, deprecation notes) would only clutter their output.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")

    rec = Recorder(args.log)
    if args.drip or args.silent:
        serve_slow_peer(args, rec)
        return
    handler = Handler(args, rec)
    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        rec.write({"auth": mechanism,
                   "login": auth_data.login.decode() if isinstance(auth_data, LoginPassword) else None,
                   "password": auth_data.password.decode() if isinstance(auth_data, LoginPassword) else None,
                   "ok": ok})
        return AuthResult(success=ok, handled=False)

    offered = set(args.mechanisms.split())

    def factory():
        return RecordingSMTP(
            handler,
            recorder=rec,
            refuse_ehlo=args.refuse_ehlo,
            hostname="corvanta-test-mx",
            decode_data=False,
            enable_SMTPUTF8=True,
            tls_context=tls,
            require_starttls=False,
            auth_require_tls=False,
            auth_exclude_mechanism=ALL_MECHANISMS - offered,
            authenticator=authenticator,
        )

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.add_reader(sys.stdin.fileno(), lambda: loop.stop() if not os.read(sys.stdin.fileno(), 4096) else None)
    loop.run_forever()


if __name__ == "__main__":
    main()
