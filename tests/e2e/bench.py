"""Starts canhub and ecusim for a test, on a free port, and stops them."""
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time


class Bench:
    def __init__(self, bindir, hub_args=(), ecu_args=(), ecu=True):
        self.bindir = bindir
        self.start_hub("127.0.0.1:0", hub_args)
        self.url = f"socketcand://127.0.0.1:{self.port}/vcan0"
        self.ecu = None
        if ecu:
            self.start_ecu(*ecu_args)

    def start_hub(self, listen, hub_args=()):
        self.hub = subprocess.Popen([os.path.join(self.bindir, "canhub"), "--listen", listen, *hub_args],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.hub.stdout.readline()
        m = re.search(r":(\d+)", line)
        if not m:
            raise RuntimeError("canhub did not start: " + line + self.hub.stderr.read())
        self.port = int(m.group(1))

    def restart_hub(self, gap=0.0):
        """The bus goes away for gap seconds and comes back on the same port
        (an adapter unplugged and plugged in again): every link is lost."""
        self.hub.send_signal(signal.SIGTERM)
        self.hub.communicate(timeout=10)
        time.sleep(gap)
        self.start_hub(f"127.0.0.1:{self.port}")

    def start_ecu(self, *args):
        self.ecu = subprocess.Popen([os.path.join(self.bindir, "ecusim"), "--bus", self.url, *args],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Wait until it has joined: its first stderr line says so.
        line = self.ecu.stderr.readline()
        if "on the bus" not in line:
            raise RuntimeError("ecusim did not start: " + line)

    def stop_ecu(self):
        """SIGTERM ecusim; returns (stdout, stderr)."""
        self.ecu.send_signal(signal.SIGTERM)
        out, err = self.ecu.communicate(timeout=30)
        return out, err

    def close(self):
        for p in (self.ecu, self.hub):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.communicate(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()


def wait_for(cond, limit=30.0, what="condition"):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.01)
    raise AssertionError("timed out waiting for " + what)


class Node:
    """Another node on a canhub bus that answers in the ECU's name: each rule
    (heard ID, data prefix, answer ID, answer data) sends its answer, padded
    to 8 bytes, once for each frame it hears that starts with the prefix. It
    speaks socketcand's raw mode itself, so it keeps up with a whole run."""

    def __init__(self, port, rules):
        self.rules = rules
        self.sent = 0
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.buf = b""
        for expect, reply in ((b"< hi >", b"< open vcan0 >"), (b"< ok >", b"< rawmode >"), (b"< ok >", None)):
            assert self._message() == expect
            if reply:
                self.sock.sendall(reply)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _message(self):
        while b">" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        end = self.buf.index(b">") + 1
        msg, self.buf = self.buf[:end].strip(), self.buf[end:]
        return msg

    def _serve(self):
        while True:
            try:
                msg = self._message()
            except OSError:
                return
            if msg is None:
                return
            f = msg.decode().split()
            if len(f) < 5 or f[1] != "frame":
                continue
            ident, data = int(f[2], 16), bytes.fromhex(f[4]) if len(f) > 5 else b""
            for heard, prefix, answer_id, answer in self.rules:
                if ident == heard and data.startswith(prefix):
                    payload = (answer + b"\xFF" * 8)[:8]
                    self.sock.sendall(f"< send {answer_id:X} 8 {' '.join(f'{b:02X}' for b in payload)} >".encode())
                    self.sent += 1

    def close(self):
        self.sock.close()


if __name__ == "__main__":
    # python3 bench.py PORT HEARD_ID PREFIX ANSWER_ID ANSWER: one rule, until
    # killed (for tests written in another language); prints "node ready".
    port, heard, prefix, answer_id, answer = sys.argv[1:6]
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
    Node(int(port), [(int(heard, 16), bytes.fromhex(prefix), int(answer_id, 16), bytes.fromhex(answer))])
    print("node ready", flush=True)
    signal.sigwait([signal.SIGTERM, signal.SIGINT])
