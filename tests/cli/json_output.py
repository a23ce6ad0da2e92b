#!/usr/bin/python3
"""praxen-cal's output streams and --json documents, validated against docs/schema: the
results on standard output, progress and diagnostics on standard error, and one JSON
document on standard output for every --json, a failure included. Run under
with-sim-meter.sh; argv: praxen-cal, the schema folder."""
import glob
import json
import os
import stat
import subprocess
import sys
import tempfile

import jsonschema

cal, schemas = sys.argv[1], sys.argv[2]
failures = []
# The board locks in a folder of the test's own, whatever the machine's holds.
env = dict(os.environ, XDG_STATE_HOME=tempfile.mkdtemp(), XDG_CONFIG_HOME=tempfile.mkdtemp(),
           PRAXEN_LOCK_DIR=tempfile.mkdtemp(), LC_ALL="C.UTF-8")
subprocess.run([os.environ["PRAXEN_SIM_EXE"], "set", "settle-ms", "0"], env=env, check=True)
meter = f"tcp:127.0.0.1:{os.environ['PRAXEN_SIM_PORT']}"
verify = ["verify", "--simulate", "--meter", meter, "--range", "pm10", "--switch",
          "--channels", "0-1", "--settle", "1", "--nplc-verify", "1"]


def run(args, **streams):
    if not streams:
        streams = {"capture_output": True}
    return subprocess.run([cal] + args, env=env, text=True, timeout=60, **streams)


def schema(name):
    with open(os.path.join(schemas, name + ".json")) as f:
        return json.load(f)


def check_json(what, r, name, status):
    if r.returncode != status:
        failures.append(f"{what}: status {r.returncode}, expected {status}: {r.stderr}")
    try:
        jsonschema.validate(json.loads(r.stdout), schema(name))
    except (ValueError, jsonschema.ValidationError) as e:
        failures.append(f"{what}: standard output is no {name} document: {e}\n{r.stdout}")


check_json("boards --json", run(["boards", "--simulate", "--json"]), "boards", 0)
check_json("boards --all --json", run(["boards", "--simulate", "--all", "--json"]), "boards", 0)
if len(json.loads(run(["boards", "--simulate", "--all", "--json"]).stdout)) != 32:
    failures.append("boards --all lists fewer than 32 slots")
listed = run(["boards", "--simulate"]).stdout.splitlines()
if len(listed) != 1 or "PX-DA16" not in listed[0]:
    failures.append(f"boards lists more than the one board: {listed}")

plain = run(verify)
if plain.returncode not in (0, 1) or "channel  0:" not in plain.stdout \
        or "record in" not in plain.stdout or "record in" in plain.stderr:
    failures.append(f"verify's results are not on standard output alone:\n{plain.stdout}\n"
                    f"--- stderr\n{plain.stderr}")
result = run(verify + ["--json"])
check_json("verify --json", result, "run", plain.returncode)
if "record in" not in result.stderr:
    failures.append("verify --json: the summary is not on standard error")

# A certificate's record, with the lab's profile and the meter from its register.
folder = os.path.join(env["XDG_CONFIG_HOME"], "praxen-abscal")
os.makedirs(folder)
with open(os.path.join(folder, "lab.toml"), "w") as f:
    f.write('name = "L"\naddress = "A"\ncertificate_prefix = "ECL"\n'
            '[procedure]\nreference = "WI-1"\nversion = "2"\n')
with open(os.path.join(folder, "meters.toml"), "w") as f:
    f.write(f'[meters.sim]\nresource = "{meter}"\nmodel = "SIM-DMM 34401A-style"\n'
            'serial = "S-1"\nasset = "LAB-1"\ncertificate = "C-1"\n'
            'calibrated = 2026-01-01\ndue = 2099-01-01\n')
certificate = [a if a != meter else "sim" for a in verify] + [
    "--certificate", "--asset", "B-1", "--technician", "T", "--temperature", "23", "--json"]
issued = run(certificate)
check_json("verify --certificate --json", issued, "run", plain.returncode)
if '"isCertificate": true' not in issued.stdout or '"register"' not in issued.stdout:
    failures.append("verify --certificate --json: the record is no certificate's")

check_json("verify --json, the meter refusing",
           run(["verify", "--simulate", "--meter", "tcp:127.0.0.1:1", "--range", "pm10",
                "--switch", "--json"]), "error", 1)
check_json("a usage error with --json", run(["verify", "--range", "pm12", "--json"]), "error", 2)
check_json("no board with --json", run(["backup", "--simulate", "--board", "7", "--json"]),
           "error", 3)

# The history of an asset that verify stored, in the default store of the state folder.
check_json("verify --asset --json", run(verify + ["--asset", "LAB-J", "--json"]), "run",
           plain.returncode)
check_json("history ASSET --json", run(["history", "LAB-J", "--json"]), "history", 0)
check_json("history --due --json", run(["history", "--due", "--json"]), "due", 0)
if "LAB-J" not in run(["history", "--due", "--json"]).stdout:
    failures.append("history --due: an asset never calibrated is not due")
check_json("history sync --json", run(["history", "sync", "--json"]), "sync", 0)
check_json("history of no run --json", run(["history", "LAB-NONE", "--json"]), "error", 1)

# Every command takes --json; a usage error with it is one document too.
for args in (["bogus", "--json"], ["--json"], ["meters", "bogus", "--json"],
             ["meters", "list", "--bogus", "--json"], ["boards", "--board", "x", "--json"],
             ["report", "--json"], ["history", "--json"]):
    check_json(" ".join(args), run(args), "error", 2)
