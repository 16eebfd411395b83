#!/usr/bin/env python3
"""Times Velmora against peer tools and the machine's limit; bench/run is the way in.

Three passes, each tool run in turn, run by run, in an order that rotates from run to run:
  detection  a tree in which no file has a mark: every tool only looks;
  removal    the same tree with marks, put back before every run;
  one file   one file of 1 GiB (--big-size) that begins with the UTF-8 mark, put back each run.
As root, detection and removal are run once more cold: every cache (pages, dentries, inodes)
dropped before each run, so that each tool waits for the disk as on a tree not read for a while.
The trees are made once (bench/make_tree.py) and kept in the work folder for later runs. To put
a tree back, the files whose size or modification time changed are copied back over themselves,
in place. The mark-free tree is not put back between runs: no tool changes its bytes (checked
after each tool's first run), though dos2unix and sed replace its files by new ones. Before each
timed run everything is written to disk, so the page cache is warm and nothing is left to write
back while a tool runs. Putting back is not timed.

After the first run of each tool its tree is hashed, file by file, and compared with what
Velmora left; Velmora's own tree is compared with the bytes the tree maker says must remain.
System calls per file come from `strace -f -c` on a smaller tree. Progress goes to standard
error, the table to standard output and to WORK/results.md; the raw figures to WORK/results.json.
"""

import argparse
import fcntl
import json
import os
import shutil
import statistics
import subprocess
import sys

import profile_velmora
from harness import (BENCH, KIB, MIB, SCHEMES, can_drop_caches, count_folders, drop_caches,
                     file_digest, hash_tree, inodes_of, log, make_trees, read_manifest, restore,
                     run_timed, scheme_of, snapshot, tool_environment, working_copy)

SCHEME_NAMES = {"utf8": "UTF-8", "utf16le": "UTF-16LE", "utf16be": "UTF-16BE",
                "utf32le": "UTF-32LE", "utf32be": "UTF-32BE"}
SETTINGS = "[Velmora]\nDelete=true\nShowInfo=false\nEnumFiles=true\n"


class Tool:
    def __init__(self, name, command, handles, peer):
        self.name = name
        self.command = command  # root -> argv
        self.handles = handles  # the marks it removes
        self.peer = peer  # a slow peer, run fewer times


def make_tools(args, bin_dir):
    velmora = os.path.join(bin_dir, "velmora-app", "velmora")
    limit = os.path.join(bin_dir, "limit")
    sed_script = r"1s/^\xEF\xBB\xBF//"
    all_marks = set(SCHEMES)

    def walk(tail):
        # One file is named directly; a folder is listed by find and fed to xargs.
        return ('if [ -d "$1" ]; then find "$1" -type f -print0 | %s; '
                'else printf "%%s\\0" "$1" | %s; fi' % (tail, tail))

    def program(path):
        return lambda root: [path, root]

    others = [Tool("velmora-" + name, program(os.path.join(bin_dir, "velmora-%s-app" % name,
                                                           "velmora")), all_marks, False)
              for name, _ in args.also]
    return [
        Tool("velmora", lambda root: [velmora, root], all_marks, False),
        Tool("limit", lambda root: [limit, root], all_marks, False),
    ] + others + [
        Tool("python", lambda root: [sys.executable, os.path.join(BENCH, "strip_marks.py"), root],
             all_marks, False),
        Tool("dos2unix",
             lambda root: ["bash", "-c", walk("xargs -0 dos2unix -q -r -u"), "dos2unix", root],
             {"utf8", "utf16le", "utf16be"}, True),
        Tool("sed",
             lambda root: ["bash", "-c", walk('LC_ALL=C xargs -0 sed -i "$2"'), "sed", root,
                           sed_script],
             {"utf8"}, True),
    ]


# ---- Passes ------------------------------------------------------------------------------

