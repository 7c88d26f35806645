#!/usr/bin/env python3
"""The phone program's cost as a user meets it, in one run on a local network:

  1. a phone window idle for 60 s (CPU share of one core, the sound client's thread apart, and resident memory)
     beside a bare GTK 3 window idle as long;
  2. a call between two phone windows, placed and answered through the windows with a synthesised pointer and
     keyboard: CPU per second of call of each program, and the mouth-to-ear delay (tone bursts played in real time
     into alice's microphone until they come out of bob's speaker; the median of BURSTS of them, the first right
     after the answer).

Give it a build tree holding quorvane, probed_quorvane (the program with its probe), localnet, keldra and
bare_gtk_window; a Release build gives the figures worth quoting:
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build/bench --target quorvane probed_quorvane localnet keldra bare_gtk_window
  bench/call_windows.py build/bench
Without a display it runs itself under xvfb-run; without PULSE_SERVER it starts a private sound server. Nothing
reaches the internet and nothing outside a temporary folder is written. IDLE_SECONDS shortens it. STAGES=1 has
both phones log when each voice chunk passes each step (QUORVANE_STAGE_LOG) and prints where the time of the first
chunk of each burst went.
"""
import json
import math
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

IDLE_SECONDS = int(os.environ.get("IDLE_SECONDS", "60"))
BURSTS = max(1, int(os.environ.get("BURSTS", "8")))
STAGES = os.environ.get("STAGES") == "1"
ID_CALL, ID_HANG_UP, ID_EDIT = 1002, 1003, 1008
IDLE, RINGING, CONNECTED = 0, 2, 3
TICKS = os.sysconf("SC_CLK_TCK")
RATE = 8000
# Not a divisor of the rate: a tone of 1,000 Hz has a sample of the same value every 8th sample, which the phone's
# silence test (every 8th sample) can take for silence, depending on the phase.
BURST_HZ = 1100
BURST_SECONDS, GAP_SECONDS = 1, 3
CHUNK_MS = 400  # the length of a call's voice chunk once speech is heard
# The thread of the sound server's client library: the sound server's work done in the phone's process.
SOUND_CLIENT_THREADS = ("threaded-ml",)


def fail(text):
    print("call_windows: " + text, file=sys.stderr)
    sys.exit(1)


