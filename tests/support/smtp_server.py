"""SMTP server for the mail tests: aiosmtpd on 127.0.0.1 at a free port.

Usage: smtp_server.py OUTPUT_DIR USER PASSWORD [--helo-only] [--login-only]
                      [--starttls CERT KEY | --tls CERT KEY]

Accepts AUTH LOGIN and AUTH PLAIN for USER/PASSWORD, refuses every recipient named
refused@..., and writes each delivered message to OUTPUT_DIR as N.env (envelope: the
sender, then one recipient a line) and N.eml (the raw content, as received after the
end of DATA). Every command line a client sends (outside DATA) is appended to
OUTPUT_DIR/transcript. With --helo-only it refuses EHLO, like an old server;
--login-only offers AUTH LOGIN alone; --starttls offers STARTTLS with the PEM
certificate and key given, --tls speaks TLS from the first byte. Prints the port on
stdout once it accepts connections, then runs until killed.
"""
import logging
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused@"):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            number = self.count
        base = os.path.join(self.directory, str(number))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env.tmp", "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        # The test waits for the .env file, so it appears last and whole.
        os.rename(base + ".eml.tmp", base + ".eml")
        os.rename(base + ".env.tmp", base + ".env")
        return "250 Message accepted for delivery"


class HeloOnlySmtp(SMTP):
    async def smtp_EHLO(self, hostname):
        await self.push("502 5.5.2 Error: command not recognized")


class HeloOnlyController(Controller):
    def factory(self):
        return HeloOnlySmtp(self.handler, **self.SMTP_kwargs)


class Transcript(logging.Handler):
    """The client's command lines, as aiosmtpd logs them on receipt."""

    def __init__(self, path):
        super().__init__(logging.INFO)
        self.path = path
        self.file_lock = threading.Lock()

    def emit(self, record):
        if record.msg != "%r >> %r" or len(record.args) != 2:
            return
        line = record.args[1]
        text = line.decode("latin-1") if isinstance(line, bytes) else str(line)
        with self.file_lock, open(self.path, "a") as f:
            f.write(text + "\n")


def server_context(cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def option_pair(name):
    if name not in sys.argv:
        return None
    at = sys.argv.index(name)
    return sys.argv[at + 1], sys.argv[at + 2]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    directory, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    helo_only = "--helo-only" in sys.argv[4:]
    starttls = option_pair("--starttls")
    implicit = option_pair("--tls")
    kwargs = {}
    if "--login-only" in sys.argv[4:]:
        kwargs["auth_exclude_mechanism"] = ["PLAIN"]
    if starttls:
        kwargs["tls_context"] = server_context(*starttls)
    if implicit:
        kwargs["ssl_context"] = server_context(*implicit)

    log = logging.getLogger("mail.log")
    log.setLevel(logging.INFO)
    log.propagate = False
    log.addHandler(Transcript(os.path.join(directory, "transcript")))

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
        return AuthResult(success=ok, handled=False)

    controller_class = HeloOnlyController if helo_only else Controller
    controller = None
    for _ in range(20):  # another process may take the free port before us
        port = free_port()
        controller = controller_class(Recorder(directory), hostname="127.0.0.1", port=port,
                                      authenticator=authenticator, auth_require_tls=False, **kwargs)
        try:
            controller.start()
            break
        except OSError:
            controller = None
    if controller is None:
        sys.exit("no free port")
    print(port, flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
