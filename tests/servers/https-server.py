#!/usr/bin/python3
"""HTTPS server for the download tests: the document library, the token service and a
camera's "/update" endpoint, all in one process.

Binds 127.0.0.1 on a free port and prints "PORT <n>" as its first line; stop it by its pid.
Its behaviour per request comes from STATE/control.json, re-read on every request, so a test
can change it between cases. Every request is appended to STATE/requests.jsonl.

control.json (every member optional):
  "token":   {"mode": "ok" | "number" | "missing" | "notjson" | "drop" | "redirect" | "stall"
                      | "huge" | "hugechunked",
              "value": TOKEN, "location": URL (a redirect is not repeated for the tenant
              "redirected"),
              "release": NAME (for "stall": the answer never comes; the request is held until
              STATE/NAME exists, then the connection is closed),
              "expect": {"grant_type", "client_id", "client_secret", "resource", "cookie"}}
  "library": {"token": TOKEN}            a download needs "Authorization: Bearer TOKEN"
  "update":  {"status": CODE, "user": U, "password": P,
              "release": NAME (the upload is taken and recorded, its answer held until
              STATE/NAME exists),
              "answer": "endless" (the answer's body streams on without announcing a length,
                        as "endless" below) | "trickle" (its body comes in blocks of "chunk"
                        bytes every "interval" seconds, without end, until the client gives up),
              "size": BYTES (the answer's body has this many bytes, its length announced)}
  "slow":    {RELATIVE PATH: {"chunk": BYTES, "interval": SECONDS, "holdAfter": BYTES,
                              "release": NAME, "dropAfter": BYTES}}
             how one served file (below /files/ or in the library) is sent: in blocks of
             "chunk" bytes with "interval" seconds between them; after "holdAfter" bytes
             nothing more until STATE/NAME exists; after "dropAfter" bytes the connection is
             closed although the whole length was announced.
  "status":  {RELATIVE PATH: CODE}      the file is sent with this status instead of 200
  "endless": {RELATIVE PATH: true}      the file is sent over and over without announcing a
             length, until the client gives up (or, so that a client without any bound ends
             too, after 256 MiB)
"""
import argparse
import base64
import email.parser
import email.policy
import hashlib
import json
import os
import re
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN_PATH = re.compile(r"^/([^/]+)/tokens/OAuth/2/$")
LIBRARY_PATH = re.compile(
    r"^/sites/Production/_api/web/GetFolderByServerRelativeUrl\('([^']*)'\)/Files\('([^']*)'\)/\$value$")
LIBRARY_ROOT = "Shared Documents/production-fw"