def compare(state, reference, kinds, handles):
    """Files whose bytes differ from the reference, by mark: (handled, not handled)."""
    handled = {}
    unhandled = {}
    for relative, digest in state.items():
        if digest == reference[relative]:
            continue
        scheme = scheme_of(kinds[relative])
        target = handled if scheme is None or scheme in handles else unhandled
        target[scheme or "none"] = target.get(scheme or "none", 0) + 1
    return handled, unhandled


def run_pass(name, tools, runs, pristine, work, relatives, run_root, logs, fresh=True,
             cold=False, cpus=None):
    """Runs every tool its number of times, on a fresh copy each time unless fresh is False
    (a tree that no tool changes: then it is only written to disk before each run). The tree
    is hashed after the first run of each tool. Gives per tool the list of run figures, the
    digests after its first run and the number of files it replaced by new ones. runs gives
    the number of runs: (of the limit, Velmora and the Python peer, of the slow peers). cold:
    every cache is dropped before each run. cpus: the CPUs the tools may run on."""
    count = {tool.name: runs[1] if tool.peer else runs[0] for tool in tools}
    reference = snapshot(pristine, relatives)
    if not os.path.isdir(work):
        working_copy(pristine, work)
    restore(pristine, work, reference)
    # Every byte read once, so that the first run finds the tree in the page cache too.
    hash_tree(work, relatives)
    results = {tool.name: [] for tool in tools}
    states = {}
    replaced = {}
    rounds = max(count.values())
    for round_number in range(rounds):
        order = tools[round_number % len(tools):] + tools[:round_number % len(tools)]
        for tool in order:
            if len(results[tool.name]) >= count[tool.name]:
                continue
            if fresh:
                copied = restore(pristine, work, reference)
            else:
                os.sync()
                copied = 0
            inodes = inodes_of(work, relatives)
            if cold:
                drop_caches()
            figures = run_timed(tool.command(run_root), os.path.join(logs, "%s-%s.log" % (
                name, tool.name)), cpus)
            with open(os.path.join(logs, "%s-%s.log" % (name, tool.name)), "rb") as output:
                figures["output_lines"] = output.read().count(b"\n")
            results[tool.name].append(figures)
            log("%-9s %-8s run %d/%d: %.3f s (restored %d files)" % (
                name, tool.name, len(results[tool.name]), count[tool.name], figures["wall"],
                copied))
            if tool.name not in states:
                states[tool.name] = hash_tree(work, relatives)
                after = inodes_of(work, relatives)
                replaced[tool.name] = sum(1 for r in relatives if after[r] != inodes[r])
    if fresh:
        restore(pristine, work, reference)
    return results, states, replaced


def strace_calls(argv, out_path):
    subprocess.run(["strace", "-f", "-c", "-o", out_path, "--"] + argv,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, start_new_session=True, env=tool_environment())
    with open(out_path) as summary:
        for line in summary:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    return None


def strace_pass(tools, small, work_root, strace_dir, files):
    """System calls per file of each tool, on the small tree, in both passes."""
    calls = {}
    for pass_name, tree_name in (("detection", "clean"), ("removal", "marked")):
        pristine = os.path.join(small, tree_name)
        work = os.path.join(work_root, "strace-" + tree_name)
        relatives = [e[0] for e in read_manifest(os.path.join(small, "manifest.tsv"))]
        reference = snapshot(pristine, relatives)
        working_copy(pristine, work)
        for tool in tools:
            restore(pristine, work, reference)
            total = strace_calls(tool.command(work),
                                 os.path.join(strace_dir, "%s-%s.txt" % (pass_name, tool.name)))
            calls[(tool.name, pass_name)] = total / files if total else None
            log("strace    %-8s %-9s %s calls per file" % (
                tool.name, pass_name, "%.2f" % (total / files) if total else "?"))
        shutil.rmtree(work)
    return calls


# ---- Report ------------------------------------------------------------------------------

def median(results, key):
    return statistics.median(run[key] for run in results)


