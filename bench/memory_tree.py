#!/usr/bin/env python3
"""Figures of a process tree from /proc, split into the app's own tree and
the engine (the test engine, a stand-in whose figures are not Zarn's).

Usage: memory_tree.py <root pid> <engine executable> pss|anon|cpu
  pss: "<app kB> <engine kB> <app process count>" (Pss of smaps_rollup)
  anon: the same for Pss_Anon, the part no unrelated process shares
  cpu: "<app ticks> <engine ticks>" (utime + stime, clock ticks)
"""
import os
import sys


def children():
    kids = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(p))
    return kids


def tree(root):
    kids, out, todo = children(), [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def rollup_kb(pid, key):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def main():
    root, engine_exe, what = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    app, engine = [], []
    for p in tree(root):
        try:
            exe = os.readlink(f"/proc/{p}/exe")
        except OSError:
            exe = ""
        (engine if exe == engine_exe else app).append(p)
    if what == "cpu":
        measure = ticks
    else:
        key = "Pss:" if what == "pss" else "Pss_Anon:"
        measure = lambda pid: rollup_kb(pid, key)
    line = [sum(map(measure, app)), sum(map(measure, engine))]
    if what != "cpu":
        line.append(len(app))
    print(*line)


main()