log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    # HTTP/1.1: keep-alive and "Expect: 100-continue", without which large uploads stall.
    protocol_version = "HTTP/1.1"
    server_version = "TestHTTPS/1.0"

    def log_message(self, fmt, *args):
        pass

    # --- helpers -------------------------------------------------------------------------
    def control(self):
        try:
            with open(os.path.join(self.server.state, "control.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def record(self, entry):
        entry.setdefault("method", self.command)
        entry.setdefault("path", self.path)
        entry.setdefault("authorization", self.headers.get("Authorization"))
        entry.setdefault("cookie", self.headers.get("Cookie"))
        with log_lock:
            with open(os.path.join(self.server.state, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", ctype="application/octet-stream", extra=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        chunks = []
        while length > 0:
            chunk = self.rfile.read(min(length, 1 << 20))
            if not chunk:
                break
            chunks.append(chunk)
            length -= len(chunk)
        return b"".join(chunks)

    def form_fields(self, body):
        ctype = self.headers.get("Content-Type", "")
        if not ctype.startswith("multipart/form-data"):
            return {}
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
        fields = {}
        for part in msg.iter_parts():
            name = part.get_param("name", header="content-disposition")
            fields[name] = {"filename": part.get_filename(), "data": part.get_payload(decode=True)}
        return fields

    # --- dispatch ------------------------------------------------------------------------
    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def dispatch(self):
        body = self.read_body()
        path = urllib.parse.urlsplit(self.path).path
        control = self.control()
        if TOKEN_PATH.match(path):
            return self.token(TOKEN_PATH.match(path).group(1), body, control.get("token", {}))
        m = LIBRARY_PATH.match(path)
        if m:
            return self.library(m, control.get("library", {}))
        if path == "/update":
            return self.update(body, control.get("update", {}))
        if path.startswith("/files/"):
            self.record({})
            return self.serve_file(path[len("/files/"):])
        self.record({})
        self.reply(404, "not found")

    def wait_for_release(self, name):
        """Waits until STATE/name exists (a test's signal). However long the test takes to
        give it, the hold lasts: the server is stopped by its pid when the test ends."""
        path = os.path.join(self.server.state, name or "release")
        while not os.path.exists(path):
            time.sleep(0.05)
        return True

    def serve_file(self, relative):
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, relative))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return self.reply(404, "not found")
        with open(full, "rb") as f:
            data = f.read()
        control = self.control()
        key = relative.lstrip("/")
        if control.get("endless", {}).get(key):
            return self.send_endlessly(data or b"\0")
        slow = control.get("slow", {}).get(key)
        if not slow:
            return self.reply(int(control.get("status", {}).get(key, 200)), data)
        self.send_slowly(data, slow)

    def send_endlessly(self, data):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        block = data * max(1, (1 << 20) // len(data))
        chunk = b"%x\r\n" % len(block) + block + b"\r\n"
        sent = 0
        try:
            while sent < (256 << 20):
                self.wfile.write(chunk)
                sent += len(block)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            pass  # the client gave up
        self.close_connection = True

    def send_slowly(self, data, slow):
        chunk = max(1, int(slow.get("chunk", len(data) or 1)))
        interval = float(slow.get("interval", 0))
        hold_after = slow.get("holdAfter")
        drop_after = slow.get("dropAfter")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        sent = 0
        held = False
        try:
            while sent < len(data):
                if hold_after is not None and not held and sent >= hold_after:
                    held = True
                    if not self.wait_for_release(slow.get("release")):
                        break
                if drop_after is not None and sent >= drop_after:
                    break
                end = len(data)
                for limit in (hold_after if not held else None, drop_after):
                    if limit is not None and sent < limit:
                        end = min(end, limit)
                block = data[sent:min(end, sent + chunk)]
                self.wfile.write(block)
                self.wfile.flush()
                sent += len(block)
                if interval and sent < len(data):
                    time.sleep(interval)
        except OSError:
            pass  # the client gave up
        if sent < len(data):
            self.close_connection = True

    def token(self, tenant, body, ctl):
        fields = {k: (v["data"] or b"").decode("utf-8", "replace") for k, v in self.form_fields(body).items()}
        self.record({"kind": "token", "tenant": tenant, "fields": fields})
        mode = ctl.get("mode", "ok")
        expect = ctl.get("expect", {})
        for key, value in expect.items():
            got = self.headers.get("Cookie") if key == "cookie" else fields.get(key)
            if got != value:
                return self.reply(401, json.dumps({"error": "invalid_client"}), "application/json")
        if mode == "redirect" and tenant != "redirected":
            return self.reply(302, "", extra={"Location": ctl.get("location", "")})
        if mode == "notjson":
            return self.reply(200, "<html>not json</html>", "text/html")
        if mode == "missing":
            return self.reply(200, json.dumps({"token_type": "Bearer"}), "application/json")
        if mode == "number":
            return self.reply(200, json.dumps({"access_token": 12345}), "application/json")
        if mode == "stall":
            # Takes the request and never answers it.
            self.wait_for_release(ctl.get("release"))
            self.close_connection = True
            return
        if mode == "huge":
            filler = "x" * (2 << 20)
            return self.reply(200, json.dumps({"access_token": ctl.get("value", ""), "filler": filler}),
                              "application/json")
        if mode == "hugechunked":
            # The same, without announcing its length: only the amount that arrives shows it.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            body = json.dumps({"access_token": ctl.get("value", ""), "filler": "x" * (2 << 20)}).encode()
            try:
                for start in range(0, len(body), 65536):
                    block = body[start:start + 65536]
                    self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            except OSError:
                pass  # refused by the client before the end
            self.close_connection = True
            return
        answer = json.dumps({"token_type": "Bearer", "access_token": ctl.get("value", "")}).encode()
        if mode == "drop":
            # Announce the whole answer, send half of it, then hang up.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer[: len(answer) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.reply(200, answer, "application/json")

    def library(self, match, ctl):
        folder = urllib.parse.unquote(match.group(1))
        name = urllib.parse.unquote(match.group(2))
        self.record({"kind": "library", "folder": folder, "file": name})
        expected = "Bearer " + ctl.get("token", "")
        if self.headers.get("Authorization") != expected:
            return self.reply(401, "unauthorized")
        if folder != LIBRARY_ROOT and not folder.startswith(LIBRARY_ROOT + "/"):
            return self.reply(404, "not found")
        relative = folder[len(LIBRARY_ROOT):].lstrip("/")
        self.serve_file(os.path.join(relative, name) if relative else name)

    def update(self, body, ctl):
        fields = self.form_fields(body)
        summary = {}
        for name, part in fields.items():
            data = part["data"] or b""
            summary[name] = {"filename": part["filename"], "size": len(data),
                             "sha256": hashlib.sha256(data).hexdigest()}
        self.record({"kind": "update", "fields": summary})
        if ctl.get("release"):
            self.wait_for_release(ctl["release"])
        user = ctl.get("user")
        if user is not None:
            wanted = "Basic " + base64.b64encode(
                (user + ":" + ctl.get("password", "")).encode()).decode()
            if self.headers.get("Authorization") != wanted:
                return self.reply(401, "unauthorized", extra={"WWW-Authenticate": 'Basic realm="camera"'})
        if "myFile" not in fields:
            return self.reply(400, "no file")
        answer = ctl.get("answer")
        if answer == "endless":
            return self.send_endlessly(b"answer without end ")
        if answer == "trickle":
            return self.trickle(int(ctl.get("chunk", 16)), float(ctl.get("interval", 0.1)))
        body = b"x" * int(ctl["size"]) if "size" in ctl else b"OK"
        self.reply(int(ctl.get("status", 200)), body)

    def trickle(self, chunk, interval):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        block = b"%x\r\n" % chunk + b"t" * chunk + b"\r\n"
        try:
            while True:
                self.wfile.write(block)
                self.wfile.flush()
                time.sleep(interval)
        except OSError:
            pass  # the client gave up
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    # Plain HTTP, as the cameras with older firmware take their update.
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.state = args.state
    if not args.plain:
        if not args.cert or not args.key:
            parser.error("--cert and --key are needed unless --plain")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake runs in the request's own thread, so a client that refuses the
        # certificate cannot hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
