"""tavelin-flash against ecusim on canhub: one case per exit status the bench
can produce, each checking the status, the last JSON line, what the ECU
holds and the history line."""
import base64
import csv
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(__file__))
from bench import Bench, Node, wait_for  # noqa: E402
from python_session_test import intel_bytes  # noqa: E402

BIN = os.environ["TAVELIN_BIN"]
FLASH = os.path.join(BIN, "tavelin-flash")
REQ, RESP = 0x18DA22F9, 0x18DAF922
TWO_ECUS = "More than one ECU is answering"


class FlashCli(unittest.TestCase):
    def setUp(self):
        if getattr(self, "bench", None):  # a case's earlier sub-case
            self.bench.close()
        self.dir = tempfile.mkdtemp(prefix="tavelin-flash-")
        self.img = os.path.join(self.dir, "img.bin")
        subprocess.run([os.path.join(BIN, "hx1pack"), "--make-image", "4096", "-o", self.img], check=True)
        self.bench = None

    def tearDown(self):
        if self.bench:
            self.bench.close()

    def hx1(self, hwid=12345):
        out = os.path.join(self.dir, f"fw{hwid}.hx1")
        subprocess.run([os.path.join(BIN, "hx1pack"), "--hwid", str(hwid), "--in", self.img, "--base", "0x8000",
                        "-o", out], check=True)
        return out

    def start(self, *faults, ecu=True):
        """The bench, its ECU switched on by the first capture request."""
        self.dump = os.path.join(self.dir, "dump.hex")
        self.bench = Bench(BIN, ecu=False)
        if ecu:
            self.bench.start_ecu("--power", "off", "--power-on-after-capture", "100", "--set", "seed=0x1234",
                                 "--dump", self.dump, *faults)

    def flash(self, *args, url=None):
        env = dict(os.environ, TAVELIN_BUS=url or self.bench.url)
        return subprocess.Popen([FLASH, "--json", *args], cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def finish(self, p, status):
        out, err = p.communicate(timeout=180)
        self.assertEqual(p.returncode, status, err)
        lines = [json.loads(line) for line in out.splitlines()]  # JSON only: no trace mixed in
        self.assertEqual(lines[-1]["event"], "result")
        self.assertEqual(lines[-1]["status"], status)
        return lines

    def history(self):
        path = os.path.join(self.dir, "history.csv")
        if not os.path.exists(path):
            return []
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.DictReader(f))

    def ecu_memory(self):
        """Stops ecusim: its summary and the bytes it holds."""
        out, _ = self.bench.stop_ecu()
        return out, intel_bytes(self.dump) if os.path.exists(self.dump) else {}

    def test_programmed(self):
        self.start()
        lines = self.finish(self.flash(self.hx1()), 0)
        r = lines[-1]
        self.assertEqual((r["outcome"], r["hw_id"], r["bytes"], r["block_length"]), ("programmed", "0012345", 4096, 256))
        self.assertIn({"event": "stage", "stage": "transfer"}, lines)
        summary, mem = self.ecu_memory()
        self.assertIn("match, 0 framing violations, 1 resets", summary)
        with open(self.img, "rb") as f:
            self.assertEqual(mem, {0x8000 + i: b for i, b in enumerate(f.read())})
        rows = self.history()
        self.assertEqual(len(rows), 1)
        self.assertEqual((rows[0]["outcome"], rows[0]["bytes"], rows[0]["hw_id"]),
                         ("Programming succeeded. Press OK to start the application.", "4096", "0012345"))

    def test_file_for_other_hardware_is_not_programmed(self):
        self.start()
        r = self.finish(self.flash(self.hx1(hwid=999)), 7)[-1]
        self.assertEqual((r["outcome"], r["bytes"]), ("no-fit", 0))
        summary, mem = self.ecu_memory()
        self.assertEqual(mem, {})
        self.assertIn("0 resets", summary)
        rows = self.history()
        self.assertEqual(len(rows), 1)
        self.assertIn("not for this ECU", rows[0]["outcome"])
        self.assertEqual(rows[0]["bytes"], "0")

    def test_no_ecu_within_the_capture_time(self):
        self.start(ecu=False)
        t = time.monotonic()
        r = self.finish(self.flash("--capture-timeout", "3", self.hx1()), 5)[-1]
        self.assertLess(time.monotonic() - t, 60)
        self.assertEqual(r["outcome"], "no-ecu")
        self.assertEqual(self.history(), [])

    def check_refused(self, fault, status, outcome_text):
        self.start(*fault)
        r = self.finish(self.flash(self.hx1()), status)[-1]
        rows = self.history()
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0]["outcome"], outcome_text)
        self.assertEqual(r["message"], outcome_text)
        return self.ecu_memory()

    def test_security_refused(self):
        summary, mem = self.check_refused(["--reject-keys", "all"], 8, "Operation aborted")
        self.assertEqual(mem, {})

    def test_erase_error(self):
        summary, mem = self.check_refused(["--erase-result", "01"], 9, "Error during memory erase. Please turn off and "
                                          "on the ECU and try to repeat the procedure.")
        self.assertEqual(mem, {})

    def test_transfer_refused(self):
        summary, mem = self.check_refused(["--nrc", "36:72"], 10, "Operation aborted")
        self.assertEqual(mem, {})

    def test_two_ecus_at_one_address_are_not_programmed(self):
        self.start()
        second = subprocess.Popen([os.path.join(BIN, "ecusim"), "--bus", self.bench.url, "--power", "off",
                                   "--power-on-after-capture", "100", "--answer-delay", "30"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            self.assertIn("on the bus", second.stderr.readline())
            r = self.finish(self.flash(self.hx1()), 12)[-1]
            self.assertEqual((r["outcome"], r["hw_id"], r["bytes"]), ("more-than-one-ecu", "n.a.", 0))
        finally:
            second.send_signal(signal.SIGTERM)
            second.communicate(timeout=30)
        summary, mem = self.ecu_memory()
        self.assertEqual(mem, {})
        self.assertEqual(self.history(), [])

    def test_checksum_rejected(self):
        summary, mem = self.check_refused(["--checksum-result", "01"], 11,
                                          "WARNING! Update failed. Please verify the update file and try again.")
        self.assertEqual(len(mem), 4096)  # written, then refused by the ECU's check

    def wait_transferring(self, p, percent=30):
        def transferring():
            e = json.loads(p.stdout.readline() or "{}")
            return e.get("event") == "progress" and e["percent"] >= percent
        wait_for(transferring, 120, "the transfer")

    def test_signal_during_the_transfer_resets_the_ecu(self):
        """Ctrl-C, and a closed terminal or SSH session (SIGHUP), alike."""
        for sig in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.setUp()
                self.start()
                p = self.flash(self.hx1())
                self.wait_transferring(p)
                p.send_signal(sig)
                r = self.finish(p, 130)[-1]  # the lines read so far are not in finish's
                self.assertEqual(r["outcome"], "interrupted")
                self.assertGreater(r["bytes"], 0)
                self.assertLess(r["bytes"], 4096)
                summary, mem = self.ecu_memory()
                self.assertIn("1 resets", summary)
                self.assertEqual(len(mem), r["bytes"])
                rows = self.history()
                self.assertEqual(len(rows), 1)
                self.assertTrue(rows[0]["outcome"].startswith("Interrupted by a signal during the run"))
                self.bench.close()

    def test_lost_reader_of_the_json_lines_ends_nothing(self):
        """The reader of --json goes away mid-transfer: the run goes on to its
        verdict and its history line (SIGPIPE once killed it there)."""
        self.start()
        p = self.flash(self.hx1())
        self.wait_transferring(p)
        p.stdout.close()
        _, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0, err)
        self.assertIn("Standard output cannot be written", err)
        self.assertEqual([r["outcome"] for r in self.history()],
                         ["Programming succeeded. Press OK to start the application."])

    def test_kill_mid_transfer_is_recorded_at_the_next_start(self):
        self.start()
        big = os.path.join(self.dir, "big.bin")
        subprocess.run([os.path.join(BIN, "hx1pack"), "--make-image", "16384", "-o", big], check=True)
        fw = os.path.join(self.dir, "big.hx1")
        subprocess.run([os.path.join(BIN, "hx1pack"), "--hwid", "12345", "--in", big, "--base", "0x8000", "-o", fw],
                       check=True)
        p = self.flash(fw)
        self.wait_transferring(p, 40)
        p.kill()
        p.communicate(timeout=30)
        self.assertEqual(self.history(), [])
        self.assertTrue(os.path.exists(os.path.join(self.dir, "run.mark")))
        # Any start in that folder writes the killed run's line, once.
        recovered = []
        for _ in range(2):
            out, err = self.flash("--identify", "--capture-timeout", "1").communicate(timeout=60)
            recovered.append([json.loads(line) for line in out.splitlines() if '"recovered"' in line])
        self.assertEqual([len(r) for r in recovered], [1, 0])
        self.assertGreater(recovered[0][0]["bytes"], 0)
        rows = self.history()
        self.assertEqual(len(rows), 1)
        row = rows[0]
        self.assertEqual(row["outcome"], "Interrupted: the tool ended during programming")
        self.assertEqual((row["hw_id"], row["file"], row["ecu_address"]), ("0012345", fw, "0x22"))
        self.assertGreater(int(row["bytes"]), 0)
        self.assertLess(int(row["bytes"]), 16384)
        self.assertTrue(os.path.exists(os.path.join(self.dir, row["bus_log"])))
        with open(fw, "rb") as f:
            self.assertEqual(row["file_sha256"], hashlib.sha256(f.read()).hexdigest())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "run.mark")))

    def test_a_verdict_stands_only_if_it_is_the_ecus_own(self):
        """Another node answers for the ECU: the checksum poll's verdict after
        the ECU's "pending" (the ECU itself rejects the checksum 200 ms
        later), or a second answer to the restart after the verdict was told.
        Neither run succeeded."""
        cases = {
            "checksum": (["--pending", "33:20:200", "--checksum-result", "01"],
                         (RESP, bytes.fromhex("037F3378"), RESP, bytes.fromhex("03732000"))),
            "restart": ([], (REQ, bytes.fromhex("0111"), RESP, bytes.fromhex("0151"))),
        }
        for name, (faults, rule) in cases.items():
            with self.subTest(name):
                self.setUp()
                self.start(*faults)
                node = Node(self.bench.port, [rule])
                try:
                    lines = self.finish(self.flash(self.hx1()), 12)
                finally:
                    node.close()
                self.assertGreater(node.sent, 0)
                r = lines[-1]
                self.assertEqual((r["outcome"], r["message"]), ("more-than-one-ecu", TWO_ECUS))
                self.assertEqual([row["outcome"] for row in self.history()], [TWO_ECUS])
                self.bench.close()

    def test_polls_that_never_complete_end(self):
        for fault, status, text in (
                ("--erase-pending", 9, "Timeout during memory erase. Please turn the ECU off and on and retry."),
                ("--checksum-pending", 11, "Timeout during checksum verification. Please turn the ECU off and on "
                                           "and retry.")):
            with self.subTest(fault):
                self.setUp()
                self.start(fault, "100000")
                r = self.finish(self.flash("--poll-limit", "2", self.hx1()), status)[-1]
                self.assertEqual(r["message"], text)
                self.assertEqual([row["outcome"] for row in self.history()], [text])
                self.bench.close()

    def test_power_on_command_lives_through_the_run(self):
        """A power-on command that holds the ECU's power while it runs (here
        it is the ECU) is not ended before the ECU's result."""
        self.start(ecu=False)
        ecu = f"exec {os.path.join(BIN, 'ecusim')} --bus {self.bench.url} --power boot --dump {self.dir}/dump.hex"
        p = self.flash("--power-on", ecu, self.hx1())
        out, err = p.communicate(timeout=180)
        self.assertEqual(p.returncode, 0, err)
        self.assertIn("Ending the power-on command, still running", err)
        wait_for(lambda: os.path.exists(os.path.join(self.dir, "dump.hex")), 30, "the ECU's dump")
        self.assertEqual(len(intel_bytes(os.path.join(self.dir, "dump.hex"))), 4096)

    def test_prompt_and_address_from_the_options(self):
        """--address overrides conf.dat (which names 22); --prompt waits for
        Enter before the capture requests go out."""
        with open(os.path.join(self.dir, "conf.dat"), "w") as f:
            f.write("250\n22\n0\n")
        self.start("--addr", "33")
        p = subprocess.Popen([FLASH, "--json", "--prompt", "--address", "33", self.hx1()], cwd=self.dir,
                             env=dict(os.environ, TAVELIN_BUS=self.bench.url), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        p.stdin.write("\n")
        p.stdin.flush()
        r = self.finish(p, 0)[-1]
        self.assertEqual(r["bytes"], 4096)
        self.assertEqual(self.history()[0]["ecu_address"], "0x33")
        summary, mem = self.ecu_memory()
        self.assertEqual(len(mem), 4096)

    def test_identify_changes_nothing(self):
        self.start()
        lines = self.finish(self.flash("--identify"), 0)
        ident = [e for e in lines if e["event"] == "identity"]
        self.assertEqual((ident[0]["hw_id"], ident[0]["block_length"]), ("0012345", 256))
        self.assertEqual(lines[-1]["outcome"], "identified")
        self.assertEqual(lines[-1]["bytes"], 0)
        self.assertFalse(any(e.get("stage") == "security" for e in lines))
        summary, mem = self.ecu_memory()
        self.assertEqual(mem, {})
        self.assertEqual(self.history(), [])

    def test_station_repeats_with_power_commands_until_interrupted(self):
        """Each capture runs the power commands; the power-on command switches
        on a fresh ECU twice, then none: Ctrl-C while waiting for the third
        ends the series cleanly."""
        self.start(ecu=False)
        ecusim = os.path.join(BIN, "ecusim")
        power_on = (f'n=$(cat n 2>/dev/null || echo 0); n=$((n + 1)); echo $n > n; '
                    f'[ $n -le 2 ] && {ecusim} --bus {self.bench.url} --power boot --set seed=0x1234 '
                    f'--exit-after-reset --dump dump$n.hex 2> ecu$n.err & true')
        p = self.flash("--repeat", "--capture-timeout", "120", "--power-off", "echo off >> power.log",
                       "--power-on", power_on, self.hx1())
        results = []

        def two_programmed():
            e = json.loads(p.stdout.readline() or "{}")
            if e.get("event") == "result":
                results.append(e)
            return len(results) == 2
        wait_for(two_programmed, 120, "two ECUs")
        wait_for(lambda: os.path.exists(os.path.join(self.dir, "n")) and
                 open(os.path.join(self.dir, "n")).read().strip() == "3", 60, "the third capture")
        p.send_signal(signal.SIGINT)
        lines = self.finish_summary(p)
        self.assertEqual([r["outcome"] for r in results], ["programmed", "programmed"])
        self.assertEqual(lines[-1], {"event": "summary", "ecus": 2, "counts": {"programmed": 2}})
        with open(os.path.join(self.dir, "power.log")) as f:
            self.assertEqual(f.read().split(), ["off", "off", "off"])
        rows = self.history()
        self.assertEqual(len(rows), 2)
        for n in (1, 2):
            wait_for(lambda: os.path.exists(os.path.join(self.dir, f"dump{n}.hex")), 30, "the dump")
            self.assertEqual(len(intel_bytes(os.path.join(self.dir, f"dump{n}.hex"))), 4096)

    def finish_summary(self, p, status=0, timeout=60):
        out, err = p.communicate(timeout=timeout)
        self.assertEqual(p.returncode, status, err)
        return [json.loads(line) for line in out.splitlines()]

    def test_series_takes_each_ecu_once_and_survives_a_lost_bus(self):
        """The ECU just programmed restarts into its boot window: it is not
        taken again. Once it has gone (and the bus with it, back a moment
        later) the next ECU is captured and programmed."""
        self.start()
        p = self.flash("--repeat", "--count", "2", "--capture-timeout", "60", self.hx1())
        seen = []

        def removal_asked():
            e = json.loads(p.stdout.readline() or "{}")
            seen.append(e)
            return e.get("stage") == "remove"
        wait_for(removal_asked, 120, "the request to remove the ECU")
        first, _ = self.ecu_memory()
        self.bench.restart_hub(gap=1.5)  # the tool says an outage that lasts a second
        self.bench.start_ecu("--power", "off", "--power-on-after-capture", "100", "--set", "seed=0x1234",
                             "--dump", self.dump)
        lines = seen + self.finish_summary(p, timeout=180)
        self.assertEqual([e["outcome"] for e in lines if e["event"] == "result"], ["programmed", "programmed"])
        self.assertEqual(lines[-1], {"event": "summary", "ecus": 2, "counts": {"programmed": 2}})
        self.assertIn({"event": "bus", "status": "BUS OFF"}, lines)
        second, mem = self.ecu_memory()
        for summary in (first, second):
            self.assertIn("programmed 4096 bytes in 16 blocks", summary)
            self.assertIn("1 resets", summary)
        self.assertEqual(len(self.history()), 2)

    def test_series_never_takes_an_ecu_that_stays_twice(self):
        """--count 2 with one ECU that stays on the bench: programmed once,
        then the series ends as no ECU."""
        self.start()
        p = self.flash("--repeat", "--count", "2", "--capture-timeout", "3", "--idle-passes", "2", self.hx1())
        lines = self.finish_summary(p, 5, timeout=120)
        self.assertEqual([e["outcome"] for e in lines if e["event"] == "result"], ["programmed", "no-ecu", "no-ecu"])
        self.assertEqual(lines[-1], {"event": "summary", "ecus": 1, "counts": {"programmed": 1}, "stopped": "no-ecu"})
        summary, mem = self.ecu_memory()
        self.assertIn("programmed 4096 bytes in 16 blocks", summary)
        self.assertEqual(len(self.history()), 1)

    def test_series_never_spins(self):
        """A power-off command that fails, or --prompt with standard input at
        its end: one clear line and status 13, not pass after pass."""
        self.start(ecu=False)
        for args, stopped in ((["--power-off", "false", "--power-on", "true"], "power-command"),
                              (["--prompt"], "end-of-input")):
            with self.subTest(stopped):
                p = subprocess.Popen([FLASH, "--json", "--repeat", *args, self.hx1()], cwd=self.dir,
                                     env=dict(os.environ, TAVELIN_BUS=self.bench.url), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                lines = self.finish_summary(p, 13)
                self.assertEqual(len([e for e in lines if e["event"] == "result"]), 1)
                self.assertEqual(lines[-1]["stopped"], stopped)

    def signed(self, key, source, out):
        subprocess.run([os.path.join(BIN, "hx1pack"), "--sign", key, "--hx1", source, "-o", out], check=True)
        return out

    def test_signed_update_files(self):
        """With a trusted key installed only files signed with it, over their
        very bytes, are programmed; each refusal comes before the bus is
        touched (status 14 where a file that passes meets the missing bus,
        status 4). Without a key files load as before, recorded "unsigned".
        Signatures made by python's cryptography verify here and the other
        way round."""
        from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
        from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
        hx1pack = os.path.join(BIN, "hx1pack")
        for name in ("maker", "other"):
            subprocess.run([hx1pack, "--keygen", os.path.join(self.dir, name)], check=True, stdout=subprocess.DEVNULL)
        plain = self.hx1()
        good = self.signed(os.path.join(self.dir, "maker.key"), plain, os.path.join(self.dir, "good.hx1"))
        with open(os.path.join(self.dir, "maker.pub")) as f:
            maker_id = hashlib.sha256(base64.b64decode(f.read().split()[1])).hexdigest()[:16]
        # No key: programmed as before, and recorded unsigned.
        self.start()
        r = self.finish(self.flash(good), 0)[-1]
        self.assertEqual(r["signer"], "unsigned")
        self.assertEqual(self.history()[-1]["signer"], "unsigned")
        self.bench.close()

        keys = os.path.join(self.dir, "keys")
        os.mkdir(keys)
        subprocess.run(["cp", os.path.join(self.dir, "maker.pub"), keys], check=True)
        with open(os.path.join(keys, "broken.pub"), "w") as f:
            f.write("ed25519 AAAA not a key\n")
        # One data byte changed, its record checksum made to fit.
        with open(good) as f:
            lines = f.read().split("\n")
        i = next(n for n, line in enumerate(lines) if line.startswith(":") and line[7:9] == "00" and len(line) > 20)
        data = bytearray.fromhex(lines[i][1:-2])
        data[4] ^= 0x01
        lines[i] = ":" + (bytes(data) + bytes([-sum(data) & 0xFF])).hex().upper()
        changed = os.path.join(self.dir, "changed.hx1")
        with open(changed, "w") as f:
            f.write("\n".join(lines))
        # Signed by python's cryptography, with its key installed beside.
        py = Ed25519PrivateKey.generate()
        raw = py.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        with open(os.path.join(keys, "python.pub"), "w") as f:
            f.write("ed25519 " + base64.b64encode(raw).decode() + " python\n")
        with open(plain, "rb") as f:
            body = f.read()
        first = body.index(b"\n") + 1
        line = (f"SIGNATURE = ed25519 {hashlib.sha256(raw).hexdigest()[:16]} "
                f"{base64.b64encode(py.sign(body)).decode()}\n").encode()
        by_python = os.path.join(self.dir, "python.hx1")
        with open(by_python, "wb") as f:
            f.write(body[:first] + line + body[first:])
        nobus = "socketcand://127.0.0.1:1/vcan0"
        for path, status, reason in ((good, 4, None), (by_python, 4, None), (changed, 14, "signature-mismatch"),
                                     (plain, 14, "not-signed"),
                                     (self.signed(os.path.join(self.dir, "other.key"), plain, self.dir + "/o.hx1"),
                                      14, "unknown-key")):
            with self.subTest(os.path.basename(path)):
                p = self.flash(path, url=nobus)
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, status, err)
                r = json.loads(out.splitlines()[-1])
                self.assertEqual((r["status"], r.get("reason")), (status, reason))
                self.assertIn("keys/broken.pub: not a public key", err)
        # hx1pack's signature verifies with python's cryptography.
        with open(good, "rb") as f:
            signed = f.read()
        sig_line = signed.split(b"\n")[1]
        with open(os.path.join(self.dir, "maker.pub")) as f:
            maker = Ed25519PublicKey.from_public_bytes(base64.b64decode(f.read().split()[1]))
        maker.verify(base64.b64decode(sig_line.split()[4]), signed.replace(sig_line + b"\n", b"", 1))
        # Signed and trusted: programmed, the signer in the result and the history.
        self.start()
        r = self.finish(self.flash(good), 0)[-1]
        self.assertEqual(r["signer"], maker_id)
        self.assertEqual(self.history()[-1]["signer"], maker_id)
        self.assertEqual(self.history()[-1]["outcome"], "Programming succeeded. Press OK to start the application.")

    def test_time_left_and_italian(self):
        """Every progress line of the transfer carries seconds_left, which at
        half way is within a third of the time the transfer then took; with
        --lang it the lines for the person are Italian (the JSON stays)."""
        tree = ElementTree.parse(os.path.join(os.path.dirname(__file__), "..", "..", "translations", "tavelin_it.ts"))
        italian = {m.findtext("source"): m.findtext("translation")
                   for c in tree.getroot() if c.findtext("name") == "TavelinFlash" for m in c.iter("message")}
        big = os.path.join(self.dir, "big.bin")
        subprocess.run([os.path.join(BIN, "hx1pack"), "--make-image", "16384", "-o", big], check=True)
        fw = os.path.join(self.dir, "big.hx1")
        subprocess.run([os.path.join(BIN, "hx1pack"), "--hwid", "12345", "--in", big, "--base", "0x8000", "-o", fw],
                       check=True)
        self.start()
        p = self.flash("--lang", "it", fw)
        half = end = None
        transfer = []
        for line in p.stdout:
            e = json.loads(line)
            if e["event"] != "progress":
                continue
            if 10 < e["percent"] < 90:
                transfer.append(e)
                if half is None and e["percent"] >= 50:
                    half = (time.monotonic(), e["seconds_left"])
            elif e["percent"] == 90 and end is None:
                end = time.monotonic()
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(transfer and all("seconds_left" in e for e in transfer), transfer)
        truth = end - half[0]
        self.assertLessEqual(abs(half[1] - truth), max(truth / 3, 1.0), (half, truth))
        self.assertIn(italian["Waiting for communication..."], err)
        self.assertIn(italian["Bootloader active"], err)
        self.assertNotIn("Waiting for communication...", err)

    def test_usage_bad_file_and_no_bus(self):
        bad = os.path.join(self.dir, "bad.hx1")
        with open(bad, "w") as f:
            f.write("not an update file\n")
        for args, status in ((["--bitrate"], 2), (["--frobnicate", bad], 2), ([], 2), ([bad], 3),
                             ([os.path.join(self.dir, "missing.hx1")], 3), ([self.hx1()], 4)):
            p = self.flash(*args, url="socketcand://127.0.0.1:1/vcan0")
            out, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, status, (args, err))
            if status != 2:
                self.assertEqual(json.loads(out.splitlines()[-1])["status"], status)
        self.assertEqual(self.history(), [])


if __name__ == "__main__":
    unittest.main()