check_json("meters list --json", run(["meters", "list", "--json"]), "meters", 0)
if [m["name"] for m in json.loads(run(["meters", "list", "--json"]).stdout or "[]")] != ["sim"]:
    failures.append("meters list --json does not list the register's meter")
check_json("meters show --json", run(["meters", "show", "sim", "--json"]), "meters", 0)
checked = run(["meters", "check", "sim", "--json"])
check_json("meters check --json", checked, "meters", 4)
if '"idn": "' not in checked.stdout:
    failures.append(f"meters check --json: no *IDN? in {checked.stdout}")
check_json("meters show of no meter --json", run(["meters", "show", "none", "--json"]), "error",
           2)
state = env["XDG_STATE_HOME"]
backup = run(["backup", "--simulate", "--channels", "0-1", "--out", state, "--json"])
check_json("backup --json", backup, "backup", 0)
folder = json.loads(backup.stdout or "{}").get("folder", "")
check_json("restore --json", run(["restore", folder, "--simulate", "--json"]), "restore", 0)
check_json("recover --json", run(["recover", "--simulate", "--json"]), "restore", 0)
record = sorted(glob.glob(os.path.join(state, "praxen-abscal", "runs", "*", "RUN.json")))[-1]
out = os.path.join(state, "out")
os.makedirs(out)
check_json("report --json", run(["report", record, "--csv", os.path.join(out, "a.csv"),
                                 "--json"]), "report", 0)
check_json("report --json to standard output", run(["report", record, "--csv", "-", "--json"]),
           "error", 2)

# A failed write to standard output is a failure, with a sentence on standard error.
with open("/dev/full", "w") as full:
    for args in (["boards", "--simulate"], ["boards", "--simulate", "--json"],
                 ["meters", "list"], ["report", record], ["history", "LAB-J"], verify):
        r = run(args, stdout=full, stderr=subprocess.PIPE)
        if r.returncode != 1 or "could not be written to standard output" not in r.stderr:
            failures.append(f"{' '.join(args)} > /dev/full: status {r.returncode}: {r.stderr}")
closed = subprocess.Popen([cal] + verify, env=env, text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
closed.stdout.close()  # as "| true" leaves it
_, err = closed.communicate(timeout=60)
if closed.returncode != 1 or "standard output" not in err:
    failures.append(f"verify | true: status {closed.returncode}: {err}")

# The files a command writes: only a regular file is replaced; - is standard output; a FIFO
# or a device is written through, a link refused and left as it is.
csv = run(["report", record, "--csv", "-"])
if csv.returncode != 0 or not csv.stdout.startswith("phase,channel,"):
    failures.append(f"report --csv -: status {csv.returncode}: {csv.stdout[:80]}{csv.stderr}")
regular = os.path.join(out, "old.csv")
with open(regular, "w") as f:
    f.write("old")
link = os.path.join(out, "link.csv")
target = os.path.join(out, "target.csv")
with open(target, "w") as f:
    f.write("kept")
os.symlink(target, link)
fifo = os.path.join(out, "fifo")
os.mkfifo(fifo)
for option in ("--csv", "--html", "--pdf"):
    r = run(["report", record, option, regular])
    if r.returncode != 0 or open(regular, "rb").read(3) == b"old":
        failures.append(f"report {option} over a regular file: status {r.returncode}: {r.stderr}")
    r = run(["report", record, option, link])
    if r.returncode != 1 or "symbolic link" not in r.stderr or not os.path.islink(link) \
            or open(target).read() != "kept":
        failures.append(f"report {option} to a link: status {r.returncode}: {r.stderr}")
    r = run(["report", record, option, "/dev/full"])
    if r.returncode != 1 or "No space left" not in r.stderr:
        failures.append(f"report {option} /dev/full: status {r.returncode}: {r.stderr}")
    reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
    r = run(["report", record, option, fifo])
    got = reader.communicate(timeout=60)[0]
    if r.returncode != 0 or len(got) < 100 or not stat.S_ISFIFO(os.lstat(fifo).st_mode):
        failures.append(f"report {option} to a FIFO: status {r.returncode}, {len(got)} bytes "
                        f"read: {r.stderr}")
for args in (["history", "LAB-J", "--html"], verify + ["--pdf"]):
    # A run's own failures are among its results: either stream may tell them.
    r = run(args + [link])
    if r.returncode != 1 or "symbolic link" not in r.stdout + r.stderr \
            or not os.path.islink(link):
        failures.append(f"{' '.join(args)} to a link: status {r.returncode}: {r.stderr}")
    r = run(args + ["/dev/full"])
    if r.returncode != 1 or "No space left" not in r.stdout + r.stderr \
            or not stat.S_ISCHR(os.stat("/dev/full").st_mode):
        failures.append(f"{' '.join(args)} /dev/full: status {r.returncode}: {r.stderr}")
page = run(["history", "LAB-J", "--html", "-"])
if page.returncode != 0 or not page.stdout.lstrip().startswith("<!DOCTYPE"):
    failures.append(f"history --html -: status {page.returncode}: {page.stdout[:80]}")

for f in failures:
    print(f, file=sys.stderr)
print("json output: " + ("FAILED" if failures else "every document valid"))
sys.exit(1 if failures else 0)
