"""Drive a running Telvoran from Python through its local control socket.

Standard library only (Python 3.11). The running program, with windows or as a
console, serves a Unix-domain socket of the same user; one JSON object per line
goes each way. A command of the console's command table runs as an operator's
action would (refused while another activity runs), and its reply comes when
the activity it started has ended::

    from telvoran import Telvoran

    with Telvoran() as t:
        print(t.status()["activity"])
        rows = t.count(2)           # result rows with units: {"Beam [nA]": 30.1, ...}
        for event in t.events():    # log lines, result rows, activities, beam changes
            print(event)

Replies that fail raise TelvoranError with the program's own message.
"""

from __future__ import annotations

import collections
import hashlib
import json
import os
import pwd
import select
import shutil
import socket
import subprocess
import time
from typing import Any, Iterator

__all__ = ["Telvoran", "TelvoranError", "control_folder", "control_path", "to_dataframe"]

EVENT_KINDS = ("log", "result", "activity", "beam")
MAX_LINE = 65536


class TelvoranError(Exception):
    """A request the program refused or a command that failed: the program's message."""

    def __init__(self, message: str, reply: dict | None = None):
        super().__init__(message)
        self.reply = reply or {}

    @property
    def data(self) -> dict:
        return self.reply.get("data", {})


def control_folder() -> str:
    """The folder of this user's control sockets (as the program finds it)."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime and os.path.isdir(runtime):
        return os.path.join(runtime, "telvoran")
    # Without XDG_RUNTIME_DIR the program's toolkit uses TMPDIR/runtime-USER.
    tmp = os.environ.get("TMPDIR", "").rstrip("/") or "/tmp"
    fallback = os.path.join(tmp, "runtime-" + pwd.getpwuid(os.getuid()).pw_name)
    if os.path.isdir(fallback):
        return os.path.join(fallback, "telvoran")
    return os.path.join(tmp, "telvoran-%d" % os.getuid())


def _socket_name(program_dir: str) -> str:
    canonical = os.path.realpath(program_dir) if os.path.exists(program_dir) else os.path.normpath(program_dir)
    key = hashlib.sha1(canonical.encode("utf-8")).hexdigest()[:16]
    base = "".join(ch if (ch.isascii() and ch.isalnum()) or ch in "._-" else "_" for ch in os.path.basename(canonical))
    return (base[:40] or "telvoran") + "-" + key + ".sock"


def control_path(program_dir: str | None = None) -> str:
    """The socket of the program running on program_dir.

    With no program directory: TELVORAN_PROGRAM_DIR, or else the only socket
    in the folder (an error when there is none or several).
    """
    program_dir = program_dir or os.environ.get("TELVORAN_PROGRAM_DIR")
    folder = control_folder()
    if program_dir:
        path = os.path.join(folder, _socket_name(os.path.abspath(program_dir)))
        if os.path.exists(path):
            return path
        # The program itself knows best (a Remote.ini, an unusual runtime folder).
        exe = os.environ.get("TELVORAN_BIN") or shutil.which("telvoran")
        if exe:
            env = dict(os.environ, TELVORAN_PROGRAM_DIR=program_dir)
            out = subprocess.run([exe, "--control-path"], env=env, capture_output=True, text=True, timeout=30)
            if out.returncode == 0 and out.stdout.strip():
                return out.stdout.strip()
        return path
    try:
        sockets = sorted(n for n in os.listdir(folder) if n.endswith(".sock"))
    except FileNotFoundError:
        sockets = []
    if len(sockets) == 1:
        return os.path.join(folder, sockets[0])
    if not sockets:
        raise TelvoranError("no running Telvoran found in " + folder)
    raise TelvoranError("several Telvoran copies run (%s): name the program directory" % ", ".join(sockets))


class Telvoran:
    """One connection to a running Telvoran.

    timeout: seconds to wait for a reply (None: as long as the command takes;
    a wavescan may take hours).
    """

    def __init__(self, program_dir: str | None = None, path: str | None = None, timeout: float | None = None):
        self.path = path or control_path(program_dir)
        self.timeout = timeout
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._sock.connect(self.path)
        except OSError as e:
            self._sock.close()
            raise TelvoranError("cannot connect to %s: %s" % (self.path, e.strerror or e)) from e
        self._buffer = b""
        self._next_id = 1
        self._replies: dict[Any, dict] = {}
        self._events: collections.deque = collections.deque(maxlen=1_000_000)
        self.subscribed: set[str] = set()

    # ---- the connection ----------------------------------------------------------

    def close(self) -> None:
        self._sock.close()

    def __enter__(self) -> "Telvoran":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _read_message(self, deadline: float | None) -> dict | None:
        """The next line from the program; None when the deadline passed."""
        while b"\n" not in self._buffer:
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self._sock], [], [], left)[0]:
                    return None
            chunk = self._sock.recv(1 << 20)
            if not chunk:
                raise TelvoranError("the program closed the connection")
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return json.loads(line)

    def _take(self, message: dict) -> None:
        if "event" in message:
            self._events.append(message)
        else:
            self._replies[message.get("id")] = message

    def send(self, cmd: str, *args: Any) -> int:
        """Sends a request without waiting; reply(id) waits for its answer."""
        rid = self._next_id
        self._next_id += 1
        line = json.dumps({"id": rid, "cmd": cmd, "args": [_word(a) for a in args]})
        self._sock.sendall(line.encode("utf-8") + b"\n")
        return rid

    def reply(self, rid: Any, timeout: float | None = None) -> dict:
        """The whole reply to request rid ({"id", "ok", "data" or "error"})."""
        timeout = self.timeout if timeout is None else timeout
        deadline = None if timeout is None else time.monotonic() + timeout
        while rid not in self._replies:
            message = self._read_message(deadline)
            if message is None:
                raise TelvoranError("no reply to request %s within %s s" % (rid, timeout))
            self._take(message)
        return self._replies.pop(rid)

    def request(self, cmd: str, *args: Any, timeout: float | None = None) -> dict:
        """Runs a command and returns its data; TelvoranError when it failed."""
        answer = self.reply(self.send(cmd, *args), timeout)
        if not answer.get("ok"):
            raise TelvoranError(answer.get("error", "failed"), answer)
        return answer.get("data", {})

    # ---- the socket's own commands ---------------------------------------------

    def status(self) -> dict:
        """Motors, crystals, beam, column, the running activity and its progress."""
        return self.request("status")

    def stop(self) -> dict:
        """Asks the running activity to stop (as Escape does)."""
        return self.request("stop")

    def help(self, command: str | None = None) -> str:
        return self.request("help", *([command] if command else []))["text"]

    def subscribe(self, *kinds: str) -> list[str]:
        """Events of these kinds (default every kind) from now on."""
        self.subscribed = set(self.request("subscribe", *kinds)["events"])
        return sorted(self.subscribed)

    def preflight(self, script: str, timeout: float | None = 660.0) -> dict:
        """Runs a script file on the simulated twin of this instrument (nothing reaches the
        instrument) and returns {"status", "report", "messages", "script"}: status as a real
        run would end (0 clean, 3 refused before line 1, 4 a line failed), the report with
        the instrument time and the first failing line. The program stops a preflight after
        10 minutes; TelvoranError when it could not run."""
        return self.request("preflight", os.path.abspath(script), timeout=timeout)

    def unsubscribe(self, *kinds: str) -> list[str]:
        self.subscribed = set(self.request("unsubscribe", *kinds)["events"])
        return sorted(self.subscribed)

    def events(self, *kinds: str, timeout: float | None = None) -> Iterator[dict]:
        """Events as they come: {"event": "log", "line": ...}, {"event": "result",
        "row": {...}}, {"event": "activity", "state": "started|finished|stopped",
        "activity": "count", ...}, {"event": "beam", "on": bool}. Subscribes
        (to kinds, default every kind) when not subscribed yet. Ends after
        timeout seconds without an event (None: never)."""
        if not self.subscribed:
            self.subscribe(*kinds)
        while True:
            while self._events:
                yield self._events.popleft()
            message = self._read_message(None if timeout is None else time.monotonic() + timeout)
            if message is None:
                return
            self._take(message)

    # ---- commands of the console's command table -------------------------------

    def command(self, cmd: str, *args: Any, timeout: float | None = None) -> dict:
        """Any console command (see help()); returns the reply's data."""
        return self.request(cmd, *args, timeout=timeout)

    def where(self) -> list[dict]:
        """Every motor: {"motor", "label", "position", "unit"[, "crystal"]}, read from the instrument."""
        return self.request("where")["positions"]

    def move(self, *pairs: Any, **by_label: float) -> list[dict]:
        """move(1, 40000.0, "X", 10.5) or move({"1": 40000.0}) or move(X=10.5): motors by
        number or label to positions, through the move engine. Returns the positions."""
        args: list[Any] = []
        for p in pairs:
            if isinstance(p, dict):
                for k, v in p.items():
                    args += [k, v]
            else:
                args.append(p)
        for k, v in by_label.items():
            args += [k, v]
        return self.request("move", *args)["positions"]

    def moveto(self, spectrometer: Any, element: str, line: str) -> list[dict]:
        return self.request("moveto", spectrometer, element, line)["positions"]

    def stage(self, x: float, y: float, z: float | None = None, w: float | None = None) -> list[dict]:
        return self.request("stage", *[v for v in (x, y, z, w) if v is not None])["positions"]

    def count(self, n: int = 1) -> list[dict]:
        """n count cycles; their result rows (Beam, each spectrometer, absorbed current, with units)."""
        return _rows(self.request("count", n), "count")

    def peak(self, *spectrometers: Any, method: str | None = None) -> list[dict]:
        """Peak centering (method interval, parabolic or rom; default the setup's); one row per spectrometer."""
        return _rows(self.request("peak", *(([method] if method else []) + list(spectrometers))), "peak")

    def wavescan(self, *spectrometers: Any) -> list[dict]:
        """A wavescan over the setup's ranges; one row per point and spectrometer."""
        return _rows(self.request("wavescan", *spectrometers), "wavescan")

    def pha_scan(self, intervals: int | None = None, count_time: float | None = None) -> list[dict]:
        """A PHA scan of every spectrometer; one row per interval and spectrometer."""
        args = [v for v in (intervals, count_time) if v is not None]
        return _rows(self.request("phascan", *args), "pha")

    def position_go(self, sample: str, n: int = 1) -> list[dict]:
        """Drives the stage to stored position n of a sample of the position database."""
        return self.request("position", "go", sample, n)["positions"]


def _word(value: Any) -> Any:
    """An argument as the console takes it: numbers as numbers, True/False as on/off."""
    if isinstance(value, bool):
        return "on" if value else "off"
    return value if isinstance(value, (int, float)) else str(value)


def _rows(data: dict, kind: str) -> list[dict]:
    return [r for r in data.get("rows", []) if r.get("Kind") == kind]


def to_dataframe(rows: list[dict]):
    """The rows as a pandas DataFrame (needs pandas, which the client itself does not)."""
    try:
        import pandas
    except ImportError as e:
        raise ImportError("to_dataframe needs pandas (Debian: python3-pandas)") from e
    return pandas.DataFrame(rows)