def describe_bytes(handled, unhandled):
    if not handled and not unhandled:
        return "same"
    parts = []
    if handled:
        parts.append("DIFFERS on %d files it handles (%s)" % (
            sum(handled.values()), ", ".join("%s %d" % (SCHEME_NAMES.get(k, k), v)
                                              for k, v in sorted(handled.items()))))
    if unhandled:
        parts.append("differs on %d files with marks it does not remove (%s)" % (
            sum(unhandled.values()), ", ".join("%s %d" % (SCHEME_NAMES[k], v)
                                                for k, v in sorted(unhandled.items()))))
    return "; ".join(parts)


def notes_for(tools, results, states, replaced, reference, kinds, velmora_checked):
    """What each tool left: Velmora's tree against the reference, every other tool's against
    Velmora's; files replaced by new ones, exit codes, output."""
    notes = {}
    velmora_state = states["velmora"]
    for tool in tools:
        if tool.name == "velmora":
            handled, unhandled = compare(velmora_state, reference, kinds, set(SCHEMES))
            text = describe_bytes(handled, unhandled)
            if velmora_checked:
                text = "as made (%s)" % text
        else:
            handled, unhandled = compare(states[tool.name], velmora_state, kinds, tool.handles)
            text = describe_bytes(handled, unhandled)
        if replaced[tool.name]:
            text += "; %d file(s) replaced by new ones (new inode)" % replaced[tool.name]
        runs = results[tool.name]
        exits = sorted({run["exit"] for run in runs})
        if exits != [0]:
            text += "; exit code %s" % ", ".join(str(code) for code in exits)
        if runs[-1]["output_lines"]:
            text += "; %d lines of output in its log" % runs[-1]["output_lines"]
        notes[tool.name] = text
    return notes


def table_rows(tools, pass_name, results, notes, strace, files, big_size):
    """One row per tool; files per second for a tree (files > 0), else MiB per second."""
    rows = []
    limit_median = median(results["limit"], "wall")
    for tool in tools:
        runs = results[tool.name]
        wall = median(runs, "wall")
        calls = strace.get((tool.name, pass_name)) if files else None
        rate = "%.0f" % (files / wall) if files else "%.0f MiB/s" % (big_size / MIB / wall)
        rows.append("| %s | %s | %.3f (%.3f-%.3f) | %.2f | %s | %s | %.1f | %.2f / %.2f | %s |" % (
            tool.name, pass_name, wall, min(run["wall"] for run in runs),
            max(run["wall"] for run in runs), wall / limit_median, rate,
            "%.2f" % calls if calls else "-", max(run["peak_kib"] for run in runs) / KIB,
            median(runs, "user"), median(runs, "sys"), notes[tool.name]))
    return rows


def paired_ratio(results, name):
    """The median of the ratios of name's runs to the limit's, run by run: the tools alternate,
    so each pair ran under the same load."""
    pairs = zip(results[name], results["limit"])
    return statistics.median(run["wall"] / limit["wall"] for run, limit in pairs)