def wait_for(done, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = done()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def sound_client_seconds(pid):
    """CPU of the process's sound client threads (those alive now)."""
    total = 0.0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        if name in SOUND_CLIENT_THREADS:
            fields = text.rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICKS
    return total


def thread_counts(pid):
    """Per thread of the process: (name, CPU seconds, voluntary context switches, i.e. times it slept)."""
    counts = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                text = f.read()
            with open(f"/proc/{pid}/task/{task}/status") as f:
                switches = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
        except (OSError, StopIteration):
            continue
        fields = text.rsplit(")", 1)[1].split()
        counts[int(task)] = (text[text.index("(") + 1:text.rindex(")")],
                             (int(fields[11]) + int(fields[12])) / TICKS, switches)
    return counts


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def tone_power(samples, first, count, frequency):
    k = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for i in range(first, first + count):
        s1, s2 = samples[i] + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


class Recorder:
    """A device's sound as it arrives, each read stamped with the steady clock. A null sink's monitor does not deliver
    a steady stream of samples (it goes quiet while nothing plays into the sink), so a sample's place in the record
    does not tell when it was heard, and two records started together do not share a time line: the time of a sound
    is the time its samples arrived."""

    def __init__(self, device, env):
        self.reads = []  # (steady clock seconds at arrival, samples so far)
        self.data = bytearray()
        self.process = subprocess.Popen(["parec", "--device=" + device, "--format=s16le", f"--rate={RATE}",
                                         "--channels=1", "--raw", "--latency-msec=20"],
                                        stdout=subprocess.PIPE, env=env)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        fd = self.process.stdout.fileno()
        while True:
            piece = os.read(fd, 4096)
            if not piece:
                return
            at = time.monotonic()
            self.data += piece
            self.reads.append((at, len(self.data) // 2))

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join(10)

    def samples(self):
        count = len(self.data) // 2
        return struct.unpack(f"<{count}h", bytes(self.data[: count * 2]))

    def span(self):
        """Seconds of sound recorded, and seconds of steady clock between its first and last read."""
        if len(self.reads) < 2:
            return 0.0, 0.0
        return (self.reads[-1][1] - self.reads[0][1]) / RATE, self.reads[-1][0] - self.reads[0][0]

    def time_of(self, sample):
        """When a sample arrived: the time of the read that brought it, less the samples after it in that read."""
        for at, total in self.reads:
            if total > sample:
                return at - (total - 1 - sample) / RATE
        return self.reads[-1][0] if self.reads else 0.0


def tone_onsets(samples, frequency):
    """The samples of the record where a 20 ms window dominated by the tone follows half a second without one."""
    window, step = 160, 40
    onsets, last = [], None
    for first in range(0, len(samples) - window, step):
        tone = tone_power(samples, first, window, frequency)
        if tone > 1e9 and tone > 4 * sum(tone_power(samples, first, window, f) for f in (440, 700, 1500, 2000)):
            if last is None or first - last > RATE // 2:
                onsets.append(first)
            last = first
    return onsets


def burst_delays(spoken, heard):
    """For each burst spoken, how long until it was first heard (before the next burst was spoken), in seconds."""
    delays = []
    for i, at in enumerate(spoken):
        until = spoken[i + 1] if i + 1 < len(spoken) else None
        later = [h for h in heard if h >= at and (until is None or h < until)]
        if later:
            delays.append(later[0] - at)
    return delays


def read_stages(path):
    """The lines a phone logged with QUORVANE_STAGE_LOG: (seconds of the steady clock, stage, key, value)."""
    lines = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 4:
                    lines.append((int(parts[0]) / 1e6, parts[1], parts[2], int(parts[3])))
    except OSError:
        pass
    return lines


STAGE_STEPS = (("captured", "alice: chunk captured"), ("encoded", "alice: taken and encoded"),
               ("sent", "alice: sent (broadcast returned)"), ("seen", "bob: listed by the inbox"),
               ("opened", "bob: looked up and opened"), ("queued", "bob: decoded and queued"),
               ("speaker", "bob: handed to the speaker"))


def stage_table(alice_path, bob_path, spoken, heard):
    """For the first voice chunk of each burst (the first after a second without one), the time between the steps it
    passed, from the burst's arrival at alice's microphone to its arrival at the recorder of bob's speaker; both
    phones and the recorders share the machine's steady clock."""
    alice, bob = read_stages(alice_path), read_stages(bob_path)
    rows, last_encoded = [], None
    for at, stage, _, n in alice:
        if stage != "encoded":
            continue
        first = last_encoded is None or at - last_encoded > 1.0
        last_encoded = at
        if not first:
            continue
        times = {"encoded": at}
        captured = [t for t, st, _, _ in alice if st == "captured" and t <= at]
        sent = [t for t, st, _, v in alice if st == "sent" and v == n]
        opened = [(t, key) for t, st, key, v in bob if st == "opened" and v == n]
        if not captured or not sent or not opened:
            continue
        times["captured"], times["sent"] = captured[-1], sent[0]
        times["opened"], txid = opened[0]
        seen = [t for t, st, key, _ in bob if st == "seen" and key == txid]
        queued = [t for t, st, _, v in bob if st == "queued" and v == n]
        if not seen or not queued:
            continue
        times["seen"], times["queued"] = seen[0], queued[0]
        speaker = [t for t, st, _, _ in bob if st == "speaker" and t >= times["queued"]]
        if not speaker:
            continue
        times["speaker"] = speaker[0]
        said = [t for t in spoken if times["captured"] - 1.5 < t <= times["captured"]]
        heard_after = [t for t in heard if times["speaker"] <= t < times["speaker"] + 1.5]
        if not said or not heard_after:
            continue
        times["spoken"], times["heard"] = said[-1], heard_after[0]
        rows.append(times)
    steps = (("spoken", "alice: the burst reaches the microphone"),) + STAGE_STEPS + \
        (("heard", "bob: the burst leaves the speaker"),)
    table = []
    for (before, _), (step, name) in zip(steps, steps[1:]):
        table.append((name, [1000 * (r[step] - r[before]) for r in rows]))
    if rows:
        table.append(("of it in the phones, captured to speaker", [1000 * (r["speaker"] - r["captured"]) for r in rows]))
    return table


class Session:
    def __init__(self, build):
        self.build = build
        self.work = tempfile.mkdtemp(prefix="quorvane-call-bench.")
        self.processes = []
        self.modules = []
        self.env = dict(os.environ)
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            self.env.pop(name, None)
        run = os.path.join(self.work, "run")
        os.makedirs(run, mode=0o700)
        self.env.update(HOME=os.path.join(self.work, "home"), XDG_RUNTIME_DIR=run, GDK_BACKEND="x11",
                        NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", GTK_THEME="Adwaita")

    def spawn(self, argv, log, env=None):
        p = subprocess.Popen(argv, stdout=open(os.path.join(self.work, log), "wb"), stderr=subprocess.STDOUT,
                             env=env or self.env)
        self.processes.append(p)
        return p

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for m in self.modules:
            self.pactl("unload-module", m)
        shutil.rmtree(self.work, ignore_errors=True)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True).stdout.strip()

    def load(self, *args):
        number = self.pactl("load-module", *args)
        if not number.isdigit():
            fail("the sound server refused " + " ".join(args))
        self.modules.append(number)

    def sound_server(self):
        if self.env.get("PULSE_SERVER"):
            return
        folder = os.path.join(self.work, "sound")
        os.makedirs(folder)
        env = dict(self.env, HOME=folder, XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"))
        self.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                    f"--load=module-native-protocol-unix socket={folder}/native auth-anonymous=1",
                    "--load=module-null-sink sink_name=nullout", "--load=module-null-source source_name=nullmic"],
                   "pulseaudio.log", env)
        wait_for(lambda: os.path.exists(os.path.join(folder, "native")), 10, "the sound server")
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(folder, "native")

    def localnet(self):
        state = os.path.join(self.work, "net")
        self.spawn([os.path.join(self.build, "tools/localnet/localnet"), "--state", state], "localnet.log")
        settings = os.path.join(state, "network.json")
        wait_for(lambda: os.path.exists(settings) and os.path.getsize(settings) > 0, 30, "localnet")
        self.env["QUORVANE_NETWORK"] = settings
        with open(os.path.join(state, "localnet.json")) as f:
            self.admin = json.load(f)["admin_base_url"]
        self.ca = os.path.join(state, "ca.pem")

    def admin_post(self, route, body):
        subprocess.run(["curl", "-sS", "--cacert", self.ca, "-H", "Content-Type: application/json", "-d",
                        json.dumps(body), f"{self.admin}/{route}"], env=self.env, check=True, capture_output=True)

    def user(self, name, x):
        """A user with a wallet, a handle, coins, a silent speaker of their own and a microphone fed from a sink."""
        folder = os.path.join(self.work, name)
        os.makedirs(os.path.join(folder, "lad/Veltrio/vphone"))
        env = dict(self.env, LOCALAPPDATA=os.path.join(folder, "lad"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_DATA_HOME=os.path.join(folder, "share"))
        made = subprocess.run([os.path.join(self.build, "tools/keldra/keldra"), "create", "--name", name, "--handle",
                               name, "--network", self.env["QUORVANE_NETWORK"]], env=env, capture_output=True,
                              text=True, check=True).stdout.strip().splitlines()[-1]
        self.admin_post("fund", {"address": json.loads(made)["main_address"], "satoshis": 1000000})
        tag = f"{name}_{os.getpid()}"
        self.load("module-null-sink", f"sink_name={tag}_speaker")
        self.load("module-null-sink", f"sink_name={tag}_mouth")
        env["PULSE_SOURCE"] = f"{tag}_mouth.monitor"
        if STAGES:
            env["QUORVANE_STAGE_LOG"] = os.path.join(self.work, name + ".stages")
        with open(os.path.join(folder, "lad/Veltrio/vphone/phone.json"), "w") as f:
            json.dump({"main_x": x, "main_y": 40, "output": f"{tag}_speaker"}, f)
        return {"name": name, "folder": folder, "env": env, "speaker": f"{tag}_speaker", "mouth": f"{tag}_mouth",
                "probe": os.path.join(folder, "probe.json")}

    def start_phone(self, u):
        u["process"] = self.spawn([os.path.join(self.build, "tests/probed_quorvane"), u["probe"]],
                                  u["name"] + ".log", u["env"])

    @staticmethod
    def probe(u):
        try:
            with open(u["probe"]) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def wait_probe(self, u, done, timeout, what):
        return wait_for(lambda: (lambda p: p if p and done(p) else None)(self.probe(u)), timeout, u["name"] + ": " + what)

    def click(self, u, control):
        p = self.probe(u)
        r = p["controls"][str(control)]
        x, y = p["client"][0] + r[0] + r[2] // 2, p["client"][1] + r[1] + r[3] // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def ready(name):
    return lambda p: (p.get("shown") and p["connect"] == "Disconnect" and p["call_state"] == IDLE
                      and p["identity"].startswith(name))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bench")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv[:1], build])
    for f in ("tests/probed_quorvane", "ui/quorvane", "tools/localnet/localnet", "tools/keldra/keldra", "bench/bare_gtk_window"):
        if not os.access(os.path.join(build, f), os.X_OK):
            fail("missing " + os.path.join(build, f))
    s = Session(build)
    try:
        s.sound_server()
        s.localnet()
        alice, bob, carol = s.user("alice", 20), s.user("bob", 640), s.user("carol", 400)
        s.admin_post("mine", {})

        # 1. Idle: alice's phone, signed in and waiting for calls, beside a bare GTK 3 window; and carol's phone,
        # the program as shipped (no probe writing after every event), started at the same time as alice's.
        s.start_phone(alice)
        plain = s.spawn([os.path.join(build, "ui/quorvane")], "carol.log", carol["env"])
        s.wait_probe(alice, ready("alice"), 90, "ready")
        bare = s.spawn([os.path.join(build, "bench/bare_gtk_window"), os.path.join(s.work, "bare.stamp")], "bare.log")
        wait_for(lambda: os.path.exists(os.path.join(s.work, "bare.stamp")), 30, "the bare window")
        phone_pid = alice["process"].pid
        procs = {"quorvane (probed)": phone_pid, "quorvane": plain.pid, "bare GTK 3 window": bare.pid}
        t0 = time.monotonic()
        before = {n: (cpu_seconds(p), sound_client_seconds(p)) for n, p in procs.items()}
        threads_before = thread_counts(plain.pid)
        time.sleep(IDLE_SECONDS)  # the measurement itself
        wall = time.monotonic() - t0
        threads_after = thread_counts(plain.pid)
        idle = {n: ((cpu_seconds(p) - before[n][0]) / wall, (sound_client_seconds(p) - before[n][1]) / wall,
                    rss_kib(p)) for n, p in procs.items()}
        for p in (bare, plain):  # they may lie over alice's window, where the pointer goes next
            p.terminate()
            p.wait()

        # 2. A call through the windows.
        s.start_phone(bob)
        s.wait_probe(bob, ready("bob"), 90, "ready")
        for attempt in range(8):
            s.wait_probe(alice, lambda p: p["call_state"] == IDLE, 60, "idle")
            s.click(alice, ID_EDIT)
            subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "20", "bob"], check=True)
            s.wait_probe(alice, lambda p: p["edit"] == "bob", 10, "the handle typed")
            s.click(alice, ID_CALL)
            try:
                s.wait_probe(bob, lambda p: p["call_state"] == RINGING, 30, "ringing")
                break
            except SystemExit:
                if attempt == 7:
                    raise
        # Mouth to ear: bursts of tone played in real time into alice's microphone, recorded there and at bob's
        # speaker at once. Both recorders run before the call is answered, so that the first burst can follow the
        # answer at once, as a caller's first words do.
        mouth, ear = Recorder(alice["mouth"] + ".monitor", s.env), Recorder(bob["speaker"] + ".monitor", s.env)
        s.processes += [mouth.process, ear.process]
        burst = os.path.join(s.work, "burst.raw")
        with open(burst, "wb") as f:
            f.write(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * BURST_HZ * i / RATE)))
                             for i in range(RATE * BURST_SECONDS)))
        time.sleep(1)  # both recorders running (the sound server starts them in a few milliseconds)
        s.click(bob, ID_CALL)
        s.wait_probe(alice, lambda p: p["call_state"] == CONNECTED, 60, "in the call")
        s.wait_probe(bob, lambda p: p["call_state"] == CONNECTED, 60, "in the call")
        pids = {"alice": alice["process"].pid, "bob": bob["process"].pid}
        before, t0 = {n: cpu_seconds(p) for n, p in pids.items()}, time.monotonic()
        for _ in range(BURSTS):
            subprocess.run(["pacat", "--playback", "--device=" + alice["mouth"], "--format=s16le", f"--rate={RATE}",
                            "--channels=1", "--raw", "--latency-msec=20", burst], env=s.env, check=True)
            time.sleep(GAP_SECONDS)  # silence long enough for bob's queue to empty before the next burst
        wall = time.monotonic() - t0
        call = {n: (cpu_seconds(p) - before[n]) / wall for n, p in pids.items()}
        send_latency = (s.probe(alice) or {}).get("send_latency_ms")
        for r in (mouth, ear):
            r.stop()
        spans = {"mouth": mouth.span(), "ear": ear.span()}
        spoken = [mouth.time_of(i) for i in tone_onsets(mouth.samples(), BURST_HZ)]
        heard = [ear.time_of(i) for i in tone_onsets(ear.samples(), BURST_HZ)]
        delays = burst_delays(spoken, heard)
        stages = stage_table(os.path.join(s.work, "alice.stages"), os.path.join(s.work, "bob.stages"), spoken,
                             heard) if STAGES else []
        s.click(alice, ID_HANG_UP)
        s.wait_probe(bob, lambda p: p["call_state"] == IDLE, 60, "idle after the call")
    finally:
        s.close()

    print(f"{'':28} {'CPU share of one core':>22} {'of it, sound client':>20} {'resident memory':>16}")
    for name, (share, sound, rss) in idle.items():
        print(f"{name + ' idle':28} {100 * share:21.2f}% {100 * sound:19.2f}% {rss:12d} KiB")
    print(f"idle for {IDLE_SECONDS} s on localnet")
    share, sound, _ = idle["quorvane"]
    print(f"  quorvane idle, the sound client apart: {100 * (share - sound):.2f}% of a core (goal: at most 0.40%)")
    print("  quorvane idle by thread (threads alive throughout):  CPU ms   wake-ups a second")
    for tid, (name, cpu, switches) in sorted(threads_after.items()):
        if tid in threads_before:
            _, cpu0, switches0 = threads_before[tid]
            print(f"    {tid:>8} {name:<20} {1000 * (cpu - cpu0):10.0f} {(switches - switches0) / wall:12.1f}")
    for name, share in call.items():
        print(f"call, {name}'s window    {1000 * share:8.1f} ms CPU per second of call")
    if delays:
        ms = sorted(1000 * d for d in delays)
        median = statistics.median(ms)
        print(f"mouth to ear (alice to bob), {len(ms)} of {BURSTS} bursts heard: median {median:.0f} ms, "
              f"from {ms[0]:.0f} to {ms[-1]:.0f} ms")
        print("  (times of arrival at the recorders; the records hold " +
              ", ".join(f"{name} {sound:.1f} s of sound in {clock:.1f} s" for name, (sound, clock) in spans.items()) +
              ")")
        if len(ms) >= 8:
            print(f"  median over chunk length + 200 ms ({CHUNK_MS + 200} ms): {median / (CHUNK_MS + 200):.2f} "
                  f"(goal: at most 1)")
        else:
            print("  too few bursts heard for the goal, which wants the median of at least 8")
    else:
        print("mouth to ear: no burst was found in both records")
    if stages:
        print("  where the first chunk of each burst went (ms from the step before; median, then each burst):")
        for name, values in stages:
            print(f"    {name:<42} {statistics.median(values):6.0f}   " + " ".join(f"{v:.0f}" for v in values))
    if send_latency is not None:
        print(f"  alice's voice sends took {send_latency} ms on average at the end (chunks grow from 400 to 800 ms "
              f"above 800 ms)")


if __name__ == "__main__":
    main()
