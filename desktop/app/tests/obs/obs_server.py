#!/usr/bin/env python3
"""A stand-in for OBS Studio's WebSocket server (protocol 5), written for the tests from the public protocol
description: the opening handshake of RFC 6455, Hello / Identify / Identified, requests and their answers.

It listens on 127.0.0.1 (port 0: any free one), prints "port N" once it listens, and after every exchange
writes its state (current scene, recording, the requests it took) to the JSON file given with --state.
--mode makes it misbehave: junk (a text frame that is no JSON), drop (closes after the upgrade), http200 (a web
server), badaccept (a wrong accept value), close4009 (refuses any password), ping (pings before Identified),
huge (announces a frame above 1 MiB), mute (never answers the upgrade), silent (sends nothing after the
upgrade); the last two hold the connection until the client leaves.
"""

import argparse
import base64
import hashlib
import json
import os
import socket
import struct
import sys

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_frame(conn):
    b0, b1 = read_exact(conn, 2)
    length = b1 & 0x7F
    if length == 126:
        (length,) = struct.unpack(">H", read_exact(conn, 2))
    elif length == 127:
        (length,) = struct.unpack(">Q", read_exact(conn, 8))
    masked = b1 & 0x80
    key = read_exact(conn, 4) if masked else b"\0\0\0\0"
    payload = bytearray(read_exact(conn, length))
    for i in range(len(payload)):
        payload[i] ^= key[i % 4]
    return b0 & 0x0F, bool(masked), bytes(payload)


def frame(opcode, payload):
    n = len(payload)
    if n <= 125:
        head = struct.pack(">BB", 0x80 | opcode, n)
    elif n <= 65535:
        head = struct.pack(">BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack(">BBQ", 0x80 | opcode, 127, n)
    return head + payload


def wait_for_client_to_leave(conn):
    # No time limit of the server's own: only the client's can end the wait.
    conn.settimeout(None)
    while conn.recv(4096):
        pass


def send_json(conn, value):
    conn.sendall(frame(1, json.dumps(value).encode()))


class Obs:
    def __init__(self, args):
        self.args = args
        self.scenes = ["Starting", "Live", "Break"]
        self.scene = "Starting"
        self.recording = False
        self.requests = []
        self.unmasked = 0

    def save(self):
        tmp = self.args.state + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"scene": self.scene, "recording": self.recording, "requests": self.requests,
                       "unmasked": self.unmasked}, f)
        os.replace(tmp, self.args.state)

    def answer(self, request_type, data):
        if request_type == "GetVersion":
            return True, None, {"obsVersion": "29.0.2", "rpcVersion": 1}
        if request_type == "SetCurrentProgramScene":
            name = data.get("sceneName")
            if name not in self.scenes:
                return False, "No source was found by the name of `%s`." % name, None
            self.scene = name
            return True, None, None
        if request_type == "ToggleRecord":
            self.recording = not self.recording
            return True, None, {"outputActive": self.recording}
        return False, "Your request type is not valid.", None

    def serve(self, conn):
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = conn.recv(1)
            if not byte:
                return
            head += byte
        lines = head.decode("latin-1").split("\r\n")
        key = ""
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                if name.strip().lower() == "sec-websocket-key":
                    key = value.strip()
        mode = self.args.mode
        if mode == "mute":
            wait_for_client_to_leave(conn)
            return
        if mode == "http200":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            return
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        if mode == "badaccept":
            accept = accept.lower()
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "sec-websocket-ACCEPT: %s\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n\r\n" % accept).encode())
        if mode == "drop":
            return
        if mode == "silent":
            wait_for_client_to_leave(conn)
            return
        if mode == "junk":
            conn.sendall(frame(1, b"{not json"))
            return
        if mode == "huge":
            conn.sendall(struct.pack(">BBQ", 0x81, 127, 2 * 1024 * 1024))
            return
        salt, challenge = "c2FsdA==", "Y2hhbGxlbmdl"
        hello = {"obsWebSocketVersion": "5.1.0", "rpcVersion": 1}
        if self.args.password is not None:
            hello["authentication"] = {"challenge": challenge, "salt": salt}
        send_json(conn, {"op": 0, "d": hello})
        opcode, masked, payload = read_frame(conn)
        self.unmasked += 0 if masked else 1
        identify = json.loads(payload)
        if self.args.password is not None:
            secret = base64.b64encode(hashlib.sha256((self.args.password + salt).encode()).digest()).decode()
            expected = base64.b64encode(hashlib.sha256((secret + challenge).encode()).digest()).decode()
            if mode == "close4009" or identify["d"].get("authentication") != expected:
                conn.sendall(frame(8, struct.pack(">H", 4009) + b"Authentication failed."))
                return
        if mode == "ping":
            conn.sendall(frame(9, b"are you there"))
            opcode, masked, payload = read_frame(conn)
            if opcode != 10 or payload != b"are you there":
                return
        send_json(conn, {"op": 2, "d": {"negotiatedRpcVersion": 1}})
        opcode, masked, payload = read_frame(conn)
        self.unmasked += 0 if masked else 1
        request = json.loads(payload)["d"]
        self.requests.append({"requestType": request["requestType"], "requestData": request.get("requestData")})
        ok, comment, data = self.answer(request["requestType"], request.get("requestData") or {})
        status = {"result": ok, "code": 100 if ok else 600}
        if comment is not None:
            status["comment"] = comment
        d = {"requestType": request["requestType"], "requestId": request["requestId"], "requestStatus": status}
        if data is not None:
            d["responseData"] = data
        # Saved before the answer, so a client that reads the state once answered finds it.
        self.save()
        send_json(conn, {"op": 7, "d": d})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state", required=True)
    parser.add_argument("--password")
    parser.add_argument("--mode", default="normal")
    args = parser.parse_args()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", args.port))
    server.listen(16)
    obs = Obs(args)
    obs.save()
    print("port %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        conn.settimeout(10)
        try:
            obs.serve(conn)
        except (ConnectionError, OSError, ValueError, KeyError):
            pass
        finally:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()
        obs.save()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