def goal_lines(tools, detection, removal, big, big_label, big_size, largest_marked, cold):
    """Velmora's goals: ahead of every peer, near the limit (cold: well below the one-thread
    limit), memory bounded by what it rewrites."""
    def wall(results, name):
        return median(results[name], "wall")

    def peak(results):
        return max(run["peak_kib"] for run in results["velmora"]) * KIB

    lines = []
    for pass_name, results, bound in (("detection", detection, 1.2), ("removal", removal, 1.2)):
        ratio = paired_ratio(results, "velmora")
        lines.append("- %s: Velmora %.2fx the limit, median of paired ratios (goal <= %.1fx): "
                     "%s" % (pass_name, ratio, bound, "met" if ratio <= bound else "NOT met"))
        for tool in tools:
            if tool.name in ("velmora", "limit") or tool.name.startswith("velmora-"):
                continue
            ahead = wall(results, "velmora") < wall(results, tool.name)
            lines.append("- %s: ahead of %s: %s (%.3f s vs %.3f s)" % (
                pass_name, tool.name, "yes" if ahead else "NO", wall(results, "velmora"),
                wall(results, tool.name)))
    for pass_name, results, rewritten in (("detection", detection, 0),
                                          ("removal", removal, largest_marked)):
        bound = rewritten + 8 * MIB
        lines.append("- %s: Velmora peak %.1f MiB (goal <= largest rewritten file %.1f MiB + "
                     "8 MiB): %s" % (pass_name, peak(results) / MIB, rewritten / MIB,
                                     "met" if peak(results) <= bound else "NOT met"))
    if big:
        ratio = paired_ratio(big, "velmora")
        bound = 16 * MIB
        lines.append("- %s: Velmora %.2fx the limit, median of paired ratios (goal <= 1.1x): "
                     "%s; peak %.1f MiB (goal <= %.1f MiB): %s" % (
                         big_label, ratio, "met" if ratio <= 1.1 else "NOT met",
                         peak(big) / MIB, bound / MIB, "met" if peak(big) <= bound else "NOT met"))
    if cold:
        for pass_name, results in cold:
            ratio = paired_ratio(results, "velmora")
            goal = " (goal <= 0.5x): %s" % ("met" if ratio <= 0.5 else "NOT met") \
                if pass_name.startswith("detection") else ""
            lines.append("- %s: Velmora %.2fx the one-thread limit, median of paired ratios%s" % (
                pass_name, ratio, goal))
    for tool in tools:
        if tool.name.startswith("velmora-"):
            for pass_name, results in [("detection", detection), ("removal", removal)] + (
                    cold or []):
                lines.append("- %s: %s %.3f s against velmora %.3f s (median of paired ratios "
                             "%.3f)" % (pass_name, tool.name, wall(results, tool.name),
                                        wall(results, "velmora"),
                                        statistics.median(a["wall"] / b["wall"] for a, b in zip(
                                            results[tool.name], results["velmora"]))))
    return lines


def prepare_programs(velmora, bin_dir, also=()):
    """A copy of Velmora in a folder of its own with its settings beside it (and of each other
    build to compare it with), and the limit."""
    for folder, executable in [("velmora-app", velmora)] + [
            ("velmora-%s-app" % name, path) for name, path in also]:
        app = os.path.join(bin_dir, folder)
        os.makedirs(app)
        shutil.copy2(executable, os.path.join(app, "velmora"))
        with open(os.path.join(app, "_setting.ini"), "w") as settings:
            settings.write(SETTINGS)
    log("building the limit")
    subprocess.run(["g++", "-std=c++17", "-O2", "-Wall", "-Wextra", "-o",
                    os.path.join(bin_dir, "limit"), os.path.join(BENCH, "limit.cpp")], check=True)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    repo = os.path.dirname(BENCH)
    parser.add_argument("--velmora", default=os.path.join(repo, "build", "velmora"),
                        help="the executable to time (default: build/velmora of this checkout, "
                             "as ./run builds it)")
    parser.add_argument("--work", default="/tmp/velmora-bench",
                        help="where the trees are made and kept; outside the repository "
                             "(default: %(default)s)")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5,
                        help="runs of Velmora, the limit and the Python peer")
    parser.add_argument("--peer-runs", type=int, default=1,
                        help="runs of dos2unix and sed, which take 20 to 70 times longer")
    parser.add_argument("--big-runs", type=int, default=3,
                        help="runs of Velmora, the limit and Python on the one large file")
    parser.add_argument("--strace-files", type=int, default=2000)
    parser.add_argument("--big-size", type=int, default=1 << 30,
                        help="size of the one large file; 0 leaves that pass out")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--only", help="comma-separated tools to run (velmora and limit always)")
    parser.add_argument("--cold-runs", type=int, default=3,
                        help="runs of Velmora, the limit and Python in each cold pass (dos2unix "
                             "and sed: --peer-runs at most); 0 leaves the cold passes out")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another Velmora executable, timed beside it as velmora-NAME")
    parser.add_argument("--cpus", help="the CPUs every timed tool may run on (taskset -c), "
                                       "for example 0 for one core")
    parser.add_argument("--profile", action="store_true",
                        help="instead of the table: strace -c and perf on Velmora's passes, and "
                             "the full call trace of Velmora and the limit on a 10-file tree")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    if args.work == repo or args.work.startswith(repo + os.sep):
        parser.error("the work folder must lie outside the repository")
    args.velmora = os.path.abspath(args.velmora)
    if not os.access(args.velmora, os.X_OK):
        parser.error("no Velmora executable at %s" % args.velmora)
    also = []
    for item in args.also:
        name, _, path = item.partition("=")
        if not name or not path or not os.access(path, os.X_OK):
            parser.error("--also wants NAME=PATH of an executable: %s" % item)
        also.append((name, os.path.abspath(path)))
    args.also = also
    return args


