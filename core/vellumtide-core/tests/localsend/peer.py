#!/usr/bin/env python3
"""A small LocalSend 2.1 device for tests, standard library only.

It reads one JSON command per line on stdin and writes one JSON answer per line on stdout; a receiving
server, once started, also writes {"event": "received", ...} lines for every file it took in full.

Commands:
  {"op": "info", "host", "port", "fingerprint"}           GET info, the certificate checked against fingerprint
  {"op": "request", "host", "port", "fingerprint", "method", "path", "body"?, "headers"?, "plain"?}
                                                          one request; "plain" speaks HTTP without TLS
  {"op": "send", "host", "port", "fingerprint", "files": [[path, name], ...]}
                                                          prepare-upload, then one upload per accepted file
  {"op": "serve", "dir", "alias"?}                        starts a receiving server with a fresh certificate, which
                                                          names itself alias ("Test Peer" unless given)
  {"op": "announce", "group_port", "alias"?, "count"?, "port"?}
                                                          multicast announcements of the running server (or of
                                                          count made-up devices at port)
  {"op": "listen", "group_port"}                          joins the multicast group; each device first heard there
                                                          gives {"event": "heard", ...} with the sender's address
  {"op": "tarpit"}                                        a TCP port that takes connections and never answers
  {"op": "flood", "host", "port", "count"}                opens count connections and keeps them open
  {"op": "release"}                                       closes the flood's connections
  {"op": "quit"}
"""

import hashlib
import http.client
import http.server
import json
import os
import secrets
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse

OUT_LOCK = threading.Lock()


def say(obj):
    with OUT_LOCK:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


class PinError(Exception):
    pass


def client_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # devices sign their own certificates; the fingerprint is the trust
    return ctx


def connect(host, port, fingerprint, timeout=30):
    conn = http.client.HTTPSConnection(host, port, timeout=timeout, context=client_context())
    conn.connect()
    der = conn.sock.getpeercert(binary_form=True)
    actual = hashlib.sha256(der).hexdigest()
    if fingerprint is not None and actual != fingerprint.strip().lower():
        conn.close()
        raise PinError("certificate %s is not the announced %s" % (actual, fingerprint))
    return conn


def exchange(cmd, method, path, body=None, headers=None):
    conn = connect(cmd["host"], cmd["port"], cmd.get("fingerprint"))
    try:
        hdrs = {"Content-Type": "application/json"} if body is not None else {}
        hdrs.update(headers or {})
        conn.request(method, path, body=body, headers=hdrs)
        resp = conn.getresponse()
        return resp.status, resp.reason, resp.read()
    finally:
        conn.close()


def own_info(fingerprint="", port=53317, alias="Test Peer"):
    return {"alias": alias, "version": "2.1", "deviceModel": "Script", "deviceType": "headless",
            "fingerprint": fingerprint, "port": port, "protocol": "https", "download": False}


def do_send(cmd):
    files = {}
    paths = {}
    pairs = cmd["files"].items() if isinstance(cmd["files"], dict) else cmd["files"]
    for path, name in pairs:
        fid = secrets.token_hex(8)
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        files[fid] = {"id": fid, "fileName": name, "size": os.path.getsize(path),
                      "fileType": "application/octet-stream", "sha256": digest}
        paths[fid] = path
    body = json.dumps({"info": own_info(), "files": files})
    status, _, answer = exchange(cmd, "POST", "/api/localsend/v2/prepare-upload", body)
    if status != 200:
        return {"status": status}
    session = json.loads(answer)
    uploads = []
    for fid, token in session["files"].items():
        query = urllib.parse.urlencode({"sessionId": session["sessionId"], "fileId": fid, "token": token})
        with open(paths[fid], "rb") as f:
            data = f.read()
        status, _, _ = exchange(cmd, "POST", "/api/localsend/v2/upload?" + query, data,
                                {"Content-Type": "application/octet-stream"})
        uploads.append(status)
    return {"status": 200, "uploads": uploads}


