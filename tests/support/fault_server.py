#!/usr/bin/env python3
"""An HTTPS server that misbehaves on purpose, for what nginx cannot be made to do.

The first path segment picks the behaviour, the rest names a file under the served
folder: GET /<mode>/f/<digest>.  Modes:
  ok               normal answer, ranges honoured (206), Content-Length and Accept-Ranges
  ignore-ranges    announces Accept-Ranges but answers every request 200 with the whole body
  drop             announces the full Content-Length, sends half the body, closes the connection
  drop-ranges      like ok for plain GETs, but every range answer is cut short and closed
  short-range      range answers are 206 with a correct Content-Length but fewer bytes than asked
  no-length        no Content-Length (body ends when the connection closes), Accept-Ranges bytes
  no-accept-ranges Content-Length but no Accept-Ranges header
  stall            sends the headers and a little of the body, then stops sending
  trickle          sends the whole body, 2 bytes a second
  interim          sends a 103 head (with fields of its own) before the normal answer
  shifted-range    range answers are 206 for the range one byte further on (Content-Range says so)
  redirect-long    redirects to ok/<path> with a 1 GiB body that it keeps sending
  wrong-bytes      serves the file with its bytes changed (a digest mismatch)
  corrupt-range    range answers are whole, but the one holding the file's middle byte has it changed
  late-first       the range answer from byte 0 sends half its bytes, waits a second, then the rest
  late-middle      the same for the range answer that holds the file's middle byte
  status-<code>    answers with that status and a short body
  to-https         302 to the same file under "ok" on this server
  to-http-<port>   302 to http://127.0.0.1:<port>/ok/<path> (a redirect that leaves HTTPS)
Prints the port on the first line of stdout once it listens; every request is appended
to <log> as "mode<TAB>path<TAB>range".
"""
import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self, mode, rel):
        with self.log_lock:
            with open(self.log_path, "a") as f:
                f.write("%s\t%s\t%s\n" % (mode, rel, self.headers.get("Range", "")))

    def do_GET(self):
        parts = self.path.lstrip("/").split("/", 1)
        mode = parts[0]
        rel = parts[1] if len(parts) > 1 else ""
        self.record(mode, rel)
        if mode.startswith("status-"):
            code = int(mode[7:])
            # 204 and 304 answers end with their head (HTTP): a body after one would be
            # read by a client as the start of the next answer on that connection.
            body = b"" if code in (204, 304) else b"status"
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if mode == "redirect-long":
            self.send_response(302)
            self.send_header("Location", "/ok/" + rel)
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            try:
                block = b"r" * 65536
                for _ in range((1 << 30) // len(block)):
                    self.wfile.write(block)
            except OSError:
                pass
            self.close_connection = True
            return
        if mode == "to-https" or mode.startswith("to-http-"):
            if mode == "to-https":
                target = "https://127.0.0.1:%d/ok/%s" % (self.server.server_address[1], rel)
            else:
                target = "http://127.0.0.1:%s/ok/%s" % (mode[8:], rel)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(self.root, rel)
        if not rel or ".." in rel.split("/") or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            data = f.read()
        if mode == "wrong-bytes":
            data = bytes(b ^ 0x5A for b in data) if data else b"x"

        if mode == "interim":
            self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nLink: </f/other>; rel=preload\r\n"
                             b"Content-Length: 1\r\nAccept-Ranges: none\r\nContent-Range: bytes 5-5/9\r\n\r\n")
        rng = self.headers.get("Range")
        if rng and mode in ("ok", "interim", "shifted-range", "drop-ranges", "short-range", "no-accept-ranges", "wrong-bytes",
                           "corrupt-range", "late-first", "late-middle") and rng.startswith("bytes="):
            first, last = rng[6:].split("-")
            first = int(first)
            last = min(int(last), len(data) - 1)
            if mode == "shifted-range":
                first, last = first + 1, min(last + 1, len(data) - 1)
            chunk = data[first:last + 1]
            if mode == "short-range":
                chunk = chunk[: len(chunk) - 100]
            middle = len(data) // 2
            holds_middle = first <= middle <= last
            if mode == "corrupt-range" and holds_middle:
                at = middle - first
                chunk = chunk[:at] + bytes([chunk[at] ^ 0xFF]) + chunk[at + 1:]
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
            self.send_header("Content-Length", str(len(chunk)))
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            if mode == "drop-ranges":
                self.wfile.write(chunk[: len(chunk) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if (mode == "late-first" and first == 0) or (mode == "late-middle" and holds_middle):
                self.wfile.write(chunk[: len(chunk) // 2])
                self.wfile.flush()
                time.sleep(1)
                chunk = chunk[len(chunk) // 2:]
            self.wfile.write(chunk)
            return

        self.send_response(200)
        if mode != "no-length":
            self.send_header("Content-Length", str(len(data)))
        if mode not in ("no-accept-ranges",):
            self.send_header("Accept-Ranges", "bytes")
        if mode == "no-length":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if mode == "drop":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if mode == "trickle":
            try:
                for i in range(0, len(data), 2):
                    self.wfile.write(data[i:i + 2])
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
            return
        if mode == "stall":
            self.wfile.write(data[:1024])
            self.wfile.flush()
            time.sleep(120)
            self.close_connection = True
            return
        self.wfile.write(data)


def main():
    root, cert, key, log = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    Handler.root = root
    Handler.log_path = log
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