def main():
    args = parse_arguments()
    work = args.work
    # Two runs on one work folder would wipe each other's programs and trees.
    os.makedirs(work, exist_ok=True)
    lock = open(os.path.join(work, ".lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        sys.exit("another benchmark is using %s; give another --work" % work)
    # A profile keeps to folders of its own, so that it leaves the last table's logs alone.
    bin_dir = os.path.join(work, "profile", "bin") if args.profile else os.path.join(work, "bin")
    logs = os.path.join(os.path.dirname(bin_dir), "logs")
    strace_dir = os.path.join(os.path.dirname(bin_dir), "strace")
    for folder in (bin_dir, logs, strace_dir):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    prepare_programs(args.velmora, bin_dir, args.also)
    if args.profile:
        return profile_velmora.profile(args, work, bin_dir)

    tools = make_tools(args, bin_dir)
    if args.only:
        wanted = set(args.only.split(",")) | {"velmora", "limit"} | {
            "velmora-" + name for name, _ in args.also}
        tools = [tool for tool in tools if tool.name in wanted]
    trees = make_trees(args, work)
    full = trees["full"]
    entries = read_manifest(os.path.join(full, "manifest.tsv"))
    relatives = [e[0] for e in entries]
    kinds = {e[0]: e[1] for e in entries}
    expected = {e[0]: e[3] for e in entries}
    files = len(entries)
    largest_marked = max((e[2] for e in entries if scheme_of(e[1])), default=0)
    run_dir = os.path.join(work, "run")
    runs = (args.runs, args.peer_runs)

    log("detection pass on %d files" % files)
    clean = os.path.join(full, "clean")
    clean_digests = hash_tree(clean, relatives)
    work_clean = os.path.join(run_dir, "clean")
    detection = run_pass("detection", tools, runs, clean, work_clean, relatives, work_clean,
                         logs, fresh=False, cpus=args.cpus)

    log("removal pass on %d files" % files)
    marked = os.path.join(full, "marked")
    work_marked = os.path.join(run_dir, "marked")
    removal = run_pass("removal", tools, runs, marked, work_marked, relatives, work_marked, logs,
                       cpus=args.cpus)

    big = None
    big_label = ("%d GiB file" % (args.big_size >> 30) if args.big_size % (1 << 30) == 0
                 else "%d MiB file" % (args.big_size // MIB))
    if "one" in trees:
        log(big_label + " pass")
        one = os.path.join(trees["one"], "marked")
        # What must remain: everything after the three bytes of the UTF-8 mark.
        big_reference = {"big.txt": file_digest(os.path.join(one, "big.txt"), 3)}
        big = run_pass("one-file", tools, (args.big_runs, min(args.peer_runs, args.big_runs)),
                       one, os.path.join(run_dir, "one"), ["big.txt"],
                       os.path.join(run_dir, "one", "big.txt"), logs, cpus=args.cpus)

    log("system calls per file on %d files" % args.strace_files)
    strace = strace_pass(tools, trees["small"], run_dir, strace_dir, args.strace_files)

    # Cold: what a tree costs when nothing of it is in memory. After the system calls are
    # counted, so that those runs find the programs in memory as the warm passes do.
    cold = []
    cold_note = None
    if args.cold_runs <= 0:
        cold_note = "cold passes left out (--cold-runs 0)"
    elif not can_drop_caches():
        cold_note = "cold passes skipped: dropping the caches needs root (/proc/sys/vm/drop_caches)"
        log(cold_note)
    else:
        cold_counts = (args.cold_runs, min(args.peer_runs, args.cold_runs))
        log("cold detection pass on %d files" % files)
        cold.append(("detection, cold", run_pass(
            "detection-cold", tools, cold_counts, clean, work_clean, relatives, work_clean, logs,
            fresh=False, cold=True, cpus=args.cpus)))
        log("cold removal pass on %d files" % files)
        cold.append(("removal, cold", run_pass(
            "removal-cold", tools, cold_counts, marked, work_marked, relatives, work_marked, logs,
            cold=True, cpus=args.cpus)))

    table = ["| tool | pass | median wall s (min-max) | x limit | files/s | syscalls/file | "
             "peak MiB | user / sys s | bytes left vs Velmora; in place |",
             "|---|---|---|---|---|---|---|---|---|"]
    table += table_rows(tools, "detection", detection[0],
                        notes_for(tools, *detection, clean_digests, kinds, False), strace, files,
                        args.big_size)
    table += table_rows(tools, "removal", removal[0],
                        notes_for(tools, *removal, expected, kinds, True), strace, files,
                        args.big_size)
    if big:
        table += table_rows(tools, big_label, big[0],
                            notes_for(tools, *big, big_reference, {"big.txt": "utf8"}, True),
                            strace, 0, args.big_size)
    for pass_name, outcome in cold:
        reference = clean_digests if pass_name.startswith("detection") else expected
        table += table_rows(tools, pass_name, outcome[0],
                            notes_for(tools, *outcome, reference, kinds,
                                      not pass_name.startswith("detection")), {}, files,
                            args.big_size)
    goals = goal_lines(tools, detection[0], removal[0], big[0] if big else None, big_label,
                       args.big_size, largest_marked,
                       [(pass_name, outcome[0]) for pass_name, outcome in cold])

    header = [
        "# Velmora against peers and the limit",
        "",
        "%d files (%d folders six deep, %.0f MiB), seed %d; largest marked file %.1f MiB. "
        "Median of %d runs, %d on the large file; dos2unix and sed: %d. Tools alternate run by "
        "run; page cache warm; everything written to disk before each run; removal: the tree "
        "put back before each run; detection: the mark-free tree, which no tool changes "
        "(checked), is not copied again. syscalls/file: `strace -f -c` on a %d-file tree. "
        "peak: the largest process's maximum resident set. %s%s" % (
            files, count_folders(marked), sum(e[2] for e in entries) / MIB, args.seed,
            largest_marked / MIB, args.runs, args.big_runs, args.peer_runs, args.strace_files,
            "Cold passes: every cache dropped before each run, median of %d runs. " % (
                args.cold_runs) if cold else (cold_note + ". " if cold_note else ""),
            "Every tool runs on CPUs %s only." % args.cpus if args.cpus else ""),
        "",
    ]
    text = "\n".join(header + table + ["", "Goals:", ""] + goals) + "\n"
    sys.stdout.write(text)
    with open(os.path.join(work, "results.md"), "w") as out:
        out.write(text)
    report = {"files": files, "largest_marked": largest_marked,
              "passes": dict([("detection", detection[0]), ("removal", removal[0]),
                              (big_label, big[0] if big else None)] + [
                                  (pass_name, outcome[0]) for pass_name, outcome in cold]),
              "strace": {"%s/%s" % key: value for key, value in strace.items()}}
    with open(os.path.join(work, "results.json"), "w") as out:
        json.dump(report, out, indent=1)
    log("done; logs in %s, strace summaries in %s" % (logs, strace_dir))
    return 0

if __name__ == "__main__":
    sys.exit(main())
