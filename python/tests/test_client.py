"""The Python client against the real program with windows (offscreen) on the
demonstration instrument: every reply checked against what the program's log says."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from program import PROGRAM, SOURCE, Program  # noqa: E402
import telvoran  # noqa: E402
from telvoran import Telvoran, TelvoranError, control_path, to_dataframe  # noqa: E402

NUMBER = r"-?\d+(?:\.\d*)?|-?\.\d+"


def agrees(value: float, text: str) -> bool:
    """value, written with the decimals of text, is text."""
    decimals = len(text.split(".")[1]) if "." in text else 0
    return abs(value - float(text)) <= 0.5 * 10 ** -decimals * 1.001 + 1e-6 * abs(value)


class ClientTest(unittest.TestCase):
    program: Program

    @classmethod
    def setUpClass(cls):
        cls.program = Program().start()
        cls.t = Telvoran(path=cls.program.path, timeout=300)

    @classmethod
    def tearDownClass(cls):
        cls.t.close()
        status = cls.program.stop()
        log = cls.program.log()
        cls.program.cleanup()
        # The program ended normally and the shutdown removed the socket.
        assert status == 0, "status %s\n%s" % (status, log[-2000:])

    def idle(self, limit: float = 60.0) -> dict:
        end = time.monotonic() + limit
        while time.monotonic() < end:
            s = self.t.status()
            if s["activity"] is None and not s["busy"]:
                return s
            time.sleep(0.05)
        self.fail("the program did not become idle")

    def started(self, name: str, limit: float = 30.0) -> None:
        end = time.monotonic() + limit
        while (self.t.status()["activity"] or {}).get("name") != name:
            self.assertLess(time.monotonic(), end, "the %s did not start" % name)
            time.sleep(0.02)

    def in_program_log(self, lines):
        log = self.program.log()
        for line in lines:
            self.assertIn(line.rstrip(), log)

    # ---- finding the program -----------------------------------------------------

    def test_finds_the_socket_as_the_program_names_it(self):
        # The client's own formula gives the program's name for it.
        self.assertEqual(telvoran._socket_name(self.program.dir), os.path.basename(self.program.path))
        out = subprocess.run([PROGRAM, "--control-path"], env=self.program.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.strip(), self.program.path)
        old = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.program.runtime
        try:
            self.assertEqual(control_path(self.program.dir), self.program.path)
            # The only socket in the runtime folder: no name needed.
            with Telvoran() as other:
                self.assertEqual(other.path, self.program.path)
                self.assertIn("motors", other.status())
        finally:
            if old is None:
                del os.environ["XDG_RUNTIME_DIR"]
            else:
                os.environ["XDG_RUNTIME_DIR"] = old
        self.assertEqual(os.stat(self.program.path).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(self.program.path)).st_mode & 0o777, 0o700)

    # ---- commands ------------------------------------------------------------------

    def test_status(self):
        s = self.idle()
        labels = [m["label"] for m in s["motors"]]
        self.assertEqual(labels[:5], ["Sp1", "Sp2", "Sp3", "Sp4", "Sp5"])
        self.assertEqual(s["motors"][0]["unit"], "spectrometer units")
        self.assertIn("crystal", s["motors"][1])
        self.assertEqual(s["column"]["beam_current"]["unit"], "nA")
        self.assertIn(s["beam"]["on"], (True, False))
        self.assertIsNone(s["activity"])

    def test_where_and_move(self):
        self.idle()
        before = {m["label"]: m["position"] for m in self.t.where()}
        target = round(before["Sp3"] + 150.0, 1)
        positions = self.t.move("Sp3", target, "X", before["X"] + 0.5)
        after = {m["label"]: m["position"] for m in positions}
        self.assertAlmostEqual(after["Sp3"], target, delta=abs(target) / 5000)
        self.assertAlmostEqual(after["X"], before["X"] + 0.5, delta=0.01)
        # where reads the positions again: the log's table has the same values.
        data = self.t.request("where")
        lines = data["log"]
        i = next(i for i, l in enumerate(lines) if l.split()[:2] == ["Sp1", "Sp2"])
        labels, values = lines[i].split(), lines[i + 1].split()
        by_label = {m["label"]: m["position"] for m in data["positions"]}
        for label, text in zip(labels, values):
            self.assertTrue(agrees(by_label[label], text), (label, by_label[label], text))
        self.in_program_log(lines[i:i + 2])
        self.assertIn("Control request: move Sp3 %s" % format(target, "g"), self.program.log())

    def test_count(self):
        self.idle()
        data = self.t.request("count", 2)
        rows = [r for r in data["rows"] if r["Kind"] == "count"]
        self.assertEqual(len(rows), 2)
        # A result line: numbers, "-" for a current not measured.
        result_lines = [l for l in data["log"] if re.fullmatch(r"\s*(?:%s)(?:\s+(?:%s|-))+\s*" % (NUMBER, NUMBER), l)]
        self.assertEqual(len(result_lines), 2, data["log"])
        for row, line in zip(rows, result_lines):
            numbers = line.split()
            self.assertTrue(agrees(row["Beam [nA]"], numbers[0]), (row, line))
            specs = [k for k in row if k.startswith("Spec ")]
            self.assertEqual(len(specs), 5)
            for k, text in zip(specs, numbers[1:6]):
                self.assertTrue(agrees(row[k], text), (k, row[k], text))
        self.in_program_log(result_lines)
        self.assertEqual(self.t.count(1)[0]["Kind"], "count")

    def test_wavescan(self):
        self.idle()
        self.t.command("setup", "Sp2", "Fe", "ka")
        data = self.t.request("wavescan", "Sp2")
        rows = [r for r in data["rows"] if r["Kind"] == "wavescan"]
        self.assertEqual([r["Point"] for r in rows], list(range(1, 13)))
        self.assertTrue(all(r["Motor"] == 2 for r in rows))
        key = next(k for k in rows[0] if k.startswith("Intensity"))
        best = max(rows, key=lambda r: r[key])
        line = next(l for l in data["log"] if l.startswith("Wavescan on motor"))
        self.in_program_log([line])
        m = re.fullmatch(r"Wavescan on motor\s+2 \(LIF\): 12 points from \S+ to \S+, highest (\S+) \w+ at (\S+)", line)
        self.assertIsNotNone(m, line)
        self.assertTrue(agrees(best[key], m.group(1)), (best, m.group(0)))
        self.assertTrue(agrees(best["Position [spectrometer units]"], m.group(2)), (best, m.group(0)))

    def test_peak(self):
        self.idle()
        self.t.command("setup", "Sp2", "Fe", "ka")
        data = self.t.request("peak", "Sp2")
        rows = [r for r in data["rows"] if r["Kind"] == "peak"]
        self.assertEqual(len(rows), 1)
        row = rows[0]
        self.assertEqual(row["Motor"], 2)
        self.assertTrue(row["Peaked"])
        log = data["log"]
        i = next(i for i, l in enumerate(log) if l.endswith("Peak Center Results :"))
        cells = log[i + 2].split()
        self.assertEqual(cells[0], "2")
        self.assertEqual(cells[1], "Yes")
        self.assertTrue(agrees(row["OnPeak [spectrometer units]"], cells[2]), (row, cells))
        self.in_program_log(log[i:i + 3])

    def test_pha_scan_and_position(self):
        self.idle()
        rows = self.t.pha_scan(5, 0.1)
        self.assertEqual(sorted({r["Interval"] for r in rows}), [1, 2, 3, 4, 5])
        self.assertEqual(sorted({r["Scaler"] for r in rows}), [1, 2, 3, 4, 5])
        listing = self.t.command("position", "list", "standards")["output"]
        sample = re.search(r"St\s*(\d+)", listing)
        self.assertIsNotNone(sample, listing)
        positions = self.t.position_go("St" + sample.group(1))
        line = self.program.wait_for_log(r"^Stage at position 1 of .*: X\s*(\S+) Y\s*(\S+)")
        by_label = {m["label"]: m["position"] for m in positions}
        self.assertTrue(agrees(by_label["X"], line.group(1)), (by_label, line.group(0)))

    # ---- while something runs ------------------------------------------------------

    def test_refused_while_a_count_runs_and_status_meanwhile(self):
        self.idle()
        rid = self.t.send("count", 3)
        self.started("count")
        with self.assertRaises(TelvoranError) as e:
            self.t.move("Sp1", 40000)
        self.assertTrue(str(e.exception).startswith("A count acquisition is in progress. Wait until it has finished"),
                        str(e.exception))
        status = self.t.status()
        self.assertEqual(status["activity"]["name"], "count")
        self.assertTrue(status["busy"])
        self.assertIn(self.t.help("count").strip().split()[0], ("count",))
        answer = self.t.reply(rid)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(len([r for r in answer["data"]["rows"] if r["Kind"] == "count"]), 3)
        self.assertNotIn("Control request: move Sp1 40000", self.program.log())

    def test_stop_during_a_count(self):
        self.idle()
        rid = self.t.send("count", 500)
        self.started("count")
        self.assertEqual(self.t.stop()["stopping"], "count")
        answer = self.t.reply(rid, timeout=60)
        self.assertFalse(answer["ok"])
        self.assertEqual(answer["error"], "stop requested")
        self.assertLess(len(answer["data"].get("rows", [])), 500)
        self.program.wait_for_log(r"^Stop requested through the control socket")
        # Stopped while it ran (not inside its start): the count says where it stopped.
        if any(r.get("Kind") == "count" for r in answer["data"].get("rows", [])):
            self.program.wait_for_log(r"^Count acquisition stopped on request; motors")
        self.assertIsNone(self.idle()["activity"])

    def test_events_of_a_count(self):
        self.idle()
        self.t.command("faraday", "in")  # the count takes the beam out of the cup again
        with Telvoran(path=self.program.path, timeout=120) as watcher:
            self.assertEqual(watcher.subscribe(), ["activity", "beam", "log", "result"])
            self.t.count(1)
            seen = []
            for event in watcher.events(timeout=5):
                seen.append(event)
                if event["event"] == "activity" and event["state"] in ("finished", "stopped"):
                    break
            kinds = [(e["event"], e.get("state")) for e in seen]
            self.assertIn(("activity", "started"), kinds)
            self.assertEqual(kinds[-1], ("activity", "finished"))
            self.assertEqual([e["activity"] for e in seen if e["event"] == "activity"], ["count", "count"])
            results = [e["row"] for e in seen if e["event"] == "result"]
            self.assertEqual(len(results), 1)
            self.assertIn("Control request: count 1", [e["line"] for e in seen if e["event"] == "log"])
            # The count takes the cup out for its counts and puts it back after.
            beams = [e["on"] for e in seen if e["event"] == "beam"]
            self.assertIn(True, beams)

    def test_preflight(self):
        """A script on the simulated twin through the socket: the report and the status a
        real run would end with; meanwhile the program answers and its instrument stays idle."""
        self.idle()
        clean = os.path.join(self.program.work, "clean.txt")
        failing = os.path.join(self.program.work, "failing.txt")
        with open(clean, "w") as f:
            f.write("where\nmove Sp1 40000\ncount 1\n")
        with open(failing, "w") as f:
            f.write("where\ncount\nposition go \"No such standard\"\ncount\n")
        before = [m["position"] for m in self.t.where()]
        rid = self.t.send("preflight", clean)
        self.assertIsNone(self.t.status()["activity"])
        answer = self.t.reply(rid, timeout=300)
        self.assertTrue(answer["ok"], answer)
        data = answer["data"]
        self.assertEqual(data["status"], 0, data)
        self.assertTrue(data["report"].startswith("Preflight of clean.txt "), data["report"])
        self.assertIn("Nothing was sent to the instrument", data["report"])
        self.assertEqual([m["position"] for m in self.t.where()], before)
        # The check refuses the missing standard before line 1 would run.
        data = self.t.preflight(failing)
        self.assertEqual(data["status"], 3, data)
        self.assertIn("line 3 (position)", data["report"])
        # A relative path would name a file of the program's own folder, not the client's.
        answer = self.t.reply(self.t.send("preflight", "clean.txt"))
        self.assertFalse(answer["ok"])
        self.assertIn("absolute path", answer["error"])
        answer = self.t.reply(self.t.send("preflight", os.path.join(self.program.work, "missing.txt")))
        self.assertFalse(answer["ok"])
        self.in_program_log(["Control request: preflight " + clean])

    def test_readme_example(self):
        self.idle()
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        blocks = re.findall(r"^```python\n(.*?)^```$", readme, re.M | re.S)
        self.assertTrue(blocks, "the README has no Python example")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.program.runtime,
                   PYTHONPATH=os.path.join(SOURCE, "python"))
        for block in blocks:
            out = subprocess.run([sys.executable, "-c", block], env=env, capture_output=True, text=True, timeout=240,
                                 cwd=self.program.work)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            self.assertTrue(out.stdout.strip(), out.stderr)

    def test_to_dataframe_needs_pandas(self):
        try:
            import pandas  # noqa: F401
        except ImportError:
            with self.assertRaises(ImportError):
                to_dataframe([{"a": 1}])
        else:
            self.assertEqual(list(to_dataframe([{"Beam [nA]": 1.0}]).columns), ["Beam [nA]"])


if __name__ == "__main__":
    unittest.main()
