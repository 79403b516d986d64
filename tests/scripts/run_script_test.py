#!/usr/bin/python3
"""run_script_test.py ROOT BUILD: runs scripts/run from the repository root as
the README shows it, with QYN_BUILD_DIR, QYN_RUN_DIR and the fleet file given
as relative paths, offscreen, closed by SIGTERM once the emulator's log shows
what the case waits for: once in the user
and network namespace the script makes (where the RTSP camera has port 554
and the cameras sit on the private range 10.77.0.0/16, found there by the
tool; the window suite's case then switches a camera of that fleet to DHCP
in a namespace made the same way), and once on the host's loopback
(QYN_RUN_NETNS=0), on the example fleet with free ports."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

ROOT, BUILD = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
EXAMPLE = os.path.join(ROOT, "tools/devemu/fleet.example.json")


# The namespace as scripts/run makes it: loopback up, and the private range
# local on it with the gateway's address.
NETNS_SETUP = "ip link set lo up && ip addr add 10.77.255.254/16 dev lo"


def namespaces_allowed():
    return subprocess.run(["unshare", "-Urn", "sh", "-c", "ip link set lo up"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class RunScript(unittest.TestCase):
    def run_script(self, name, env_extra, until, args=()):
        """Runs scripts/run until the emulator's log passes `until` (or a
        generous bound), then closes it with SIGTERM as a user's session
        would: no run time is guessed, however slow the build or the
        machine."""
        run_dir = os.path.join(BUILD, "tests/scripts/run-" + name)
        shutil.rmtree(run_dir, ignore_errors=True)
        os.makedirs(run_dir)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   QYN_BUILD_DIR=os.path.relpath(BUILD, ROOT),
                   QYN_RUN_DIR=os.path.relpath(run_dir, ROOT), **env_extra)
        proc = subprocess.Popen([os.path.join("scripts", "run"), *args], cwd=ROOT, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        log = os.path.join(run_dir, "devemu.log")
        deadline = time.monotonic() + 300
        while proc.poll() is None and time.monotonic() < deadline:
            try:
                with open(log) as f:
                    if until(f.read()):
                        break
            except FileNotFoundError:
                pass
            time.sleep(0.2)
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            out, _ = proc.communicate(timeout=600)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        return subprocess.CompletedProcess(proc.args, proc.returncode, out), run_dir

    @staticmethod
    def searched(emulator):
        return re.search(r"(?m)^\S+ dsp1 PROBE ", emulator) is not None

    def expect_ran(self, done, run_dir):
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("tool exit 0", done.stdout)
        with open(os.path.join(run_dir, "devemu.log")) as f:
            emulator = f.read()
        # The tool searched the emulated fleet: the folders were found.
        self.assertRegex(emulator, r"(?m)^\S+ dsp1 PROBE ", emulator[-2000:])
        self.assertTrue(os.path.isdir(os.path.join(run_dir, "xdg/state/QYN/Velmora Tool Log")))
        return emulator

    # The cameras whose names the tool reads on the namespace's fleet.
    READ = ["02:00:00:00:00:01", "02:00:00:00:00:0A", "02:00:00:00:FF:04"]

    @staticmethod
    def names_read(emulator):
        return all(re.search(r"(?m)^%s http GET GetDeviceInfo credentials:right " % mac, emulator)
                   for mac in RunScript.READ)

    def test_in_its_own_namespace(self):
        done, run_dir = self.run_script("netns", {}, self.names_read)
        emulator = self.expect_ran(done, run_dir)
        fallback = [l for l in done.stdout.splitlines() if "on the host's loopback" in l]
        if not namespaces_allowed():
            self.assertEqual(len(fallback), 1, done.stdout)
            self.assertIn("no user and network namespace", fallback[0])
            return
        self.assertEqual(fallback, [], done.stdout)
        self.assertIn("the cameras have addresses of 10.77.0.0/16 (gateway 10.77.255.254)",
                      done.stdout)
        # The RTSP road's camera has the port the tool dials.
        self.assertRegex(emulator, r"(?m)^02:00:00:00:FF:04 .* rtsp 554$")
        # Every camera of the example fleet on the private range: the
        # generated ones keep their second address on loopback.
        listed = re.findall(r"(?m)^(\S+) (\S+)/(\S+) search ", emulator)
        self.assertEqual(len(listed), 14, emulator[:2000])
        for mac, first, second in listed:
            self.assertRegex(first, r"^10\.77\.\d+\.\d+$", mac)
            self.assertRegex(second, r"^(127\.2\.\d+\.\d+|0\.0\.0\.0)$", mac)
        self.assertIn("02:00:00:00:00:01 10.77.0.1/127.2.0.1 search", emulator)
        # The tool found them: it read each one's name, those without a
        # second address at their first one.
        for mac in self.READ:
            self.assertRegex(emulator, r"(?m)^%s http GET GetDeviceInfo credentials:right " % mac)
        self.assertRegex(emulator,
                         r"(?m)^02:00:00:00:FF:04 http GET GetDeviceInfo credentials:right at:first ")
        with open(os.path.join(run_dir, "fleet.json")) as f:
            written = json.load(f)
        self.assertTrue(written["offLoopbackInOwnNetwork"])

        # A camera of that fleet takes DHCP from the window's network panel,
        # and another is upgraded through its upgrade tab, ending soon after
        # its restart, in a namespace made as the script makes its own.
        suite = os.path.join(BUILD, "tests/e2e/window/e2e_window")
        if not os.path.exists(suite):
            self.skipTest("e2e_window is not built: " + suite)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QYN_TEST_OWN_NETNS="1",
                   QYN_RUN_FLEET=os.path.join(run_dir, "fleet.json"))
        dhcp = subprocess.run(["unshare", "-Urn", "sh", "-c", NETNS_SETUP + ' && exec "$@"', "sh",
                               suite, "--gtest_filter=RunFleetDhcp.*:DemoUpgrade.*"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=600)
        self.assertEqual(dhcp.returncode, 0, dhcp.stdout[-4000:])
        self.assertIn("[       OK ] RunFleetDhcp.AGeneratedCameraTakesDhcp", dhcp.stdout)
        self.assertIn("[       OK ] DemoUpgrade.ACameraOfTheDemoFleetEndsItsUpgradeSoonAfterItIsBack",
                      dhcp.stdout)
        self.assertNotIn("SKIPPED", dhcp.stdout)

    def test_on_the_hosts_loopback(self):
        # The example fleet on free ports, beside the run folder, named relatively.
        with open(EXAMPLE) as f:
            plan = json.load(f)
        plan["groupPort"] = 0
        plan["notifyGroupPort"] = 0
        clips = os.path.dirname(EXAMPLE)
        for d in plan["devices"] + [plan["generate"]["template"]]:
            if "streamFile" in d:
                d["streamFile"] = os.path.join(clips, d["streamFile"])
            if d.get("rtspPort") == 554:
                d["rtspPort"] = 0  # the host's port 554 is not the test's to take
        fleet = os.path.join(BUILD, "tests/scripts/run-fleet.json")
        with open(fleet, "w") as f:
            json.dump(plan, f)
        done, run_dir = self.run_script("host", {"QYN_RUN_NETNS": "0"}, self.searched,
                                        [os.path.relpath(fleet, ROOT)])
        emulator = self.expect_ran(done, run_dir)
        fallback = [l for l in done.stdout.splitlines() if l.startswith("scripts/run:")]
        self.assertEqual(len(fallback), 1, done.stdout)
        self.assertIn("QYN_RUN_NETNS=0", fallback[0])
        self.assertRegex(emulator, r"(?m)^02:00:00:00:FF:04 .* rtsp \d+$")
        # On the host's loopback the cameras keep their loopback addresses.
        self.assertIn("02:00:00:00:00:01 127.1.0.1/127.2.0.1 search", emulator)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
