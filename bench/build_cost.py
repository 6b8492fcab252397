#!/usr/bin/env python3
"""The CPU cost of a clean sanitised test build, as CI pays it on a fresh clone.

    python3 bench/build_cost.py [--build-dir DIR] [--jobs N] [--top N] [--target T ...] [-- CMAKE_ARGS...]

Configures DIR afresh (build/build-cost by default) the way scripts/test does, without
ccache, builds every target and prints the compile CPU time (user + system of every
compiler and linker the build ran), the wall time, and what that CPU time comes to on
two cores. CPU seconds stay comparable on a shared machine, where wall time does not.
--target builds only those targets (and what they need), to compare a lever on a part
of the build; `-- -DKOVA_FULL_DEBUG_INFO=ON` measures the build with full debug info.
Then the targets whose jobs took longest, summed from the build's .ninja_log (wall time
per job, so only their order means much on a loaded machine). The whole build is judged
against the CI's limit of 30 minutes on two cores: its CPU per core at most 12 minutes
(the Linux build took 9.2-10.7 of a CI run's 20-23), leaving the suites and the Windows
build the rest. Exits 1 over it, 2 when the configure or the build failed.
"""
import argparse
import collections
import os
import resource
import shutil
import subprocess
import sys
import time

from bench_figures import Verdicts, not_measured_exit, run_benchmark

BUDGET_MINUTES_PER_CORE = 12.0


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime, usage.ru_stime


def target_of(output):
    # CMakeFiles/<target>.dir/... for objects; the file name for links.
    if output.startswith('CMakeFiles/') and '.dir/' in output:
        return output[len('CMakeFiles/'):output.index('.dir/')]
    return os.path.basename(output)


def job_sums(log_path):
    sums = collections.Counter()
    jobs = collections.Counter()
    with open(log_path) as log:
        for line in log:
            if line.startswith('#'):
                continue
            start, end, _, output, _ = line.rstrip('\n').split('\t')
            target = target_of(output)
            sums[target] += (int(end) - int(start)) / 1000
            jobs[target] += 1
    return sums, jobs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build-dir', default='build/build-cost')
    parser.add_argument('--jobs', type=int, default=2)
    parser.add_argument('--top', type=int, default=12)
    parser.add_argument('--target', action='append', default=[])
    parser.add_argument('cmake_args', nargs='*')
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.join(root, args.build_dir)
    shutil.rmtree(build, ignore_errors=True)
    env = dict(os.environ, CCACHE_DISABLE='1')
    try:
        subprocess.run(['cmake', '-S', root, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Debug',
                        '-DKOVA_SANITIZE=ON', '-DKOVA_TEST_BUILD=ON', *args.cmake_args],
                       check=True, env=env, stdout=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as error:
        not_measured_exit('clean test build', f'the configure failed: {error}')
    cpu_before = children_cpu()
    started = time.monotonic()
    try:
        subprocess.run(['ninja', '-C', build, '-j', str(args.jobs), *args.target], check=True, env=env,
                       stdout=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as error:
        not_measured_exit('clean test build', f'the build failed: {error}')
    wall = time.monotonic() - started
    user, system = (after - before for after, before in zip(children_cpu(), cpu_before))
    cpu = user + system
    print(f'build: {cpu:.0f} s CPU ({user:.0f} user, {system:.0f} system), {wall:.0f} s wall at -j {args.jobs}; '
          f'{cpu / 2 / 60:.1f} min of CPU per core on two cores')
    sums, jobs = job_sums(os.path.join(build, '.ninja_log'))
    for target, seconds in sums.most_common(args.top):
        print(f'  {seconds:8.1f} s in {jobs[target]:3d} jobs  {target}')
    verdicts = Verdicts()
    if args.target or args.cmake_args:
        print('a part of the build or other settings: printed only')
    else:
        verdicts.at_most('clean sanitised test build, CPU per core on two cores', cpu / 2 / 60, 'min',
                         'the CI limit of 30 min on two cores for the build, the suites and the Windows build',
                         BUDGET_MINUTES_PER_CORE)
    return verdicts.exit_code()


if __name__ == "__main__":
    run_benchmark(main, "clean build")
