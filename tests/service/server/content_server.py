#!/usr/bin/env python3
"""Loopback content server for the content service's tests.

Serves the files of one site directory (the signed catalog, its signature, pack archives) over
HTTP, or HTTPS with a throwaway self-signed certificate for 127.0.0.1 made at start in a directory
the test owns (and deletes; a test may trust it for its own processes), on 127.0.0.1 only. A mode makes it
misbehave for chosen files. It prints "PORT <n>" once listening, "GET <path>" for every
request and "DONE <path>" once a response has been sent whole, and ends by itself after an idle time-out or when its parent process goes away.

Modes (applied to every file, or only to the file named by --only):
  normal     the file as it is
  missing    status 404
  redirect   status 302 to the same path with ".moved" appended
  extra      the file and one byte more, honestly declared
  truncate   declares the file's length, sends one byte less, then closes
  drip       the file in small pieces with pauses (see --drip-bytes, --drip-ms)
  stall      declares the file's length, sends a few bytes, then sends nothing more
  hold       declares the file's length, sends its first half, then the rest once a file of the
             same name with ".release" appended appears in the site directory
"""

import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time

MODES = ("normal", "missing", "redirect", "extra", "truncate", "drip", "stall", "hold")


class SiteHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        server.touch()
        print("GET " + self.path, flush=True)
        name = self.path

        if server.path_prefix:
            if not name.startswith(server.path_prefix):
                self.send_plain(404, b"not found")
                return
            name = name[len(server.path_prefix):]

        name = name.lstrip("/")

        mode = server.mode if (server.only is None or server.only == name) else "normal"
        path = os.path.join(server.site, name)

        if "/" in name or name.startswith(".") or not os.path.isfile(path) or mode == "missing":
            self.send_plain(404, b"not found")
            return

        if mode == "redirect":
            self.send_response(302)
            self.send_header("Location", self.path + ".moved")
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return

        with open(path, "rb") as f:
            body = f.read()

        if mode == "extra":
            body += b"\0"

        declared = len(body)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(declared))
        self.send_header("Connection", "close")
        self.end_headers()

        try:
            if mode == "truncate":
                self.wfile.write(body[:-1])
            elif mode == "drip":
                for start in range(0, len(body), server.drip_bytes):
                    self.wfile.write(body[start:start + server.drip_bytes])
                    self.wfile.flush()
                    server.touch()
                    time.sleep(server.drip_ms / 1000.0)
            elif mode == "hold":
                half = len(body) // 2
                self.wfile.write(body[:half])
                self.wfile.flush()
                while not os.path.exists(path + ".release") and not server.stopping.wait(0.02):
                    server.touch()
                self.wfile.write(body[half:])
            elif mode == "stall":
                self.wfile.write(body[:min(16, len(body) - 1)])
                self.wfile.flush()
                while not server.stopping.wait(0.1):
                    server.touch()
            else:
                self.wfile.write(body)
            self.wfile.flush()
            if mode in ("normal", "extra"):
                print("DONE " + self.path, flush=True)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

        self.close_connection = True

    def send_plain(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


class SiteServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, options):
        super().__init__(("127.0.0.1", 0), SiteHandler)
        self.site = options.site
        self.mode = options.mode
        self.only = options.only
        self.drip_bytes = max(1, options.drip_bytes)
        self.drip_ms = max(0, options.drip_ms)
        self.path_prefix = options.path_prefix
        self.stopping = threading.Event()
        self.last_activity = time.monotonic()

    def touch(self):
        self.last_activity = time.monotonic()


def make_self_signed_context(directory):
    os.makedirs(directory, mode=0o700, exist_ok=True)
    key = os.path.join(directory, "key.pem")
    certificate = os.path.join(directory, "certificate.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context


def watch(server, idle_seconds, parent):
    while not server.stopping.wait(0.2):
        if os.getppid() != parent or time.monotonic() - server.last_activity > idle_seconds:
            server.stopping.set()
            server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--mode", choices=MODES, default="normal")
    parser.add_argument("--only")
    parser.add_argument("--tls-dir", help="serve HTTPS; the throwaway certificate and key go here")
    parser.add_argument("--drip-bytes", type=int, default=256)
    parser.add_argument("--drip-ms", type=int, default=100)
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    parser.add_argument("--path-prefix", help="serve the site's files below this path only")
    options = parser.parse_args()

    server = SiteServer(options)

    if options.tls_dir:
        server.socket = make_self_signed_context(options.tls_dir).wrap_socket(server.socket, server_side=True)

    threading.Thread(target=watch, args=(server, options.idle_seconds, os.getppid()), daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)

    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stopping.set()
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
