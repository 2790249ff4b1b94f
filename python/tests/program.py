"""Runs the real program for the client's tests: the demonstration instrument with
windows on the offscreen platform (or the console), a program directory of its own
made quick (short count times, no settling waits, few wavescan points), and a
private runtime folder, so that the program's socket is the only one there."""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TELVORAN_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BINARY_DIR = os.environ.get("TELVORAN_BINARY_DIR") or os.path.join(SOURCE, "build")
PROGRAM = os.environ.get("TELVORAN_BIN") or os.path.join(BINARY_DIR, "telvoran")

QUICK = {
    "Software": {
        "RealTimeInterval": "0.1",
        "LogWindowInterval": "0.1",
        "BiasChangeDelay": "0",
        "KilovoltChangeDelay": "0",
        "BeamCurrentChangeDelay": "0",
        "BeamSizeChangeDelay": "0",
        "ColumnConditionChangeDelay": "0",
    },
    "Faraday": {"FaradayCountTime": "1"},
    "Counting": {
        "OnPeakCountTime": "0.2",
        "OffPeakCountTime": "0.1",
        "PeakingCountTime": "0.1",
        "WavescanCountTime": "0.1",
        "QuickscanCountTime": "0.1",
    },
    "PHA": {"PHACountTime": "0.1", "PHAIntervals": "5"},
}


def set_ini_key(path: str, section: str, key: str, value: str) -> None:
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    out, in_section, done = [], False, False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            if in_section and not done:
                out.append(f"{key}={value}")
                done = True
            in_section = stripped[1:-1].lower() == section.lower()
        elif in_section and not done and stripped.split("=", 1)[0].strip().lower() == key.lower():
            out.append(f"{key}={value}")
            done = True
            continue
        out.append(line)
    if not done:
        if not in_section:
            out.append(f"[{section}]")
        out.append(f"{key}={value}")
    with open(path, "w", encoding="latin-1") as f:
        f.write("\r\n".join(out) + "\r\n")


class Program:
    """One run of the program. start() returns once its socket serves."""

    def __init__(self, ini: dict | None = None, script: str | None = None, wavescan_points: int = 12):
        self.work = tempfile.mkdtemp(prefix="telvoran-py.")
        self.runtime = os.path.join(self.work, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.dir = os.path.join(self.work, "prog")
        env = dict(os.environ, TELVORAN_BUILD_DIR=BINARY_DIR)
        subprocess.run(["sh", os.path.join(SOURCE, "scripts", "prepare-program-dir"), self.dir], env=env, check=True)
        ini_path = os.path.join(self.dir, "MIRANTEX.INI")
        for section, keys in {**QUICK, **(ini or {})}.items():
            for key, value in keys.items():
                set_ini_key(ini_path, section, key, value)
        scalers = os.path.join(self.dir, "SCALERS.DAT")
        with open(scalers, encoding="latin-1") as f:
            text = f.read()
        text = re.sub(r"^.*\"Default Wavescan Points\"",
                      lambda m: re.sub(r"\b100\b", str(wavescan_points), m.group(0)), text, flags=re.M)
        with open(scalers, "w", encoding="latin-1") as f:
            f.write(text)
        self.script = script
        self.env = dict(os.environ, TELVORAN_PROGRAM_DIR=self.dir, XDG_RUNTIME_DIR=self.runtime,
                        QT_QPA_PLATFORM="offscreen", TELVORAN_NONINTERACTIVE="1")
        self.env.pop("TELVORAN_ANSWERS", None)
        self.out_path = os.path.join(self.work, "program.out")
        self.err_path = os.path.join(self.work, "program.err")
        self.proc: subprocess.Popen | None = None
        self.path = ""

    def start(self, limit: float = 120.0) -> "Program":
        args = [PROGRAM]
        if self.script is not None:
            script_path = os.path.join(self.work, "script.txt")
            with open(script_path, "w") as f:
                f.write(self.script)
            args += ["--script", script_path]
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(args, env=self.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        end = time.monotonic() + limit
        while time.monotonic() < end:
            m = re.search(r"^Control socket: (.+?)\s*$", self.log(), re.M)
            if m and (self.script is not None or "Start-up complete" in self.errors()):
                self.path = m.group(1)
                if self.path.startswith("/") and os.path.exists(self.path):
                    return self
                if not self.path.startswith("/"):
                    return self  # off, or not available: the test looks at the line
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended during its start-up (status %s):\n%s\n%s"
                                   % (self.proc.returncode, self.log(), self.errors()))
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("the program did not serve its control socket within %s s:\n%s" % (limit, self.errors()))

    def log(self) -> str:
        """The log as the program mirrored it on its standard output."""
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def errors(self) -> str:
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, pattern: str, limit: float = 30.0) -> re.Match:
        end = time.monotonic() + limit
        while time.monotonic() < end:
            m = re.search(pattern, self.log(), re.M)
            if m:
                return m
            time.sleep(0.05)
        raise AssertionError("the log never said %r:\n%s" % (pattern, self.log()[-3000:]))

    def stop(self, limit: float = 60.0) -> int | None:
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(limit)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode if self.proc else None

    def cleanup(self) -> None:
        self.stop()
        shutil.rmtree(self.work, ignore_errors=True)
