#!/usr/bin/env python3
"""Reads ctest's JUnit report of a sanitizer run (--output-junit) and sorts its
failed tests. Those whose own output shows LeakSanitizer's exit-time tracer
dying by itself after the program had ended well, and nothing else, are named on
stderr and printed as a ctest -R expression that selects exactly them. Exits 1,
naming them on stderr, when any failed test shows something else (a failed test
case, a sanitizer report, a program that never finished): such a failure
stands, whatever a second run would say."""
import re
import sys
import xml.etree.ElementTree as ET

TRACER_DIED = "LeakSanitizer has encountered a fatal error"
# Reports of a fault of the program itself.
FAULTS = (
    "[  FAILED  ]",
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer",
    "runtime error:",
    "SUMMARY: ",
    "cannot read ",
)
# What a program prints once it has ended well: GoogleTest's summary, a fuzz
# target's corpus run.
ENDED_WELL = ("[  PASSED  ] ", " inputs run\n")


def tracer_death_only(output: str) -> bool:
    died = output.rfind(TRACER_DIED)
    if died < 0 or any(f in output for f in FAULTS):
        return False
    # The tracer runs at exit: after the program's own last word.
    return any(0 <= output.find(e) < died for e in ENDED_WELL)


def main() -> int:
    failed = [t for t in ET.parse(sys.argv[1]).getroot().iter("testcase") if t.get("status") == "fail"]
    reruns, stands = [], []
    for t in failed:
        (reruns if tracer_death_only(t.findtext("system-out") or "") else stands).append(t.get("name"))
    for name in stands:
        print(f"lsan-tracer-deaths: {name} failed by itself", file=sys.stderr)
    if stands or not reruns:
        return 1
    print(f"lsan-tracer-deaths: LeakSanitizer's tracer died in {' '.join(reruns)}", file=sys.stderr)
    print("^(" + "|".join(re.escape(name) for name in reruns) + ")$")
    return 0


if __name__ == "__main__":
    sys.exit(main())
