#!/usr/bin/python3
"""praxen-cal's output streams and --json documents, validated against docs/schema: the
results on standard output, progress and diagnostics on standard error, and one JSON
document on standard output for every --json, a failure included. Run under
with-sim-meter.sh; argv: praxen-cal, the schema folder."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

cal, schemas = sys.argv[1], sys.argv[2]
failures = []
env = dict(os.environ, XDG_STATE_HOME=tempfile.mkdtemp(), XDG_CONFIG_HOME=tempfile.mkdtemp(),
           LC_ALL="C.UTF-8")
subprocess.run([os.environ["PRAXEN_SIM_EXE"], "set", "settle-ms", "0"], env=env, check=True)
meter = f"tcp:127.0.0.1:{os.environ['PRAXEN_SIM_PORT']}"
verify = ["verify", "--simulate", "--meter", meter, "--range", "pm10", "--switch",
          "--channels", "0-1", "--settle", "1", "--nplc-verify", "1"]


def run(args):
    return subprocess.run([cal] + args, env=env, capture_output=True, text=True, timeout=60)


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
    "--certificate", "--asset", "B-1", "--technician", "T", "--approved-by", "Q, QM", "--temperature", "23",
    "--json"]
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

for f in failures:
    print(f, file=sys.stderr)
print("json output: " + ("FAILED" if failures else "every document valid"))
sys.exit(1 if failures else 0)
