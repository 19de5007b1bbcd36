# An SMTP server for the mail tests: aiosmtpd on 127.0.0.1:PORT, one user
# (PLAIN and LOGIN without TLS, loopback only), each message stored as
# N.eml in FOLDER with N.env holding the envelope and whether AUTH was used.
import os
import signal
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            f.write("from " + envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write("rcpt " + r + "\n")
            f.write("auth " + ("yes" if session.authenticated else "no") + "\n")
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"


def main():
    port, folder, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    host = sys.argv[5] if len(sys.argv) > 5 else "127.0.0.1"

    def check(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
            and auth_data.password.decode() == password
        return AuthResult(success=ok)

    c = Controller(Store(folder), hostname=host, port=port, authenticator=check,
                   auth_require_tls=False, auth_required=False)
    c.start()
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("ready\n")
    signal.pause()


main()
