#!/usr/bin/python3
"""FTP server with explicit TLS (AUTH TLS) for the download tests.

TLS is required on the control and on the data connection. The one account lives only in
this process (no system account). Binds 127.0.0.1 on a free port and prints "PORT <n>" as its
first line; stop it by its pid (SIGTERM).
"""
import argparse
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class DataHandler(TLS_DTPHandler):
    # A client that speaks TLS on the data connection starts its handshake as soon as the
    # connection is up, before the transfer command has arrived. The stock handler treats any
    # read event before a transfer as a dropped connection and closes it, so the transfer
    # never starts. While the handshake runs the connection is expected to be readable.
    def readable(self):
        if self._ssl_accepting or self._ssl_want_read:
            return True
        return super().readable()


def main():
    import logging, os
    if os.environ.get("FTPS_DEBUG"):
        from pyftpdlib.log import config_logging
        config_logging(level=logging.DEBUG)
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True,
                        help="file holding the account's password (kept off the command line)")
    args = parser.parse_args()

    with open(args.password_file, encoding="utf-8") as f:
        password = f.read().rstrip("\n")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elr")

    handler = TLS_FTPHandler
    handler.certfile = args.cert
    handler.keyfile = args.key
    handler.authorizer = authorizer
    handler.tls_control_required = True
    handler.tls_data_required = True
    handler.dtp_handler = DataHandler
    handler.passive_ports = None
    handler.masquerade_address = None
    handler.banner = "test server ready"

    server = FTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 64
    port = server.socket.getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()

    def stop(*_):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    server.serve_forever(timeout=0.5, handle_exit=True)


if __name__ == "__main__":
    main()
