"""The control socket's protocol and limits against the real program: what a
careless or hostile client sends, too many clients, a client that stops reading,
a peer of another user, the setting that switches the socket off, the console."""

from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from program import Program  # noqa: E402
from telvoran import Telvoran, TelvoranError  # noqa: E402


class Raw:
    """A bare connection: lines in, lines out."""

    def __init__(self, path: str):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.settimeout(60)
        self.buffer = b""

    def send(self, data: bytes) -> None:
        self.sock.sendall(data)

    def line(self) -> dict:
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("closed")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return json.loads(line)

    def reply(self) -> dict:
        while True:
            message = self.line()
            if "event" not in message:
                return message

    def close(self) -> None:
        self.sock.close()


class ProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program().start()

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()

    def connect(self) -> Raw:
        raw = Raw(self.program.path)
        self.addCleanup(raw.close)
        return raw

    def test_bad_requests_get_an_error_and_the_connection_stays_usable(self):
        raw = self.connect()
        cases = [
            (b"x" * 70000 + b"\n", None, "request line longer than 65536 bytes"),
            (b'{"id": 1, "cmd": "status", "args": ["' + b"y" * 70000 + b'"]}\n', None, "request line longer than 65536 bytes"),
            (b"{not json\n", None, "bad JSON"),
            (b'{"cmd": "status"}\n', None, "the request has no id"),
            (b'{"id": 3, "cmd": "fly"}\n', 3, 'unknown command "fly"'),
            (b'{"id": 4, "cmd": "move", "args": ["Sp9", "1"]}\n', 4, 'no motor "Sp9"'),
            (b'{"id": 5, "cmd": "count", "args": [0]}\n', 5, 'count takes a number of cycles of 1 or more, not "0"'),
            (b'{"id": 6, "cmd": "move", "args": {"Sp1": 1}}\n', 6, '"args" is a list of words'),
            (b'{"id": "seven", "cmd": "subscribe", "args": ["weather"]}\n', "seven", 'no event kind "weather"'),
        ]
        for data, rid, error in cases:
            with self.subTest(error=error):
                raw.send(data)
                reply = raw.reply()
                self.assertEqual(reply["id"], rid)
                self.assertFalse(reply["ok"])
                self.assertTrue(reply["error"].startswith(error), reply)
                raw.send(b'{"id": 100, "cmd": "status"}\n')
                after = raw.reply()
                self.assertEqual((after["id"], after["ok"]), (100, True))
        # A line of exactly the limit is read as a request.
        padded = b'{"id": 8, "cmd": "status"' + b" " * 0 + b"}"
        padded = padded[:-1] + b" " * (65536 - len(padded)) + b"}"
        self.assertEqual(len(padded), 65536)
        raw.send(padded + b"\n")
        self.assertEqual(raw.reply()["id"], 8)

    def test_nine_connections(self):
        clients = [self.connect() for _ in range(8)]
        for i, c in enumerate(clients):
            c.send(b'{"id": %d, "cmd": "status"}\n' % i)
            self.assertTrue(c.reply()["ok"])
        ninth = Raw(self.program.path)
        try:
            reply = ninth.line()
            self.assertEqual(reply, {"id": None, "ok": False, "error": "too many control connections (at most 8)"})
            with self.assertRaises(EOFError):
                ninth.line()
        finally:
            ninth.close()
        # One goes: a new one is served.
        clients[0].close()
        end = time.monotonic() + 30
        while True:
            fresh = Raw(self.program.path)
            fresh.send(b'{"id": 1, "cmd": "status"}\n')
            try:
                if fresh.line().get("ok"):
                    fresh.close()
                    break
            except EOFError:
                pass
            fresh.close()
            self.assertLess(time.monotonic(), end)
            time.sleep(0.1)

    def test_a_client_that_stops_reading_is_dropped_not_waited_for(self):
        slow = self.connect()
        slow.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.send(b'{"id": 1, "cmd": "subscribe", "args": ["log"]}\n')
        self.assertTrue(slow.reply()["ok"])
        # From here on it never reads. Another client makes many log lines
        # (each where writes several) and is answered all the while.
        busy = Telvoran(path=self.program.path, timeout=60)
        self.addCleanup(busy.close)
        started = time.monotonic()
        worst = 0.0
        disconnected = False
        while time.monotonic() - started < 90:
            ids = [busy.send("where") for _ in range(50)]
            for rid in ids:
                self.assertTrue(busy.reply(rid)["ok"])
            t0 = time.monotonic()
            busy.status()
            worst = max(worst, time.monotonic() - t0)
            if "disconnected a client" in self.program.log():
                disconnected = True
                break
        self.assertTrue(disconnected, "the client that stopped reading was never disconnected")
        line = self.program.wait_for_log(r"Control socket: disconnected a client \(process %d\) that stopped reading; "
                                         r"(\d+) events were dropped" % os.getpid())
        self.assertGreater(int(line.group(1)), 0)
        # Its connection is closed: after what was buffered, the end.
        slow.sock.settimeout(30)
        with self.assertRaises((EOFError, ConnectionResetError)):
            while True:
                slow.line()
        self.assertLess(worst, 30.0)

    def test_a_peer_of_another_user_is_refused(self):
        if os.getuid() != 0:
            self.skipTest("needs root to run a child as another user (setpriv)")
        setpriv = shutil.which("setpriv")
        if not setpriv:
            self.skipTest("setpriv (util-linux) is not installed")
        folder = os.path.dirname(self.program.path)
        child = ("import socket,sys\n"
                 "s=socket.socket(socket.AF_UNIX)\n"
                 "try:\n s.connect(sys.argv[1])\n"
                 "except PermissionError:\n print('denied'); sys.exit(0)\n"
                 "s.settimeout(20)\n"
                 "try:\n s.sendall(b'{\"id\": 1, \"cmd\": \"status\"}\\n')\n data=s.recv(65536)\n"
                 "except (BrokenPipeError, ConnectionResetError):\n data=b''\n"
                 "print('closed' if not data else 'answered ' + data.decode())\n")
        run = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c", child,
               self.program.path]
        # As the program made them (folder 0700, socket 0600), the file system keeps the other user out.
        out = subprocess.run(run, capture_output=True, text=True, timeout=60, cwd="/")
        self.assertEqual(out.stdout.strip(), "denied", out.stderr)
        # With the permissions opened, the credential check refuses it: closed, no answer.
        runtime_mode = os.stat(self.program.runtime).st_mode & 0o777
        work_mode = os.stat(self.program.work).st_mode & 0o777
        os.chmod(self.program.work, 0o711)
        os.chmod(self.program.runtime, 0o711)
        os.chmod(folder, 0o711)
        os.chmod(self.program.path, 0o666)
        try:
            out = subprocess.run(run, capture_output=True, text=True, timeout=60, cwd="/")
        finally:
            os.chmod(self.program.path, 0o600)
            os.chmod(folder, 0o700)
            os.chmod(self.program.runtime, runtime_mode)
            os.chmod(self.program.work, work_mode)
        self.assertEqual(out.stdout.strip(), "closed", out.stderr)
        self.program.wait_for_log(r"^Control socket: refused a connection of user id 65534")
        # The program serves its own user as before.
        with Telvoran(path=self.program.path, timeout=60) as t:
            self.assertIn("motors", t.status())


