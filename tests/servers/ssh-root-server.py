#!/usr/bin/python3
"""SSH server for the terminal tests, in the place of a camera's embedded Linux, whose one
account is "root". It takes the log-in "root" with the password in a private file and opens
/bin/sh on a pseudo-terminal of its own. The shell never runs as the machine's root: started as
root, the server runs it as "nobody".

Binds 127.0.0.1 (on --port, else a free port) and prints "PORT <n>" as its first line; stop it
by its pid. The ed25519 host key is read from --host-key and made there when missing.
Every password check appends "login <user>" or "refused <user>" to --log, and every shell that
ends appends "closed root" once the server has sent its close of the shell's channel.
"""
import argparse
import asyncio
import fcntl
import os
import pwd
import signal
import struct
import subprocess
import sys
import termios
import warnings

warnings.filterwarnings("ignore")
import asyncssh  # noqa: E402


def note(path, line):
    with open(path, "a") as log:
        log.write(line + "\n")


class Server(asyncssh.SSHServer):
    def __init__(self, password, log):
        self.password = password
        self.log = log

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        accepted = username == "root" and password == self.password
        note(self.log, ("login " if accepted else "refused ") + username)
        return accepted


def shell_account():
    if os.geteuid() != 0:
        return None
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


def make_shell_factory(log):
    account = shell_account()

    async def run_shell(process):
        master, slave = os.openpty()
        width, height = process.get_terminal_size()[:2]
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", height or 24, width or 80, 0, 0))

        def in_child():
            # A terminal of its own, the signals a terminal's keys send, and no privileges.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGHUP, signal.SIGTERM):
                signal.signal(number, signal.SIG_DFL)
            if account:
                os.setgroups([])
                os.setgid(account[1])
                os.setuid(account[0])

        environment = {"PATH": "/usr/bin:/bin", "HOME": "/", "TERM": process.get_terminal_type() or "vt100",
                       "PS1": "$ "}
        child = subprocess.Popen(["/bin/sh", "-i"], stdin=slave, stdout=slave, stderr=slave, cwd="/",
                                 env=environment, start_new_session=True, preexec_fn=in_child)
        os.close(slave)

        loop = asyncio.get_running_loop()
        ended = asyncio.Event()

        def readable():
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if not data:
                loop.remove_reader(master)
                ended.set()
                return
            process.stdout.write(data)

        async def forward():
            while True:
                data = await process.stdin.read(4096)
                if not data:
                    break
                os.write(master, data)
            ended.set()

        loop.add_reader(master, readable)
        forwarding = asyncio.ensure_future(forward())
        try:
            await ended.wait()
        finally:
            forwarding.cancel()
            loop.remove_reader(master)
            try:
                os.killpg(child.pid, signal.SIGHUP)
            except OSError:
                pass
            os.close(master)
            await loop.run_in_executor(None, child.wait)
            process.exit(0)
            # The close has left with the exit (asyncio sends at once while nothing is queued):
            # a client reading this line finds the close waiting on its socket.
            note(log, "closed root")

    return run_shell


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    if not os.path.exists(args.host_key):
        asyncssh.generate_private_key("ssh-ed25519").write_private_key(args.host_key)
    with open(args.password_file) as f:
        password = f.read().strip()

    server = await asyncssh.create_server(
        lambda: Server(password, args.log), "127.0.0.1", args.port, server_host_keys=[args.host_key],
        process_factory=make_shell_factory(args.log), encoding=None, line_editor=False, allow_pty=True,
        agent_forwarding=False, x11_forwarding=False, reuse_address=True)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    # Nothing more goes to the standard output: the test stops reading it.
    sys.stdout = sys.stderr
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
