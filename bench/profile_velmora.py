"""Where Velmora's time goes: bench/run --profile."""

import os
import shutil
import subprocess
import sys

from harness import (BENCH, log, make_trees, read_manifest, restore, snapshot,
                     tool_environment, working_copy)


def profile(args, work, bin_dir):
    """Where Velmora's time goes: strace -c and perf on both passes of the full tree (the limit
    under strace -c beside it), and the whole call trace of both on a 10-file tree."""
    velmora = os.path.join(bin_dir, "velmora-app", "velmora")
    limit = os.path.join(bin_dir, "limit")
    out = os.path.join(work, "profile")
    os.makedirs(out, exist_ok=True)
    args.big_size = 0
    trees = make_trees(args, work)
    ten_folder = os.path.join(out, "ten")
    shutil.rmtree(ten_folder, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(BENCH, "make_tree.py"),
                    os.path.join(ten_folder, "marked"), "--files", "10", "--seed", str(args.seed),
                    "--manifest", os.path.join(ten_folder, "manifest.tsv")], check=True)

    def quiet(argv):
        subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, start_new_session=True, env=tool_environment())

    printed = []
    for pass_name, tree_name, folder in (("detection", "clean", trees["full"]),
                                         ("removal", "marked", trees["full"]),
                                         ("ten-file removal", "marked", ten_folder)):
        tag = pass_name.replace(" ", "-")
        pristine = os.path.join(folder, tree_name)
        relatives = [e[0] for e in read_manifest(os.path.join(folder, "manifest.tsv"))]
        target = os.path.join(out, "tree-" + tag)
        reference = snapshot(pristine, relatives)
        if not os.path.isdir(target):
            working_copy(pristine, target)
        if folder == ten_folder:
            for name, argv in (("velmora", [velmora, target]), ("limit", [limit, target])):
                restore(pristine, target, reference)
                trace = os.path.join(out, "trace-ten-%s.txt" % name)
                log("strace -f: %s on the 10-file tree" % name)
                quiet(["strace", "-f", "-o", trace, "--"] + argv)
                printed.append(trace)
            continue
        for name, argv in (("velmora", [velmora, target]), ("limit", [limit, target])):
            restore(pristine, target, reference)
            summary = os.path.join(out, "strace-%s-%s.txt" % (tag, name))
            log("strace -c: %s, %s pass" % (name, pass_name))
            quiet(["strace", "-f", "-c", "-o", summary, "--"] + argv)
            printed.append(summary)
        restore(pristine, target, reference)
        data = os.path.join(out, "perf-%s.data" % tag)
        log("perf record: velmora, %s pass" % pass_name)
        quiet(["perf", "record", "-g", "-o", data, "--", velmora, target])
        for view, options in (("self", ["--no-children", "--sort", "dso,symbol"]),
                              ("children", ["--children", "--sort", "symbol"])):
            report = os.path.join(out, "perf-%s-%s.txt" % (tag, view))
            with open(report, "w") as report_file:
                subprocess.run(["perf", "report", "-i", data, "--stdio", "-g", "none",
                                "--percent-limit", "0.7"] + options,
                               stdout=report_file, stderr=subprocess.DEVNULL, check=False)
            printed.append(report)
        restore(pristine, target, reference)
    for path in printed:
        print("==> %s <==" % path)
        with open(path) as text:
            print("".join(line for line in text if not line.startswith("#") and line.strip()))
    return 0
