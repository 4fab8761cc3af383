#!/usr/bin/python3
"""An SMTP server for the tests, built on aiosmtpd (run it with /usr/bin/python3).

It listens on 127.0.0.1 at a port the system picks, writes that port to --port-file once
it accepts connections, and serves until it is terminated.

  --folder DIR        each message received as DIR/N.eml (its bytes as received, after
                      dot-unstuffing) and DIR/N.json ({"mail_from", "rcpt_tos",
                      "mail_options"}), both whole before the server replies
  --log FILE          one line per connection ("CONNECT") and per command as received,
                      except that AUTH shows its mechanism only ("AUTH PLAIN")
  --cert F --key F    offer STARTTLS with this certificate
  --implicit-tls      TLS from the first byte (smtps) with --cert/--key instead
  --require-starttls  refuse every command but EHLO, NOOP, QUIT and STARTTLS before TLS
  --user U --password P
                      offer AUTH PLAIN, LOGIN and XOAUTH2 (the token being P), accepting
                      only these credentials; AUTH needs TLS unless --auth-without-tls
  --size-limit N      announce SIZE N and refuse larger messages
  --reject-recipient A
                      refuse RCPT TO:<A> with "550 5.1.1 <A>: Recipient unknown"
"""

import argparse
import asyncio
import base64
import json
import os
import signal
import ssl

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


class Recorder:
    """The server's handler: stores each message and its envelope."""

    def __init__(self, folder, rejected):
        self.folder = folder
        self.rejected = rejected
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.rejected:
            return f"550 5.1.1 <{address}>: Recipient unknown"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.folder:
            self.count += 1
            base = os.path.join(self.folder, str(self.count))
            envelope_data = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "mail_options": envelope.mail_options,
            }
            write_whole(base + ".eml", envelope.original_content)
            write_whole(base + ".json", json.dumps(envelope_data).encode())
        return "250 2.0.0 Ok: queued"


def write_whole(path, data):
    """Writes a file that a reader sees whole or not at all."""
    temporary = path + ".tmp"
    with open(temporary, "wb") as file:
        file.write(data)
    os.rename(temporary, path)


class CommandLog:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1) if path else None

    def write(self, line):
        if self.file:
            self.file.write(line + "\n")


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        else:
            ok = auth_data == (user, password)
        return AuthResult(success=ok, handled=False)

    return authenticate


def make_server_class(log):
    class LoggingSMTP(SMTP):
        """Logs each command as it arrives, before aiosmtpd acts on it."""

        def connection_made(self, transport):
            # aiosmtpd comes here again when STARTTLS wraps the same connection.
            if self._original_transport is None:
                log.write("CONNECT")
            super().connection_made(transport)

        def __getattribute__(self, name):
            attribute = super().__getattribute__(name)
            if not name.startswith("smtp_") or not callable(attribute):
                return attribute
            verb = name[len("smtp_"):]

            async def logged(arg):
                if verb == "AUTH" and arg:
                    log.write("AUTH " + arg.split()[0])
                else:
                    log.write(verb + (" " + arg if arg else ""))
                return await attribute(arg)

            return logged

        # XOAUTH2 is not built into aiosmtpd: its initial response is
        # base64("user=U\x01auth=Bearer TOKEN\x01\x01").
        async def auth_XOAUTH2(self, _, args):
            if len(args) == 1:
                response = await self.challenge_auth("", encode_to_b64=False)
                if response is MISSING:
                    return AuthResult(success=False, handled=True)
            else:
                response = base64.b64decode(args[1])
            fields = dict(
                part.split("=", 1) for part in response.decode().split("\x01") if "=" in part
            )
            token = fields.get("auth", "").removeprefix("Bearer ")
            ok = (fields.get("user"), token) == (self.expected_user, self.expected_token)
            return AuthResult(success=ok, handled=False, auth_data=fields.get("user"))

    return LoggingSMTP


def tls_context(cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


async def serve(options):
    log = CommandLog(options.log)
    server_class = make_server_class(log)
    context = tls_context(options.cert, options.key) if options.cert else None
    handler = Recorder(options.folder, options.reject_recipient)
    auth = options.user is not None

    def factory():
        server = server_class(
            handler,
            hostname="test.server",
            data_size_limit=options.size_limit,
            tls_context=None if options.implicit_tls else context,
            require_starttls=options.require_starttls,
            authenticator=make_authenticator(options.user, options.password) if auth else None,
            # With implicit TLS aiosmtpd cannot tell that the connection is protected.
            auth_require_tls=not (options.auth_without_tls or options.implicit_tls),
            auth_exclude_mechanism=[] if auth else ["LOGIN", "PLAIN", "XOAUTH2"],
        )
        server.expected_user = options.user
        server.expected_token = options.password
        return server

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        factory, host="127.0.0.1", port=0, ssl=context if options.implicit_tls else None
    )
    port = server.sockets[0].getsockname()[1]
    write_whole(options.port_file, str(port).encode())
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    async with server:
        await stop.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--folder")
    parser.add_argument("--log")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--require-starttls", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--auth-without-tls", action="store_true")
    parser.add_argument("--size-limit", type=int, default=None)
    parser.add_argument("--reject-recipient", action="append", default=[])
    options = parser.parse_args()
    if options.folder:
        os.makedirs(options.folder, exist_ok=True)
    asyncio.run(serve(options))


if __name__ == "__main__":
    main()
