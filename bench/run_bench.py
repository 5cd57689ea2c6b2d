#!/usr/bin/env python3
"""Times blockpack against the srec_cat runs a user would script instead
(per input: a binary from offset 0 and a C array), alternating, in one run.
Reports medians, the ratio and blockpack's peak RSS."""

import argparse
import os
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

# (name, folder relative to the workspace root, start address, entry or None)
INPUTS = [
    ("STM_QuillonMemoryStatic", "Quillon/QuillonMemoryStatic", 0x20000000, 0x20000101),
    ("STM_QuillonMemoryFlash", "Quillon/QuillonMemoryFlash", 0x08000000, 0x08000101),
    ("STM_TESSARO", "STM_TESSARO", 0x08040000, 0x08040101),
]
RUN_FOLDER = "Quillon/blockpack/out"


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
    os.makedirs(os.path.join(root, RUN_FOLDER))
    os.makedirs(os.path.join(root, "srec"))
    return paths


def timed(argv, cwd, log):
    """Wall time of one run; stops on a failed run."""
    with open(log, "wb") as out:
        t0 = time.perf_counter()
        code = subprocess.call(argv, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
        elapsed = time.perf_counter() - t0
    if code != 0:
        sys.exit(f"{' '.join(argv)} failed with {code}, see {log}")
    return elapsed


def peak_rss(argv, cwd, log):
    """Peak RSS in KiB, from GNU time: a child of this (large) Python process
    would count the parent's pages it had before exec."""
    report = log + ".rss"
    timed(["/usr/bin/time", "-o", report, "-f", "%M"] + argv, cwd, log)
    with open(report) as f:
        return int(f.read().split()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--blockpack", required=True)
    ap.add_argument("--srec-cat", default="srec_cat")
    ap.add_argument("--reps", type=int, default=11)
    ap.add_argument("--work", default="build-bench/bench-work")
    ap.add_argument("--sizes", default="3072,163840,324608",
                    help="data bytes of the three inputs (default 3, 160, 317 KiB)")
    args = ap.parse_args()

    sizes = [int(s, 0) for s in args.sizes.split(",")]
    total = sum(sizes)
    if len(sizes) != 3 or not fits(total, 3):
        sys.exit(f"{total} data bytes do not fit: 2*D + 22*3 + 6 > {MEMORY_IMAGE}")
    largest = (MEMORY_IMAGE - FRAME_BYTES - PER_RECORD_BYTES * 3) // 2

    root = os.path.abspath(args.work)
    inputs = make_workspace(root, sizes)
    run_dir = os.path.join(root, RUN_FOLDER)
    shutil.copy2(args.blockpack, os.path.join(run_dir, "blockpack"))
    bp_log = os.path.join(root, "blockpack.log")
    srec_dir = os.path.join(root, "srec")
    srec_log = os.path.join(root, "srec_cat.log")

    srec_runs = []
    for name, path, start in inputs:
        srec_runs.append((f"{name} bin", [args.srec_cat, path, "-Intel", "-offset", f"-{start:#x}",
                                          "-o", name + ".bin", "-Binary"]))
        srec_runs.append((f"{name} C", [args.srec_cat, path, "-Intel", "-o", name + ".c",
                                        "-C-Array", name]))

    def run_blockpack():
        return timed(["./blockpack"], run_dir, bp_log)

    def run_srec():
        times = [timed(argv, srec_dir, srec_log) for _, argv in srec_runs]
        return sum(times), times

    # Warm-up, and a check of the outputs.
    run_blockpack()
    run_srec()
    image = total + FRAME_BYTES + PER_RECORD_BYTES * 3
    got = os.path.getsize(os.path.join(run_dir, "ALL.BLK"))
    if got != image:
        sys.exit(f"ALL.BLK has {got} bytes, expected {image}")
    for (name, _, _), size in zip(inputs, sizes):
        got = os.path.getsize(os.path.join(srec_dir, name + ".bin"))
        if got != size:
            sys.exit(f"{name}.bin has {got} bytes, expected {size}")

    bp_times, srec_totals = [], []
    srec_each = [[] for _ in srec_runs]
    for rep in range(args.reps):
        order = ("bp", "srec") if rep % 2 == 0 else ("srec", "bp")
        for what in order:
            if what == "bp":
                bp_times.append(run_blockpack())
            else:
                t, each = run_srec()
                srec_totals.append(t)
                for lst, v in zip(srec_each, each):
                    lst.append(v)

    def ms(v):
        return f"{v * 1000:8.2f} ms"

    bp_med = statistics.median(bp_times)
    srec_med = statistics.median(srec_totals)
    ratio = bp_med / srec_med
    print(f"inputs: {', '.join(str(s) for s in sizes)} data bytes = {total} "
          f"({total / 1024:.1f} KiB; largest that fits: {largest}), 16-byte records, CR LF")
    print(f"ALL.BLK: {image} bytes; loaded data + image = {total + image} of {MEMORY_IMAGE}")
    print(f"repetitions: {args.reps}, alternating, after one warm-up run of each")
    print(f"blockpack            median {ms(bp_med)}  (min {ms(min(bp_times))}, "
          f"max {ms(max(bp_times))})")
    for (label, _), lst in zip(srec_runs, srec_each):
        print(f"srec_cat {label:<31} median {ms(statistics.median(lst))}")
    print(f"srec_cat, six runs   median {ms(srec_med)}  (min {ms(min(srec_totals))}, "
          f"max {ms(max(srec_totals))})")
    print(f"ratio blockpack / srec_cat: {ratio:.3f}  (target <= 0.200: "
          f"{'met' if ratio <= 0.2 else 'MISSED'})")
    bp_rss = [peak_rss(["./blockpack"], run_dir, bp_log) for _ in range(3)]
    srec_rss = max(peak_rss(argv, srec_dir, srec_log) for _, argv in srec_runs)
    peak = max(bp_rss)
    print(f"blockpack peak RSS: {peak} KiB, largest of 3 runs under GNU time "
          f"(target <= 8192 KiB: {'met' if peak <= 8192 else 'MISSED'}); "
          f"srec_cat, largest of its six: {srec_rss} KiB")
    print(f"blockpack console log: {os.path.getsize(bp_log)} bytes")


if __name__ == "__main__":
    main()