def do_request(cmd):
    body = cmd.get("body")
    if cmd.get("plain"):
        conn = http.client.HTTPConnection(cmd["host"], cmd["port"], timeout=30)
        try:
            conn.request(cmd["method"], cmd["path"], body=body, headers=cmd.get("headers") or {})
            resp = conn.getresponse()
            status, reason, answer = resp.status, resp.reason, resp.read()
        finally:
            conn.close()
    else:
        status, reason, answer = exchange(cmd, cmd["method"], cmd["path"], body, cmd.get("headers"))
    return {"status": status, "reason": reason, "body": answer.decode("utf-8", "replace")}


# ---- receiving --------------------------------------------------------------------------------------

class Receiver:
    def __init__(self, folder, alias="Test Peer"):
        self.folder = folder
        self.alias = alias
        self.sessions = {}
        self.lock = threading.Lock()
        work = tempfile.mkdtemp(prefix="peer-cert-")
        self.cert = os.path.join(work, "cert.pem")
        self.key = os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-subj", "/CN=Test Peer", "-days", "2", "-keyout", self.key, "-out", self.cert],
                       check=True, capture_output=True)
        with open(self.cert) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        self.fingerprint = hashlib.sha256(der).hexdigest()


def safe_name(name):
    parts = [p for p in name.replace("\\", "/").split("/") if p not in ("", ".", "..")]
    return parts or ["file"]


def make_handler(receiver):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=None):
            data = json.dumps(body).encode() if body is not None else b""
            self.send_response(status)
            if body is not None:
                self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True

        def body(self, limit=4 << 20):
            n = int(self.headers.get("Content-Length", "0"))
            if n > limit:
                raise ValueError("too large")
            return self.rfile.read(n)

        def do_GET(self):
            if self.path.split("?")[0] == "/api/localsend/v2/info":
                self.answer(200, own_info(receiver.fingerprint, self.server.server_address[1], receiver.alias))
            else:
                self.answer(404)

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            if url.path == "/api/localsend/v2/register":
                record = json.loads(self.body())
                say({"event": "register", "alias": record.get("alias"), "fingerprint": record.get("fingerprint"),
                     "port": record.get("port")})
                self.answer(200, own_info(receiver.fingerprint, self.server.server_address[1], receiver.alias))
            elif url.path == "/api/localsend/v2/prepare-upload":
                offer = json.loads(self.body())
                sid = "s" + secrets.token_hex(8)
                tokens = {fid: secrets.token_hex(8) for fid in offer["files"]}
                with receiver.lock:
                    receiver.sessions[sid] = {"files": offer["files"], "tokens": tokens}
                say({"event": "offer", "alias": offer["info"]["alias"], "files": len(offer["files"])})
                self.answer(200, {"sessionId": sid, "files": tokens})
            elif url.path == "/api/localsend/v2/upload":
                with receiver.lock:
                    session = receiver.sessions.get(query.get("sessionId"))
                if session is None:
                    return self.answer(404)
                fid = query.get("fileId")
                if fid not in session["files"]:
                    return self.answer(404)
                if session["tokens"][fid] != query.get("token"):
                    return self.answer(403)
                meta = session["files"][fid]
                size = int(self.headers.get("Content-Length", "-1"))
                if size != meta["size"]:
                    return self.answer(400)
                target = os.path.join(receiver.folder, *safe_name(meta["fileName"]))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                digest = hashlib.sha256()
                with open(target, "wb") as f:
                    left = size
                    while left > 0:
                        chunk = self.rfile.read(min(left, 65536))
                        if not chunk:
                            break
                        f.write(chunk)
                        digest.update(chunk)
                        left -= len(chunk)
                if left:
                    return self.answer(500)
                self.answer(200)
                say({"event": "received", "name": meta["fileName"], "path": target,
                     "sha256": digest.hexdigest()})
            elif url.path == "/api/localsend/v2/cancel":
                self.answer(200)
            else:
                self.answer(404)

    return Handler


