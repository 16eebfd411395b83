"""Running the tools and handling the trees: what bench.py and profile_velmora.py share."""

import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
KIB = 1024
MIB = 1024 * 1024

SCHEMES = ("utf8", "utf16le", "utf16be", "utf32le", "utf32be")

START = time.monotonic()


def log(message):
    print("[bench %6.1fs] %s" % (time.monotonic() - START, message), file=sys.stderr, flush=True)


def tool_environment():
    env = dict(os.environ)
    # No display: Velmora must not be able to show a window.
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


DROP_CACHES = "/proc/sys/vm/drop_caches"


def can_drop_caches():
    """Whether every cache can be dropped: as root, where the kernel offers it."""
    return os.geteuid() == 0 and os.access(DROP_CACHES, os.W_OK)


def drop_caches():
    """Writes everything to disk, then drops the page cache, the dentries and the inodes, so
    that the next run finds nothing of any tree in memory."""
    os.sync()
    with open(DROP_CACHES, "w") as control:
        control.write("3\n")


def run_timed(argv, log_path, cpus=None):
    """Runs argv in a session of its own (no controlling terminal), standard input /dev/null.
    Gives wall seconds, user and system seconds, peak resident KiB of its largest process, and
    the exit code. cpus: the CPUs it may run on (taskset -c), all when None."""
    # The peak comes from GNU time rather than from this process's own wait: a child forked
    # from Python starts with Python's resident set, and the kernel counts it in the child's
    # peak even after the exec.
    peak_path = log_path + ".peak"
    # As root, the timed tool runs ahead of other work on the machine.
    priority = ["nice", "-n", "-10"] if os.geteuid() == 0 else []
    if cpus:
        priority += ["taskset", "-c", cpus]
    with open(log_path, "ab") as output:
        started = time.perf_counter()
        command = priority + ["/usr/bin/time", "-f", "%M", "-o", peak_path] + argv
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                 start_new_session=True, env=tool_environment())
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - started
        child.returncode = os.waitstatus_to_exitcode(status)
    with open(peak_path) as peak:
        peak_kib = int(peak.read().split()[-1])
    return {"wall": wall, "user": usage.ru_utime, "sys": usage.ru_stime, "peak_kib": peak_kib,
            "exit": child.returncode}


# ---- Trees -------------------------------------------------------------------------------

def file_digest(path, skip=0):
    """SHA-256 of the file's bytes from offset skip on."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        file.seek(skip)
        while True:
            block = file.read(8 * MIB)
            if not block:
                break
            digest.update(block)
    return digest.hexdigest()


def read_manifest(path):
    entries = []
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            relative, kind, size, remaining = line.rstrip("\n").split("\t")
            entries.append((relative, kind, int(size), remaining))
    return entries


def scheme_of(kind):
    for scheme in SCHEMES:
        if kind == scheme or kind.endswith("_" + scheme):
            return scheme
    return None


def snapshot(root, relatives):
    """Size, modification time and inode of each file."""
    state = {}
    for relative in relatives:
        status = os.stat(os.path.join(root, relative))
        state[relative] = (status.st_size, status.st_mtime_ns, status.st_ino)
    return state


def copy_over(source, target, size):
    """Writes source's bytes over target, in place: the target keeps its inode."""
    with open(source, "rb") as src, open(target, "r+b") as dst:
        done = 0
        while done < size:
            step = os.copy_file_range(src.fileno(), dst.fileno(), size - done, done, done)
            if step == 0:
                break
            done += step
        os.ftruncate(dst.fileno(), size)


def restore_one(pristine, work, relative, size, mtime_ns):
    """Gives True when the file had to be copied back."""
    target = os.path.join(work, relative)
    try:
        status = os.stat(target)
    except FileNotFoundError:
        shutil.copy2(os.path.join(pristine, relative), target)
        return True
    if status.st_size == size and status.st_mtime_ns == mtime_ns:
        return False
    copy_over(os.path.join(pristine, relative), target, size)
    os.utime(target, ns=(mtime_ns, mtime_ns))
    return True


def restore(pristine, work, reference):
    """Puts every file whose size or modification time changed back as it is in pristine, then
    writes everything to disk. Gives the number of files copied back."""
    # Two threads: the copies are system calls, which run outside the interpreter's lock.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        copied = sum(pool.map(lambda item: restore_one(pristine, work, item[0], item[1][0],
                                                       item[1][1]),
                              reference.items(), chunksize=256))
    os.sync()
    return copied


def inodes_of(root, relatives):
    return {relative: os.stat(os.path.join(root, relative)).st_ino for relative in relatives}


def hash_tree(root, relatives):
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        digests = pool.map(lambda relative: file_digest(os.path.join(root, relative)), relatives,
                           chunksize=256)
        return dict(zip(relatives, digests))


def make_trees(args, work):
    """The full tree, its mark-free twin, the small trees for strace, and the 1 GiB file; each
    made once and kept while the generator and its parameters stay the same."""
    generator = os.path.join(BENCH, "make_tree.py")
    with open(generator, "rb") as source:
        generator_hash = hashlib.sha256(source.read()).hexdigest()[:16]

    trees_dir = os.path.join(work, "trees")
    os.makedirs(trees_dir, exist_ok=True)

    def current(prefix):
        # Trees made by an older tree maker are of no more use.
        for other in os.listdir(trees_dir):
            if other.startswith(prefix) and other != prefix + generator_hash:
                log("removing the outdated %s" % other)
                shutil.rmtree(os.path.join(trees_dir, other))
        return os.path.join(trees_dir, prefix + generator_hash)

    def tree(files):
        folder = current("%d-files-seed-%d-" % (files, args.seed))
        manifest = os.path.join(folder, "manifest.tsv")
        if not os.path.exists(os.path.join(folder, "complete")):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            log("making the %d-file tree in %s" % (files, folder))
            subprocess.run([sys.executable, generator, os.path.join(folder, "marked"),
                            "--files", str(files), "--seed", str(args.seed),
                            "--mark-free-root", os.path.join(folder, "clean"),
                            "--manifest", manifest], check=True)
            open(os.path.join(folder, "complete"), "w").close()
        else:
            log("reusing the %d-file tree in %s" % (files, folder))
        return folder

    trees = {"full": tree(args.files), "small": tree(args.strace_files)}
    if args.big_size > 0:
        folder = current("one-%d-seed-%d-" % (args.big_size, args.seed))
        if not os.path.exists(os.path.join(folder, "complete")):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(os.path.join(folder, "marked"))
            log("making the %d MiB file" % (args.big_size // MIB))
            subprocess.run([sys.executable, generator, "--one",
                            os.path.join(folder, "marked", "big.txt"), "--size",
                            str(args.big_size), "--seed", str(args.seed)], check=True)
            open(os.path.join(folder, "complete"), "w").close()
        trees["one"] = folder
    return trees


def working_copy(pristine, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.dirname(work), exist_ok=True)
    subprocess.run(["cp", "-a", pristine, work], check=True)


def count_folders(root):
    return sum(len(folders) for _, folders, _ in os.walk(root))

