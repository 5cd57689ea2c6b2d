#!/usr/bin/env python3
"""Times blockpack against its I/O floor (bench/floor.c: the same inputs read,
the same files of the same sizes written with O_TRUNC, as many bytes as the
console text written to standard output, nothing else) and
against the srec_cat runs a user would script instead (per input: a binary
from offset 0 and a C array), with its console into a file and on a
pseudo-terminal, all alternating in one run; with --compare, another build of
blockpack (an earlier one) side by side in the same run. Then, one run each:
write calls per run, callgrind instructions per input byte, peak RSS; and
blockcheck on a 16 MiB dump against cat of it. Reports medians."""

import argparse
import os
import pty
import random
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hexgen  # noqa: E402

MEMORY_IMAGE = 0x100000
FRAME_BYTES = 6
PER_RECORD_BYTES = 22
DUMP_BYTES = 16 << 20

# (name, folder relative to the workspace root, start address, entry or None)
INPUTS = [
    ("STM_QuillonMemoryStatic", "Quillon/QuillonMemoryStatic", 0x20000000, 0x20000101),
    ("STM_QuillonMemoryFlash", "Quillon/QuillonMemoryFlash", 0x08000000, 0x08000101),
    ("STM_TESSARO", "STM_TESSARO", 0x08040000, 0x08040101),
]
RUN_FOLDER = "Quillon/blockpack/out"
RAM_FLASHER_INC = "Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc"


def fits(total, blocks):
    return total + FRAME_BYTES + total + PER_RECORD_BYTES * blocks <= MEMORY_IMAGE


def make_workspace(root, sizes):
    shutil.rmtree(root, ignore_errors=True)
    paths = []
    for (name, folder, start, entry), size in zip(INPUTS, sizes):
        os.makedirs(os.path.join(root, folder))
        path = os.path.join(root, folder, name + ".hex")
        data = hexgen.program_bytes(size, seed=start)
        hexgen.write_hex(path, hexgen.hex_lines([(start, data)], entry=entry))
        paths.append((name, path, start))
    for folder in (RUN_FOLDER, "srec", "floor"):
        os.makedirs(os.path.join(root, folder))
    return paths


def check(code, argv, log):
    if code != 0:
        sys.exit(f"{' '.join(argv)} failed with {code}, see {log}")


def timed(argv, cwd, log):
    """Wall time of one run, standard output into log."""
    with open(log, "wb") as out:
        t0 = time.perf_counter()
        code = subprocess.call(argv, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
        elapsed = time.perf_counter() - t0
    check(code, argv, log)
    return elapsed


def on_terminal(argv, cwd, log, count_writes=False, keep=None, colour=True):
    """Wall time of one run with standard output on a pseudo-terminal (read
    here as fast as it comes, and dropped, or kept in the file keep), in
    colour or, without colour, with NO_COLOR set; with count_writes, also the
    write calls the program made (/proc/PID/io, read before it is reaped)."""
    master, slave = pty.openpty()
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    if not colour:
        env["NO_COLOR"] = "1"
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave,
                         stderr=slave, env=env)
    os.close(slave)
    kept = []
    while True:
        try:
            piece = os.read(master, 1 << 16)
        except OSError:  # EIO: the program has ended
            break
        if not piece:
            break
        if keep:
            kept.append(piece)
    if keep:
        with open(keep, "wb") as f:
            f.write(b"".join(kept))
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    elapsed = time.perf_counter() - t0
    writes = syscalls_written(p.pid) if count_writes else None
    code = p.wait()
    os.close(master)
    check(code, argv, log)
    return elapsed, writes


def syscalls_written(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("syscw:"):
                return int(line.split()[1])
    return None


def writes_into_file(argv, cwd, log):
    with open(log, "wb") as out:
        p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT)
        os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
        writes = syscalls_written(p.pid)
        check(p.wait(), argv, log)
    return writes


def peak_rss(argv, cwd, log):
    """Peak RSS in KiB, from GNU time: a child of this (large) Python process
    would count the parent's pages it had before exec."""
    report = log + ".rss"
    timed(["/usr/bin/time", "-o", report, "-f", "%M"] + argv, cwd, log)
    with open(report) as f:
        return int(f.read().split()[-1])


