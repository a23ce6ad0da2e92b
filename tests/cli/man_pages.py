#!/usr/bin/python3
"""Each program's --help against its man page, both ways: every option that a --help names
stands in the page, and every option the page lists exists. For praxen-cal per command: its
synopsis line and its entry under COMMANDS name only its own options. The meter's resource
forms that --meter's help gives stand in the page too.
argv: the man folder, praxen-cal, praxen-sim, praxen-abscal."""
import os
import re
import shlex
import subprocess
import sys

man, cal, sim, abscal = sys.argv[1:5]
failures = []
OPTION = re.compile(r"--[a-z][a-z0-9-]*")
# tcp:HOST[:PORT], serial:DEVICE[...], usbtmc:/dev/usbtmcN, visa:RESOURCE
FORM = re.compile(r"\b[a-z][a-z-]*:[A-Z/][^\s,)]*")
FONT_MACROS = {".B", ".I", ".BI", ".BR", ".IB", ".IR", ".RB", ".RI"}


def text_of(line):
    """A line of the page as it reads: font macros' words joined, escapes undone."""
    words = line.split(None, 1)
    if words and words[0] in FONT_MACROS:
        try:
            args = shlex.split(words[1]) if len(words) > 1 else []
        except ValueError:
            args = words[1:]
        line = (" " if words[0] in (".B", ".I") else "").join(args)
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\-", "-").replace("\\(dq", '"').replace("\\ ", " ")
    return line


def sections(name):
    """The page's sections: {title: [lines]}, each line as text_of gives it, and the
    requests kept (.TP, .br) that divide a section."""
    with open(os.path.join(man, name + ".1"), encoding="utf-8") as f:
        raw = f.read().splitlines()
    out, title = {}, ""
    for line in raw:
        if line.startswith(".SH"):
            title = line[3:].strip().strip('"')
            out[title] = []
        elif line in (".TP", ".br", ".PP"):
            out.setdefault(title, []).append(line)
        else:
            out.setdefault(title, []).append(text_of(line))
    return out


def items(lines, separator):
    """Lines grouped at each separator request; the first line of an item is its head."""
    groups, current = [], []
    for line in lines:
        if line == separator:
            if current:
                groups.append(current)
            current = []
        elif line not in (".TP", ".br", ".PP"):
            current.append(line)
    if current:
        groups.append(current)
    return groups


def run(args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run(args, capture_output=True, text=True, env=env, timeout=60).stdout


def options(text):
    return set(OPTION.findall(text))


def meter_help(text):
    """The description of --meter in a --help: its first line and those indented under it."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("  -"):
            inside = line.lstrip().startswith("--meter ")
        if inside:
            lines.append(line)
    return " ".join(lines)


def check_page(program, page, helps):
    """helps: {command or "": its --help}. Forward and backward over the whole page."""
    whole = "\n".join(line for lines in page.values() for line in lines)
    everything = set().union(*(options(h) for h in helps.values()))
    for command, text in helps.items():
        for option in sorted(options(text)):
            if option not in options(whole):
                failures.append(f"{program} {command}: {option} is missing from the man page")
        for form in sorted(set(FORM.findall(meter_help(text)))):
            if form not in whole:
                failures.append(f"{program} {command}: the meter form {form} is missing from "
                                "the man page")
    for item in items(page.get("OPTIONS", []), ".TP"):
        for option in sorted(options(item[0]) - everything):
            failures.append(f"{program}(1) lists {option}, which no --help of {program} names")


# praxen-sim and praxen-abscal: one --help each.
for program, exe in (("praxen-sim", sim), ("praxen-abscal", abscal)):
    check_page(program, sections(program), {"": run([exe, "--help"])})
sim_commands = re.findall(r"^  ([a-z][a-z-]*)", run([sim, "--help"]), re.M)
sim_page = "\n".join(sum(sections("praxen-sim").values(), []))
for command in sim_commands:
    if command not in sim_page:
        failures.append(f"praxen-sim: the command {command} is missing from the man page")

# praxen-cal: every command's own --help.
commands = re.findall(r"^  ([a-z][a-z-]*) ", run([cal, "--help"]), re.M)
if len(commands) < 9:
    failures.append(f"praxen-cal --help lists only the commands {commands}")
helps = {c: run([cal, c, "--help"]) for c in commands}
page = sections("praxen-cal")
check_page("praxen-cal", page, helps)


def command_of(head):
    """The command that a synopsis line or an item's head names."""
    words = head.replace("praxen-cal ", "").split()
    return words[0] if words and words[0] in helps else None


for what, lines, separator in (("SYNOPSIS", page.get("SYNOPSIS", []), ".br"),
                               ("COMMANDS", page.get("COMMANDS", []), ".TP")):
    named = set()
    for item in items(lines, separator):
        command = command_of(item[0])
        if command is None:
            failures.append(f"praxen-cal(1) {what}: '{item[0]}' names no command")
            continue
        named.add(command)
        for option in sorted(options(" ".join(item)) - options(helps[command])):
            failures.append(f"praxen-cal(1) {what}: {command} with {option}, which "
                            f"'praxen-cal {command} --help' does not name")
    for command in sorted(set(commands) - named):
        failures.append(f"praxen-cal(1) {what}: the command {command} is missing")

for f in failures:
    print(f, file=sys.stderr)
print("man pages: " + ("FAILED" if failures else "every option in both"))
sys.exit(1 if failures else 0)
