#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The vx62 developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""vx62d's web page behind nginx with TLS, set up as vx62d(8) shows it, on 127.0.0.1 and a
free port other than 443, with a certificate made here. Skips (exit 77, "SKIP") when nginx or
openssl is absent.

    test_web_tls.py --vx62d PATH --sim PATH
"""

import argparse
import base64
import http.client
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77
NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
OPENSSL = shutil.which("openssl")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, process, what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if process.poll() is not None:
            raise AssertionError(f"{what} ended with {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), 0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"{what} did not listen on {port}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vx62d", required=True)
    parser.add_argument("--sim", required=True)
    args = parser.parse_args()
    if not NGINX or not OPENSSL:
        print("SKIP: nginx and openssl are not installed")
        sys.exit(SKIP)

    work = tempfile.mkdtemp(prefix="vx62-tls-")
    processes = []
    try:
        sim = subprocess.Popen([args.sim], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
        processes.append(sim)
        device = sim.stdout.readline().strip()
        web, tls = free_port(), free_port()
        config = os.path.join(work, "vx62d.conf")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(f"[room-12]\ndevice = {device}\nlisten = 127.0.0.1:{free_port()}\n\n"
                    f"[web]\nlisten = 127.0.0.1:{web}\npassword = open sesame\n")
        daemon = subprocess.Popen([args.vx62d, "--config", config], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        processes.append(daemon)
        wait_port(web, daemon, "vx62d")

        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        # The man page's server block, on a port of our own; the rest is what nginx needs to
        # run unprivileged from a folder.
        os.makedirs(os.path.join(work, "logs"))
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write(f"""daemon off;
pid {work}/nginx.pid;
error_log {work}/logs/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{
        listen 127.0.0.1:{tls} ssl;
        server_name projectors.example.net;
        ssl_certificate     {cert};
        ssl_certificate_key {key};
        location / {{
            proxy_pass http://127.0.0.1:{web};
            proxy_set_header Host $http_host;
            proxy_set_header X-Forwarded-Proto $scheme;
            proxy_http_version 1.1;
            proxy_set_header Upgrade $http_upgrade;
            proxy_set_header Connection "upgrade";
        }}
    }}
}}
""")
        nginx = subprocess.Popen([NGINX, "-p", work, "-c", os.path.join(work, "nginx.conf"),
                                  "-e", os.path.join(work, "logs", "error.log")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(nginx)
        wait_port(tls, nginx, "nginx")

        context = ssl.create_default_context(cafile=cert)
        origin = f"https://127.0.0.1:{tls}"

        def request(method, path, headers=None, body=None):
            c = http.client.HTTPSConnection("127.0.0.1", tls, context=context, timeout=10)
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            data = r.read()
            c.close()
            return r, data

        r, _ = request("GET", "/login")
        assert r.status == 200, r.status
        form = urllib.parse.urlencode({"password": "open sesame"})
        r, _ = request("POST", "/login", {"Origin": origin, "Sec-Fetch-Site": "same-origin",
                                          "Content-Type": "application/x-www-form-urlencoded"},
                       form)
        assert r.status == 303, f"sign-in through the proxy: {r.status}"
        cookie = r.getheader("Set-Cookie")
        assert "; Secure" in cookie and "HttpOnly" in cookie, cookie
        print(f"ok: signed in through nginx on port {tls}; the cookie is Secure")
        session = cookie.split(";")[0]
        r, page = request("GET", "/projector/room-12", {"Cookie": session})
        assert r.status == 200, r.status
        token = page.split(b'name="csrf-token" content="')[1].split(b'"')[0].decode()
        r, body = request("POST", "/projector/room-12/action/query-status",
                          {"Cookie": session, "Origin": origin, "X-CSRF-Token": token})
        assert r.status == 200, (r.status, body)
        print("ok: a POST with the token went through the proxy to the line")

        # The page's WebSocket through the proxy, from the page's own Origin.
        raw = context.wrap_socket(socket.create_connection(("127.0.0.1", tls), 10),
                                  server_hostname="127.0.0.1")
        key64 = base64.b64encode(os.urandom(16)).decode()
        raw.sendall((f"GET /ws?projector=room-12 HTTP/1.1\r\nHost: 127.0.0.1:{tls}\r\n"
                     f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key64}\r\n"
                     f"Sec-WebSocket-Version: 13\r\nOrigin: {origin}\r\nCookie: {session}\r\n\r\n")
                    .encode())
        status = raw.recv(4096).split(b"\r\n")[0]
        raw.close()
        assert b" 101 " in status, status
        print("ok: the page's WebSocket opened through the proxy")
        print("PASS: vx62d behind nginx with TLS")
    finally:
        for p in reversed(processes):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