def instructions(argv, cwd, log):
    """Instructions of one run under callgrind, or None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    report = log + ".callgrind"
    with open(log, "wb") as out:
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] +
                           argv, cwd=cwd, stdout=out, stderr=subprocess.PIPE)
    check(r.returncode, argv, log)
    with open(report, "wb") as f:
        f.write(r.stderr)
    for line in r.stderr.decode(errors="replace").splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--blockpack", required=True)
    ap.add_argument("--compare", help="another build of blockpack, timed beside it")
    ap.add_argument("--blockcheck", help="blockcheck, timed on a 16 MiB dump against cat")
    ap.add_argument("--srec-cat", default="srec_cat")
    ap.add_argument("--cc", default="cc")
    ap.add_argument("--reps", type=int, default=11)
    ap.add_argument("--floor-reps", type=int,
                    help="rounds of blockpack back to back with its floor (default 10 x reps)")
    ap.add_argument("--work", default="build-bench/bench-work")
    ap.add_argument("--sizes", default="3072,163840,324608",
                    help="data bytes of the three inputs (default 3, 160, 317 KiB)")
    args = ap.parse_args()

    if args.floor_reps is None:
        args.floor_reps = 10 * args.reps
    sizes = [int(s, 0) for s in args.sizes.split(",")]
    total = sum(sizes)
    if len(sizes) != 3 or not fits(total, 3):
        sys.exit(f"{total} data bytes do not fit: 2*D + 22*3 + 6 > {MEMORY_IMAGE}")
    largest = (MEMORY_IMAGE - FRAME_BYTES - PER_RECORD_BYTES * 3) // 2

    root = os.path.abspath(args.work)
    inputs = make_workspace(root, sizes)
    run_dir = os.path.join(root, RUN_FOLDER)
    srec_dir = os.path.join(root, "srec")
    floor_dir = os.path.join(root, "floor")
    log = os.path.join(root, "run.log")
    input_bytes = sum(os.path.getsize(path) for _, path, _ in inputs)

    # The builds under test, each copied into the output folder.
    builds = [("blockpack", args.blockpack)]
    if args.compare:
        builds.insert(0, ("compared", args.compare))
    programs = {}
    for label, path in builds:
        programs[label] = "./" + label
        shutil.copy2(path, os.path.join(run_dir, label))

    floor = os.path.join(root, "floor.bin")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.check_call([args.cc, "-O2", "-o", floor, os.path.join(here, "floor.c")])

    srec_runs = []
    for name, path, start in inputs:
        srec_runs.append((f"{name} bin", [args.srec_cat, path, "-Intel", "-offset", f"-{start:#x}",
                                          "-o", name + ".bin", "-Binary"]))
        srec_runs.append((f"{name} C", [args.srec_cat, path, "-Intel", "-o", name + ".c",
                                        "-C-Array", name]))

    # Warm-up, and a check of the outputs; the floor writes what blockpack wrote.
    for label in programs:
        timed([programs[label]], run_dir, log)
    console_bytes = os.path.getsize(log)
    image = total + FRAME_BYTES + PER_RECORD_BYTES * 3
    got = os.path.getsize(os.path.join(run_dir, "ALL.BLK"))
    if got != image:
        sys.exit(f"ALL.BLK has {got} bytes, expected {image}")
    written = [os.path.join(run_dir, f) for f in sorted(os.listdir(run_dir))
               if f not in programs] + [os.path.join(root, RAM_FLASHER_INC)]
    floor_argv = [floor, str(console_bytes)] + [path for _, path, _ in inputs] + ["--"]
    for path in written:
        floor_argv += [os.path.join(floor_dir, os.path.basename(path)),
                       str(os.path.getsize(path))]
    timed(floor_argv, floor_dir, log)
    # What the terminal itself costs: cat of blockpack's coloured console text.
    colour_text = os.path.join(root, "colour.txt")
    on_terminal([programs["blockpack"]], run_dir, log, keep=colour_text)
    for _, argv in srec_runs:
        timed(argv, srec_dir, log)
    for name, _, start in inputs:
        got = os.path.getsize(os.path.join(srec_dir, name + ".bin"))
        if got != sizes[[n for n, _, _ in inputs].index(name)]:
            sys.exit(f"{name}.bin has {got} bytes")

    jobs = {"floor": lambda: timed(floor_argv, floor_dir, log),
            "cat tty": lambda: on_terminal(["cat", colour_text], root, log)[0],
            "srec_cat": lambda: sum(timed(argv, srec_dir, log) for _, argv in srec_runs)}
    for label, program in programs.items():
        jobs[label] = lambda p=program: timed([p], run_dir, log)
        jobs[label + " tty"] = lambda p=program: on_terminal([p], run_dir, log)[0]
        jobs[label + " plain tty"] = lambda p=program: on_terminal([p], run_dir, log,
                                                                  colour=False)[0]
    times = {name: [] for name in jobs}
    names = list(jobs)
    for rep in range(args.reps):
        shift = rep % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(jobs[name]())
    med = {name: statistics.median(v) for name, v in times.items()}
    # blockpack against its floor and against srec_cat, back to back: the
    # other jobs between them in the rotation (a terminal, srec_cat's six
    # runs) move the machine's state more than the difference measured. Each
    # round times the peer and each build in turn, the order reversed every
    # other round; the figure is the median of the rounds' ratios.
    labels = list(programs)

    def back_to_back(peer, rounds):
        ratios = {label: [] for label in labels}
        for rep in range(rounds):
            order = [peer] + labels if rep % 2 == 0 else labels + [peer]
            got = {name: jobs[name]() for name in order}
            for label in labels:
                ratios[label].append(got[label] / got[peer])
        return {label: statistics.median(v) for label, v in ratios.items()}

    floor_ratio = back_to_back("floor", args.floor_reps)
    # srec_cat's six runs take 20 times as long: fewer rounds.
    srec_ratio = back_to_back("srec_cat", 2 * args.reps)

    def ms(v):
        return f"{v * 1000:8.2f} ms"

    print(f"inputs: {', '.join(str(s) for s in sizes)} data bytes = {total} "
          f"({total / 1024:.1f} KiB; largest that fits: {largest}), 16-byte records, CR LF; "
          f"{input_bytes} bytes of HEX")
    print(f"ALL.BLK: {image} bytes; {len(written)} files written, "
          f"{sum(os.path.getsize(p) for p in written)} bytes")
    print(f"repetitions: {args.reps}, rotating, after one warm-up run of each; medians; "
          f"blockpack / floor and / srec_cat: medians of {args.floor_reps} and {2 * args.reps} "
          "back-to-back rounds")
    print(f"floor (bench/floor.c)          {ms(med['floor'])}")
    print(f"srec_cat, six runs             {ms(med['srec_cat'])}")
    print(f"cat of the coloured console text on the terminal {ms(med['cat tty'])} "
          f"({os.path.getsize(colour_text)} bytes)")
    print(f"{'':31}" + "".join(f"{label:>22}" for label in labels))

    def row(title, values):
        print(f"{title:<31}" + "".join(f"{v:>22}" for v in values))

    row("console into a file", [ms(med[label]) for label in labels])
    row("console on a colour terminal", [ms(med[label + ' tty']) for label in labels])
    row("console on a terminal, NO_COLOR", [ms(med[label + ' plain tty']) for label in labels])
    row("blockpack / floor (<= 1.3)",
        [f"{floor_ratio[label]:.2f}" for label in labels])
    row("blockpack / srec_cat (<= 0.07)",
        [f"{srec_ratio[label]:.3f}" for label in labels])
    row("colour / NO_COLOR terminal (<= 1.2)",
        [f"{med[label + ' tty'] / med[label + ' plain tty']:.2f}" for label in labels])
    row("colour terminal / file",
        [f"{med[label + ' tty'] / med[label]:.2f}" for label in labels])
    row("terminal / cat on the terminal",
        [f"{med[label + ' tty'] / med['cat tty']:.2f}" for label in labels])
    row("write calls, console into a file",
        [str(writes_into_file([programs[label]], run_dir, log)) for label in labels])
    row("write calls, colour terminal",
        [str(on_terminal([programs[label]], run_dir, log, True)[1]) for label in labels])
    counts = [instructions([programs[label]], run_dir, log) for label in labels]
    if None in counts:
        print("instructions: valgrind is not installed (Debian package valgrind)")
    else:
        row("instructions (callgrind), M", [f"{c / 1e6:.1f}" for c in counts])
        row("instructions / HEX byte (<= 40)", [f"{c / input_bytes:.1f}" for c in counts])
    row("peak RSS, KiB (largest of 3)",
        [str(max(peak_rss([programs[label]], run_dir, log) for _ in range(3)))
         for label in labels])
    srec_rss = max(peak_rss(argv, srec_dir, log) for _, argv in srec_runs)
    print(f"srec_cat peak RSS, largest of its six: {srec_rss} KiB")
    print(f"console text into a file: {console_bytes} bytes")

    if args.blockcheck:
        dump = os.path.join(root, "dump16.bin")
        with open(dump, "wb") as f:
            f.write(random.Random(DUMP_BYTES).randbytes(DUMP_BYTES))
        check_times, cat_times = [], []
        for rep in range(args.reps + 1):
            # blockcheck's verdict on random bytes is no image: exit code 1 or 2.
            with open(log, "wb") as out:
                t0 = time.perf_counter()
                code = subprocess.call([args.blockcheck, dump], stdout=out,
                                       stderr=subprocess.STDOUT)
                t = time.perf_counter() - t0
            if code not in (0, 1, 2):
                sys.exit(f"blockcheck failed with {code}, see {log}")
            c = timed(["cat", dump], root, os.devnull)
            if rep > 0:
                check_times.append(t)
                cat_times.append(c)
        bc, cat = statistics.median(check_times), statistics.median(cat_times)
        print(f"blockcheck on a 16 MiB dump {ms(bc)}, cat of it {ms(cat)}: "
              f"{bc / cat:.1f} (<= 3)")


if __name__ == "__main__":
    main()