class SwitchedOffTest(unittest.TestCase):
    def test_the_setting_switches_the_socket_off(self):
        program = Program(ini={"Software": {"ControlSocket": "0"}})
        self.addCleanup(program.cleanup)
        program.start()
        self.assertEqual(program.path, "off (ControlSocket=0 in MIRANTEX.INI)")
        self.assertFalse(os.path.exists(os.path.join(program.runtime, "telvoran")) and
                         os.listdir(os.path.join(program.runtime, "telvoran")))
        with self.assertRaises(TelvoranError):
            Telvoran(program_dir=program.dir)


class ConsoleTest(unittest.TestCase):
    def test_a_console_script_answers_status_and_stops_on_request(self):
        program = Program(script="count 400\n")
        self.addCleanup(program.cleanup)
        program.start()
        with Telvoran(path=program.path, timeout=60) as t:
            end = time.monotonic() + 60
            while (t.status()["activity"] or {}).get("name") != "count":
                self.assertLess(time.monotonic(), end, "the script's count did not start")
                time.sleep(0.05)
            status = t.status()
            self.assertTrue(status["console_script"])
            with self.assertRaises(TelvoranError) as e:
                t.count(1)
            self.assertIn("A console script is running", str(e.exception))
            self.assertIn("count", t.help())
            self.assertEqual(t.stop()["stopping"], "count")
        program.proc.wait(60)
        self.assertEqual(program.proc.returncode, 4, program.errors())
        self.assertIn("Script line 1: count failed", program.errors())
        self.assertIn("Stop requested through the control socket", program.log())
        self.assertFalse(os.path.exists(program.path))


if __name__ == "__main__":
    unittest.main()