def do_serve(cmd, state):
    receiver = Receiver(cmd["dir"], cmd.get("alias", "Test Peer"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(receiver))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(receiver.cert, receiver.key)
    # The context holds the key now; the files go, so a killed peer leaves nothing in the temporary folder.
    shutil.rmtree(os.path.dirname(receiver.cert), ignore_errors=True)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.receiver = receiver
    threading.Thread(target=server.serve_forever, daemon=True).start()
    state["server"] = server
    return {"port": server.server_address[1], "fingerprint": receiver.fingerprint}


def do_announce(cmd, state):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    if "count" in cmd:
        records = [dict(own_info("made-up-%d" % i, cmd["port"]), alias="Made Up %d" % i)
                   for i in range(cmd["count"])]
    else:
        server = state["server"]
        records = [dict(own_info(server.receiver.fingerprint, server.server_address[1]),
                        alias=cmd.get("alias", "Test Peer"))]
    for record in records:
        record["announce"] = True
        record["announcement"] = True
        sock.sendto(json.dumps(record).encode(), ("224.0.0.167", cmd["group_port"]))
    sock.close()
    return {"announced": len(records)}


def do_listen(cmd, state):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", cmd["group_port"]))
    group = socket.inet_aton("224.0.0.167")
    # Loopback, and the interface of the default route: a device on this machine announces on either.
    for interface in ("127.0.0.1", "0.0.0.0"):
        try:
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group + socket.inet_aton(interface))
        except OSError:
            pass  # the default route is loopback itself
    own = state["server"].receiver.fingerprint if "server" in state else None

    def run():
        heard = set()
        while True:
            data, (host, _) = sock.recvfrom(8192)
            try:
                record = json.loads(data)
            except ValueError:
                continue
            if not isinstance(record, dict):
                continue
            fingerprint = record.get("fingerprint")
            if fingerprint in heard or fingerprint == own:
                continue
            heard.add(fingerprint)
            say({"event": "heard", "host": host, "alias": record.get("alias"), "fingerprint": fingerprint,
                 "port": record.get("port"), "protocol": record.get("protocol"),
                 "announce": record.get("announce")})

    threading.Thread(target=run, daemon=True).start()
    return {"listening": cmd["group_port"]}


def do_tarpit(state):
    pit = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    pit.bind(("127.0.0.1", 0))
    pit.listen(1024)
    state.setdefault("pits", []).append(pit)
    return {"port": pit.getsockname()[1]}


def do_flood(cmd, state):
    socks = state.setdefault("flood", [])
    for _ in range(cmd["count"]):
        socks.append(socket.create_connection((cmd["host"], cmd["port"]), timeout=30))
    return {"connected": len(socks)}


def main():
    state = {}
    for line in sys.stdin:
        if not line.strip():
            continue
        cmd = json.loads(line)
        op = cmd["op"]
        try:
            if op == "quit":
                break
            elif op == "info":
                status, _, body = exchange(cmd, "GET", "/api/localsend/v2/info")
                say({"status": status, "info": json.loads(body) if status == 200 else None})
            elif op == "request":
                say(do_request(cmd))
            elif op == "send":
                say(do_send(cmd))
            elif op == "serve":
                say(do_serve(cmd, state))
            elif op == "announce":
                say(do_announce(cmd, state))
            elif op == "tarpit":
                say(do_tarpit(state))
            elif op == "listen":
                say(do_listen(cmd, state))
            elif op == "flood":
                say(do_flood(cmd, state))
            elif op == "release":
                for s in state.pop("flood", []):
                    s.close()
                say({"released": True})
            else:
                say({"error": "unknown op " + op})
        except PinError as e:
            say({"error": "pin", "detail": str(e)})
        except (OSError, ssl.SSLError, http.client.HTTPException, ValueError) as e:
            say({"error": "io", "detail": repr(e)})
    if "server" in state:
        state["server"].shutdown()


if __name__ == "__main__":
    main()
